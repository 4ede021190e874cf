#pragma once

#include <QByteArray>

namespace qelm {

// Tells the service manager how the service stands ("READY=1" once it serves, "STOPPING=1"
// as it ends), by one datagram to the socket that $NOTIFY_SOCKET names (a path, or an
// abstract name after "@"). Without that variable it does nothing and returns true. Returns
// false, with a warning, when the message cannot be sent.
bool notifyServiceManager(const QByteArray& state);

} // namespace qelm
