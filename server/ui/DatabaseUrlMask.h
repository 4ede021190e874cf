#pragma once

#include <QString>

namespace qelm::server {

// The database URL of the settings as the settings window shows it: every password it holds
// replaced by "****" (the password of a URI's user, a URI's password parameter, a connection
// string's password keyword, quoted or not); everything else as written. A password that
// cannot be told apart from what follows it is masked to the end.
QString maskedDatabaseUrl(const QString& url);

} // namespace qelm::server
