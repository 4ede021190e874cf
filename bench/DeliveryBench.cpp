// The delivery tracking's costs, in-process on the server's core with a hand-driven clock:
// 10,000 known PCs and 100 messages a day. Prints how long getDeliveryList and the history
// window's counts take, what a poll costs with tracking, and how much the delivery files
// grow in a day of polls (every PC polling without a gap while it is on: runs grow per PC,
// not per poll or per message). Not part of ctest; `bash bench/delivery` builds and runs it.
#include "common/DeliveryList.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextFile.h"
#include "server/core/ServerClass.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace qelm;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kPcs = 10000;
constexpr int kGroups = 10;
constexpr int kMessages = 100;
// A PC polls every 30 s; a step of two minutes gives the same runs (no gap) in fewer calls.
constexpr int kPollStepSeconds = 120;
// One PC in five stays on over night; the others poll from 08:00 to 18:00.
constexpr int kAllDayEvery = 5;
// Every third PC's user acknowledges what reached it, at the step after it arrived.
constexpr int kAckEvery = 3;

struct Pc {
    QString mac, host, ip, sender, group;
};

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

qint64 sizeOf(const QString& path) {
    return QFileInfo(path).size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ManualClock clock(QDateTime(QDate(2025, 12, 8), QTime(0, 0)));
    const FixedHostInfo host(QStringLiteral("SERVER1"), QStringLiteral("127.0.0.1"),
                             QStringLiteral("00-00-00-00-00-00"));
    TServerClass server(dir.filePath(QStringLiteral("QelmServer.ini")), clock, host);
    ServerSettings s;
    s.sc_dataFileName = dir.filePath(QStringLiteral("qelm_data.txt"));
    s.sc_backupFileName = dir.filePath(QStringLiteral("qelm_backup.txt"));
    s.sc_logFileName = dir.filePath(QStringLiteral("qelm_logfile.txt"));
    s.sc_rosterFileName = dir.filePath(QStringLiteral("qelm_pcs.txt"));
    server.setSettings(s);
    text::ensureExists(s.sc_dataFileName);
    server.loadDeliveries();

    std::vector<Pc> pcs;
    pcs.reserve(kPcs);
    for (int i = 0; i < kPcs; ++i) {
        const QString n = QString::number(i).rightJustified(5, u'0');
        pcs.push_back({QStringLiteral("00-1A-2B-3C-%1-%2").arg(n.left(2), n.mid(2)),
                       QStringLiteral("PC") + n,
                       QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250),
                       QStringLiteral("user") + n, QStringLiteral("グループ%1").arg(i % kGroups)});
    }
    const DateTimeValue dayStart = clock.nowValue();
    const auto on = [&](int pc, DateTimeValue now) {
        const double hour = (now - dayStart) * 24;
        return pc % kAllDayEvery == 0 || (hour >= 8 && hour < 18);
    };

    // A day: messages evenly spread (every 10th to all groups), polls of every PC that is
    // on at each step, acks, and the sweep's save every two minutes.
    const int steps = 24 * 3600 / kPollStepSeconds;
    const int stepsPerMessage = steps / kMessages;
    std::vector<std::pair<DateTimeValue, qint32>> posted;
    double pollMs = 0;
    qint64 polls = 0;
    double saveMs = 0;
    double saveMaxMs = 0;
    // The operator refreshing the history after every step: counts kept between refreshes.
    double refreshMs = 0;
    double refreshMaxMs = 0;
    int refreshes = 0;
    const auto refresh = [&server] {
        const auto start = Steady::now();
        server.deliveryCounts(server.getFullMsgList(true));
        return msSince(start);
    };
    // A web page refreshing the counts of the newest 20 messages (getDeliveryCounts).
    constexpr std::size_t kOnScreen = 20;
    double pageMs = 0;
    double pageMaxMs = 0;
    int pageRefreshes = 0;
    for (int step = 0; step < steps; ++step) {
        const DateTimeValue now = clock.nowValue();
        if (step % stepsPerMessage == 0 && int(posted.size()) < kMessages) {
            const qint32 randam = qint32(posted.size());
            const QString group =
                randam % 10 == 0 ? QString() : QStringLiteral("グループ%1").arg(randam % kGroups);
            server.registMessage({QStringLiteral("dateTime=") + datetime::format(now),
                                  QStringLiteral("dataType=1"),
                                  QStringLiteral("messageText=お知らせ %1").arg(randam),
                                  QStringLiteral("groupName=") + group, QStringLiteral("level=3"),
                                  QStringLiteral("randam=") + QString::number(randam),
                                  QStringLiteral("senderName=総務")});
            posted.emplace_back(datetime::parse(datetime::format(now)), randam);
        }
        clock.advanceSecs(kPollStepSeconds / 2);
        const auto start = Steady::now();
        for (int i = 0; i < kPcs; ++i) {
            const Pc& pc = pcs[std::size_t(i)];
            if (!on(i, now))
                continue;
            // The client asks from the newest message it has seen; a day back is as good.
            server.getCheckMsgList(dayStart, pc.group, pc.mac, pc.ip, pc.host, pc.sender);
            ++polls;
        }
        pollMs += msSince(start);
        if (!posted.empty() && step % stepsPerMessage == 1) {
            const auto& [time, randam] = posted.back();
            for (int i = 0; i < kPcs; i += kAckEvery) {
                const Pc& pc = pcs[std::size_t(i)];
                if (on(i, now))
                    server.ackMessage(time, randam, pc.mac, pc.host, pc.sender);
            }
        }
        clock.advanceSecs(kPollStepSeconds / 2);
        server.sweepActivePcList();
        const auto saving = Steady::now();
        server.saveDeliveries();
        const double ms = msSince(saving);
        saveMs += ms;
        saveMaxMs = std::max(saveMaxMs, ms);
        if (!posted.empty()) {
            const double counted = refresh();
            refreshMs += counted;
            refreshMaxMs = std::max(refreshMaxMs, counted);
            ++refreshes;
            std::vector<std::optional<MessageKey>> keys;
            for (std::size_t i = posted.size() > kOnScreen ? posted.size() - kOnScreen : 0;
                 i < posted.size(); ++i)
                keys.push_back(MessageKey{posted[i].first, posted[i].second});
            const auto page = Steady::now();
            server.deliveryCounts(keys);
            const double ms = msSince(page);
            pageMs += ms;
            pageMaxMs = std::max(pageMaxMs, ms);
            ++pageRefreshes;
        }
    }

    // The operator's questions at the end of the day.
    double listMaxMs = 0;
    double listMs = 0;
    qsizetype audience = 0;
    for (const auto& [time, randam] : posted) {
        const auto start = Steady::now();
        const QString text = deliveryListText(server.getDeliveryList(time, randam));
        const double ms = msSince(start);
        listMs += ms;
        listMaxMs = std::max(listMaxMs, ms);
        audience += text.count(QStringLiteral("macAddr="));
    }
    const double keptMs = refresh();
    // After a restart nothing is kept: every row is counted.
    server.saveDeliveries();
    TServerClass restarted(dir.filePath(QStringLiteral("QelmServer.ini")), clock, host);
    restarted.setSettings(s);
    restarted.loadDeliveries();
    const auto coldStart = Steady::now();
    const auto coldCounts = restarted.deliveryCounts(restarted.getFullMsgList(true));
    const double countsMs = msSince(coldStart);

    // The tracking's own share of a poll: the same PCs and calls on a tracker alone.
    DeliveryTracker alone;
    const auto trackStart = Steady::now();
    qint64 tracked = 0;
    for (int step = 0; step < steps; ++step) {
        const DateTimeValue now = dayStart + step * datetime::seconds(kPollStepSeconds);
        for (int i = 0; i < kPcs; ++i) {
            if (!on(i, now))
                continue;
            const Pc& pc = pcs[std::size_t(i)];
            const DateTimeValue at = alone.stamp(now);
            alone.answered({pc.mac, pc.host, pc.ip, pc.sender, pc.group},
                           CoverageSpan{dayStart, at, at, std::nullopt});
            ++tracked;
        }
    }
    const double trackMs = msSince(trackStart);

    const DeliveryTracker::Files files = server.deliveries().files();
    std::printf("delivery tracking: %d PCs (%d all day, the others 08:00-18:00), %d messages, "
                "one day of polls in %d-second steps\n",
                kPcs, kPcs / kAllDayEvery, kMessages, kPollStepSeconds);
    std::printf("  poll (checkMessage in-process, tracking on)   %8.2f us/poll over %lld polls\n",
                pollMs * 1000 / double(polls), static_cast<long long>(polls));
    std::printf("  of which the tracking (stamp and answered)      %8.2f us/poll\n",
                trackMs * 1000 / double(tracked));
    std::printf("  save at the sweep (roster rewrite)             %8.1f ms mean, %.1f ms max\n",
                saveMs / steps, saveMaxMs);
    std::printf("  getDeliveryCounts of the newest %zu (web page)  %8.2f ms mean, %.2f ms max\n",
                kOnScreen, pageMs / std::max(pageRefreshes, 1), pageMaxMs);
    std::printf("  getDeliveryList (text of the audience)         %8.1f ms mean, %.1f ms max "
                "(audience %lld PCs on average)\n",
                listMs / double(posted.size()), listMaxMs,
                static_cast<long long>(audience / qsizetype(posted.size())));
    std::printf("  counts of all %lld rows (history refresh), none kept (after a restart) "
                "%8.1f ms\n",
                static_cast<long long>(coldCounts.size()), countsMs);
    std::printf("  the same, counts kept: at the end of the day    %8.2f ms\n", keptMs);
    std::printf("  the same, counts kept: after each step's polls  %8.2f ms mean, %.1f ms max "
                "(%d refreshes)\n",
                refreshMs / refreshes, refreshMaxMs, refreshes);
    std::printf("  files after the day: roster %lld bytes, arrivals %lld bytes, acks %lld bytes "
                "(%lld acks)\n",
                static_cast<long long>(sizeOf(files.roster)),
                static_cast<long long>(sizeOf(files.arrivals)),
                static_cast<long long>(sizeOf(files.acks)),
                static_cast<long long>(text::readLines(files.acks).size()));
    std::printf(
        "  without the acks the files hold %.2f MB: the roster is rewritten, not appended\n",
        double(sizeOf(files.roster) + sizeOf(files.arrivals)) / 1e6);
    return 0;
}
