#include "bench/Fixture.h"

#include "common/MessageRequest.h"
#include "platform/text/TextFile.h"
#include "server/core/MessageStore.h"

#include <QDir>

namespace qelm::bench {
namespace {

const QString kGroups[] = {QStringLiteral("グループＡ"), QStringLiteral("グループＢ"),
                           QStringLiteral("全グループ"), QString()};

double secs(double n) {
    return n / 86400.0;
}

} // namespace

QString benchRecord(DateTimeValue time, int n) {
    const QString text =
        QStringLiteral(
            "本日15時から第%1会議室で定例会議を行います。資料は共有フォルダにあります。\r\n"
            "欠席の場合は事前に連絡してください。")
            .arg(n % 9 + 1);
    return message_request::recordLine(
        {QStringLiteral("dateTime=") + datetime::format(time), QStringLiteral("dataType=1"),
         QStringLiteral("messageText=") + text, QStringLiteral("groupName=") + kGroups[n % 4],
         QStringLiteral("keyword=会議"), QStringLiteral("level=3"),
         QStringLiteral("randam=") + QString::number(1000 + n), QStringLiteral("pcName=PC0042"),
         QStringLiteral("macAddr=00-1A-2B-3C-4D-5E"), QStringLiteral("ipAddr=10.0.0.42"),
         QStringLiteral("senderName=総務部 山田")});
}

DateTimeValue writeFixture(const QString& folder, const FixtureShape& plan, quint16 port,
                           DateTimeValue now) {
    QDir().mkpath(folder);
    const QDir dir(folder);
    // Whole seconds, as records hold them.
    const DateTimeValue newest = datetime::parse(datetime::format(now - secs(3600)));

    QStringList data;
    for (int i = 0; i < plan.oldRecords; ++i)
        data << benchRecord(now - secs(4 * 86400 + 86400.0 * i / plan.oldRecords), i);
    for (int i = 0; i < plan.records; ++i) {
        const double back =
            plan.records > 1 ? 2 * 86400.0 * (plan.records - 1 - i) / (plan.records - 1) : 0;
        data << benchRecord(newest - secs(back), i);
    }
    text::writeLines(dir.filePath(QStringLiteral("qelm_data.txt")), data);

    QStringList backup;
    for (int i = 0; i < plan.backupRecords; ++i)
        backup << benchRecord(now - secs(5 * 86400 + 395 * 86400.0 * i / plan.backupRecords), i);
    text::writeLines(dir.filePath(QStringLiteral("qelm_backup.txt")), backup);

    QStringList log;
    for (int i = 0; i < plan.logLines; ++i) {
        const DateTimeValue t = now - secs(91 * 86400 - 91 * 86400.0 * i / plan.logLines);
        log << datetime::format(t) + QStringLiteral("\tPC%1\t10.0.%2.%3\t02-00-00-00-%4\tbench "
                                                    "Connection Start")
                                         .arg(i % 10000, 5, 10, QLatin1Char('0'))
                                         .arg(i / 250 % 40)
                                         .arg(i % 250)
                                         .arg(i % 100, 2, 10, QLatin1Char('0'));
    }
    text::writeLines(dir.filePath(QStringLiteral("qelm_logfile.txt")), log);

    // Every simulated PC and poster comes from 127.0.0.1, where real ones each have their own
    // address: the per-address limits would refuse most of them. Their bookkeeping still runs.
    text::writeBytesAtomically(dir.filePath(QStringLiteral("QelmServer.ini")),
                               "[qelmServer]\nport=" + QByteArray::number(port) +
                                   "\nmaxConnectionsPerAddress=0"
                                   "\nmaxWaitsPerAddress=0"
                                   "\nnewPcsPerHour=0"
                                   "\npostsPerSecond=0\n");
    return newest;
}

} // namespace qelm::bench
