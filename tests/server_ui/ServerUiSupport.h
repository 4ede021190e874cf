#pragma once

#include <QString>
#include <QStringList>

namespace qelm::test {

// Whether a Qelm server answers on 127.0.0.1:`port`.
bool answers(quint16 port);

// The message field of each line of an operation log; none when the file is missing.
QStringList logMessages(const QString& logPath);

} // namespace qelm::test
