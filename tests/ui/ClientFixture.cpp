#include "tests/ui/ClientFixture.h"

#include "platform/text/TextFile.h"

#include <gtest/gtest.h>

namespace qelm::test {

TestClient::TestClient(const QString& hostName, const QString& macAddr, quint16 port,
                       const QByteArray& extraSettings)
    : host(hostName, QStringLiteral("10.0.0.5"), macAddr)
    , logic(calls, iniPath(), SystemClock::instance(), host) {
    writeBytes(iniPath(), "[qelmClient]\nHostName=127.0.0.1\nPort=" + QByteArray::number(port) +
                              "\nGroupName=営業\nlogFileName=" + logPath().toUtf8() + "\n" +
                              extraSettings);
    logic.iniFileRead();
    connection.setHostName(logic.cc_HostName);
    connection.setPort(logic.cc_Port);
    connection.open();
}

QStringList TestClient::logMessages() const {
    QStringList out;
    if (!text::exists(logPath()))
        return out;
    for (const QString& line : text::readLines(logPath()))
        out << line.section(u'\t', 4);
    return out;
}

std::unique_ptr<TClientLogic> TestClient::restartedLogic() {
    auto restarted =
        std::make_unique<TClientLogic>(calls, iniPath(), SystemClock::instance(), host);
    restarted->iniFileRead();
    return restarted;
}

TestServer::TestServer(const QByteArray& settings)
    : process(folder.dir().path(), settings) {
    EXPECT_TRUE(process.start()) << process.standardError().toStdString();
}

QStringList TestServer::records() {
    RemoteThread calls(QStringLiteral("records"));
    calls.connection().setHostName(QStringLiteral("127.0.0.1"));
    calls.connection().setPort(port());
    calls.connection().open();
    TClientLogic reader(calls, QString());
    return reader.getFullMsgList2(QString());
}

} // namespace qelm::test
