// qelm-durable-bench: what durable file writes cost, in the server core (no HTTP).
//   qelm-durable-bench post [POSTS]
//       one post after another on a data file of 3,000 records: the store's append (synced
//       to disk before it returns) against the same bytes appended without a sync
//   qelm-durable-bench backup [BACKUP_RECORDS] [POSTERS]
//       one backup run moving 2,000 records into a large backup file while POSTERS threads
//       post and one thread polls without pause: how long posts and polls wait meanwhile
// Prints key=value figures; run it from a Release build (bench/run builds one).
#include "bench/Fixture.h"
#include "bench/Stats.h"
#include "common/MessageRequest.h"
#include "platform/text/TextFile.h"
#include "server/core/ServerClass.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace qelm;
using namespace qelm::bench;

namespace {

// A server core over a fixture in a temporary folder.
class Core {
public:
    explicit Core(const FixtureShape& shape)
        : m_server(m_dir.filePath(QStringLiteral("QelmServer.ini"))) {
        m_newest = writeFixture(m_dir.path(), shape, 0, SystemClock::instance().nowValue());
        m_server.iniFileRead();
        ServerSettings s = m_server.settings();
        for (QString* name : {&s.sc_dataFileName, &s.sc_backupFileName, &s.sc_logFileName})
            *name = m_dir.filePath(*name);
        m_server.setSettings(s);
    }
    TServerClass& server() { return m_server; }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList post(int n) const {
        return {QStringLiteral("dateTime=") + datetime::format(m_newest),
                QStringLiteral("messageText=bench post %1").arg(n),
                QStringLiteral("randam=") + QString::number(n)};
    }

private:
    QTemporaryDir m_dir;
    TServerClass m_server;
    DateTimeValue m_newest = 0;
};

void print(const char* name, const LatencySummary& s) {
    std::printf("%s_count=%zu %s_p50_ms=%.3f %s_p99_ms=%.3f %s_max_ms=%.3f ", name, s.count, name,
                s.p50Ms, name, s.p99Ms, name, s.maxMs);
}

int measurePosts(int posts) {
    Core core(FixtureShape{});
    std::vector<std::int64_t> synced, unsynced;
    for (int i = 0; i < posts; ++i) {
        const std::int64_t start = monotonicNs();
        core.server().registMessage(core.post(i));
        synced.push_back((monotonicNs() - start) / 1000);
    }
    // The same line appended by a plain buffered write and close: what a post cost before.
    const QByteArray line = text::encodeCp932(message_request::recordLine(core.post(0))) + "\r\n";
    const QString plain = core.path(QStringLiteral("plain.txt"));
    QFile::copy(core.server().settings().sc_dataFileName, plain);
    for (int i = 0; i < posts; ++i) {
        const std::int64_t start = monotonicNs();
        QFile file(plain);
        if (!file.open(QIODevice::Append) || file.write(line) != line.size())
            return 1;
        file.close();
        unsynced.push_back((monotonicNs() - start) / 1000);
    }
    print("post_synced", summarize(synced));
    print("append_unsynced", summarize(unsynced));
    std::printf("\n");
    return 0;
}

int measureBackup(int backupRecords, int posters) {
    Core core(FixtureShape{3000, 2000, backupRecords, 0});
    const qint64 backupBytes = QFileInfo(core.server().settings().sc_backupFileName).size();
    std::atomic<bool> running = true;
    std::vector<std::vector<std::int64_t>> postTimes(static_cast<std::size_t>(posters));
    std::vector<std::int64_t> pollTimes;
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
        threads.emplace_back([&, p] {
            for (int n = 0; running; ++n) {
                const std::int64_t start = monotonicNs();
                core.server().registMessage(core.post(p * 1000000 + n));
                postTimes[std::size_t(p)].push_back((monotonicNs() - start) / 1000);
            }
        });
    }
    threads.emplace_back([&] {
        while (running) {
            const std::int64_t start = monotonicNs();
            core.server().getCheckMsgList(0, QString(), QStringLiteral("AA"), QString(), QString(),
                                          QString());
            pollTimes.push_back((monotonicNs() - start) / 1000);
        }
    });
    const std::int64_t start = monotonicNs();
    core.server().backup();
    const double backupMs = double(monotonicNs() - start) / 1e6;
    running = false;
    for (std::thread& t : threads)
        t.join();
    std::vector<std::int64_t> allPosts;
    for (const auto& times : postTimes)
        allPosts.insert(allPosts.end(), times.begin(), times.end());
    std::printf("backup_mib=%.1f backup_ms=%.0f posters=%d ", double(backupBytes) / 1048576.0,
                backupMs, posters);
    print("post", summarize(allPosts));
    print("poll", summarize(pollTimes));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString what = args.value(1);
    if (what == u"post")
        return measurePosts(args.size() > 2 ? args[2].toInt() : 500);
    if (what == u"backup")
        return measureBackup(args.size() > 2 ? args[2].toInt() : 220000,
                             args.size() > 3 ? args[3].toInt() : 2);
    std::fprintf(stderr, "usage: qelm-durable-bench post [POSTS] | backup [BACKUP_RECORDS] "
                         "[POSTERS]\n");
    return 2;
}
