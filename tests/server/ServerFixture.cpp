/*
 * Sets up a test server whose settings file and every data, backup, check and log file lie in a
 * temporary folder. It also builds request parameter lists as name=value lines.
 */
#include "tests/server/ServerFixture.h"

#include "platform/text/TextFile.h"

namespace qelm::test {

// This relies on dir, clock and host being declared before server in the class. Members are built
// in declaration order, and the server takes all three.
ServerFixture::ServerFixture()
    : server(dir.path(QStringLiteral("QelmServer.ini")), clock, host) {
    // Starts from default settings and redirects only the five file names into the folder, so
    // every other setting keeps its default.
    ServerSettings s;
    s.sc_dataFileName = dir.path(QStringLiteral("qelm_data.txt"));
    s.sc_backupFileName = dir.path(QStringLiteral("qelm_backup.txt"));
    s.sc_pcCheckFileName = dir.path(QStringLiteral("qelm_pccheck.txt"));
    s.sc_macAddrCheckFileName = dir.path(QStringLiteral("qelm_macaddr.txt"));
    s.sc_logFileName = dir.path(QStringLiteral("qelm_logfile.txt"));
    server.setSettings(s);
}

QStringList ServerFixture::request(const QString& dateTime, const QString& text,
                                   const QString& group, qint32 randam,
                                   const QStringList& overrides) {
    // Override lines go ahead of the eleven fixed lines, so a name given in both appears twice in
    // the list.
    QStringList lines = overrides;
    lines << QStringLiteral("dateTime=") + dateTime << QStringLiteral("dataType=1")
          << QStringLiteral("messageText=") + text << QStringLiteral("groupName=") + group
          << QStringLiteral("keyword=") << QStringLiteral("level=3")
          << QStringLiteral("randam=") + QString::number(randam) << QStringLiteral("pcName=PC01")
          << QStringLiteral("macAddr=00-11-22-33-44-55") << QStringLiteral("ipAddr=10.0.0.5")
          << QStringLiteral("senderName=山田");
    return lines;
}

} // namespace qelm::test
