#include "tests/server_ui/ServerUiSupport.h"

#include "platform/rpc/client/RpcConnection.h"
#include "platform/text/TextFile.h"

namespace qelm::test {

bool answers(quint16 port) {
    rpc::RpcConnection connection;
    connection.setHost(QStringLiteral("127.0.0.1"));
    connection.setPort(port);
    return connection.open();
}

QStringList logMessages(const QString& logPath) {
    QStringList out;
    if (!text::exists(logPath))
        return out;
    for (const QString& line : text::readLines(logPath))
        out << line.section(u'\t', 4);
    return out;
}

} // namespace qelm::test
