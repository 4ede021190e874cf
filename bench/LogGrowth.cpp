// How much the server's operation log grows in a day when 10,000 PCs come in the morning and
// leave in the evening: each PC's client checks its access at start-up ("PcCheck result:"),
// its first poll writes " Connection Start" and the sweep after it went " Connection End";
// the hourly backup adds its line. The lines go through the server's own writer into a
// temporary folder, with a hand-driven clock; the size of the file is printed. Light: a few
// seconds, no network. Not part of ctest; `bash bench/log-growth` builds and runs it.
#include "common/OperationLog.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextFile.h"
#include "server/core/ServerClass.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

using namespace qelm;

namespace {

constexpr int kPcs = 10000;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    ManualClock clock(QDateTime(QDate(2025, 12, 8), QTime(8, 0)));
    const FixedHostInfo host(QStringLiteral("SERVER01"), QStringLiteral("10.0.0.1"),
                             QStringLiteral("00-1A-2B-3C-4D-5E"));
    TServerClass server(dir.filePath(QStringLiteral("QelmServer.ini")), clock, host);
    ServerSettings s = server.settings();
    s.sc_dataFileName = dir.filePath(QStringLiteral("qelm_data.txt"));
    s.sc_logFileName = dir.filePath(QStringLiteral("qelm_logfile.txt"));
    s.sc_rosterFileName = dir.filePath(QStringLiteral("qelm_pcs.txt"));
    server.setSettings(s);
    text::ensureExists(s.sc_dataFileName);

    // Identities as an office has them: a host name, an address, a MAC, a user in kanji.
    for (int i = 0; i < kPcs; ++i) {
        const QString number = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        const QString mac = QStringLiteral("00-1A-2B-3C-%1-%2")
                                .arg(i / 256, 2, 16, QLatin1Char('0'))
                                .arg(i % 256, 2, 16, QLatin1Char('0'))
                                .toUpper();
        const QString ip = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        const QString pc = QStringLiteral("PC-") + number;
        server.pcCheck(pc, mac, ip);
        server.getCheckMsgList(clock.nowValue() - 5.0 / (24 * 60), QStringLiteral("グループＡ"),
                               mac, ip, pc, QStringLiteral("山田 太郎"));
    }
    // The backup every hour, all day.
    for (int hour = 0; hour < 24; ++hour)
        server.unyolog2(QStringLiteral("Backup Timer Run"));
    // Everyone has gone by 18:00; the next sweep ends them.
    clock.set(QDateTime(QDate(2025, 12, 8), QTime(18, 2)));
    server.sweepActivePcList();

    const qint64 bytes = QFileInfo(s.sc_logFileName).size();
    const qsizetype lines = text::readLines(s.sc_logFileName).size();
    std::printf("operation log after one day of %d PCs: %lld bytes, %lld lines (%.0f bytes a "
                "line)\n",
                kPcs, static_cast<long long>(bytes), static_cast<long long>(lines),
                lines > 0 ? double(bytes) / double(lines) : 0.0);
    std::printf("kept for logDeleteDays=90 (working days only would be less): %.1f MB\n",
                double(bytes) * 90 / 1e6);
    return 0;
}
