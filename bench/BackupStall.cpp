/*
 * Measures how long loopback polls take while the server core runs one backup. The core and its
 * HTTP container run in this process over a fixture in a temporary folder. Poller threads, and
 * optionally one posting thread, run in closed loops around a single timed backup() call. Each
 * poll records its start and end on the monotonic clock. After the threads join, polls that
 * overlap the backup window are summarised apart from the rest, and the moved record count is how
 * many lines the backup file gained.
 */
#include "bench/BackupStall.h"

#include "bench/Poster.h"
#include "platform/text/TextFile.h"
#include "server/core/ServerClass.h"
#include "server/host/ServerContainer.h"

#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qelm::bench {
namespace {

// One poll on a new loopback connection; false on any failure or a status other than 200.
bool pollOnce(quint16 port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If either the connect or the send fails, the read loop is skipped. Otherwise the answer is
    // read until the server closes the connection (the request asks for Connection: close) or recv
    // fails.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 &&
              send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    std::string answer;
    char buffer[8192];
    while (ok) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, std::size_t(got));
    }
    close(fd);
    // rfind with position 0 is a prefix test: only an answer whose status line starts with
    // "HTTP/1.1 200" counts.
    return ok && answer.rfind("HTTP/1.1 200", 0) == 0;
}

std::string pollRequest(quint16 port, double since, const std::string& mac) {
    char time[32];
    // %.17g prints every digit of the double, so the server parses the same since value the
    // fixture returned.
    std::snprintf(time, sizeof time, "%.17g", since);
    const std::string body = "{\"_parameters\":[" + std::string(time) + ",\"グループＡ\",\"" + mac +
                             "\",\"10.0.0.9\",\"PCBENCH\",\"bench\"]}";
    return "POST /datasnap/rest/TServerMethods1/checkMessage HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

struct Sample {
    std::int64_t startNs;
    std::int64_t endNs;
};

} // namespace

StallResult measureBackupStall(const FixtureShape& plan, int pollers, int posters) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("QelmServer.ini"));
    TServerClass server(ini);
    // The fixture's port is replaced by a free one below.
    const DateTimeValue since =
        writeFixture(dir.path(), plan, 0, SystemClock::instance().nowValue());
    server.iniFileRead();
    ServerSettings settings = server.settings();
    for (QString* name :
         {&settings.sc_dataFileName, &settings.sc_backupFileName, &settings.sc_logFileName,
          &settings.sc_pcCheckFileName, &settings.sc_macAddrCheckFileName})
        *name = dir.filePath(*name);
    settings.sc_postsPerSecond = 0; // every poster comes from 127.0.0.1
    server.setSettings(settings);
    TServerContainer1 container(server);
    // A free port first, then the service started as the server starts it, with the limits
    // of its settings.
    container.restart(0);
    // The port the container was given is written into the settings before stop and start, so
    // start() is called with settings that already carry that port.
    settings.sc_port = container.port();
    container.stop();
    server.setSettings(settings);
    container.start();
    const quint16 port = container.port();

    std::atomic<bool> stop = false;
    std::mutex samplesMutex;
    std::vector<Sample> samples;
    std::atomic<std::size_t> errors = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < pollers; ++t) {
        // t is captured by value so each thread keeps its own number. Samples go into a local
        // vector and are merged under the mutex once, at the thread's end, so no poll waits on the
        // lock.
        threads.emplace_back([&, t] {
            std::vector<Sample> mine;
            for (int i = 0; !stop; ++i) {
                // Even threads poll as a known PC, odd ones as a new PC every time.
                char mac[32];
                // For even t the last three bytes are always 00, e.g. t=2 gives 02-02-00-00-00-00.
                // For odd t they come from i, e.g. t=3, i=258 gives 02-03-00-00-01-02. These
                // repeat only after 2^24 polls.
                std::snprintf(mac, sizeof mac, "02-%02X-00-%02X-%02X-%02X", t,
                              t % 2 ? (i >> 16) & 0xFF : 0, t % 2 ? (i >> 8) & 0xFF : 0,
                              t % 2 ? i & 0xFF : 0);
                const std::int64_t start = monotonicNs();
                // A failed poll is still recorded as a sample, so its time counts in the latency
                // summaries.
                if (!pollOnce(port, pollRequest(port, since, mac)))
                    ++errors;
                mine.push_back({start, monotonicNs()});
            }
            const std::lock_guard lock(samplesMutex);
            samples.insert(samples.end(), mine.begin(), mine.end());
        });
    }
    std::atomic<std::size_t> posts = 0, postErrors = 0;
    if (posters > 0) {
        threads.emplace_back([&] {
            PostPlan post;
            post.port = port;
            post.dateTime = datetime::format(SystemClock::instance().nowValue()).toStdString();
            post.connections = posters;
            // Each batch posts 20 messages per connection. firstNumber moves past every batch so
            // that message numbers never repeat.
            post.count = 20 * posters;
            while (!stop) {
                const PostResult r = runPosts(post);
                posts += std::size_t(r.posts - r.errors);
                postErrors += std::size_t(r.errors);
                post.firstNumber += post.count;
            }
        });
    }
    const auto pause = [](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    // One second of load before the backup and one after it give the samples outside the backup
    // window.
    pause(1000);
    const qsizetype backupBefore =
        text::readLines(dir.filePath(QStringLiteral("qelm_backup.txt"))).size();
    const std::int64_t backupStart = monotonicNs();
    server.backup();
    const std::int64_t backupEnd = monotonicNs();
    pause(1000);
    // Each thread finishes its current poll or batch before it sees stop, so the join waits for
    // them. The container is stopped only after all threads are done.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    container.stop();

    StallResult result;
    result.backupMs = double(backupEnd - backupStart) / 1e6;
    result.errors = errors;
    result.posts = posts;
    result.postErrors = postErrors;
    const qsizetype backupAfter =
        text::readLines(dir.filePath(QStringLiteral("qelm_backup.txt"))).size();
    // Clamped at zero, so a backup file that shrank reports no moved records.
    result.movedRecords = std::size_t(std::max<qsizetype>(0, backupAfter - backupBefore));
    std::vector<std::int64_t> during, outside;
    for (const Sample& s : samples) {
        // The overlap test is inclusive at both ends. A poll that started before backupStart and
        // ended after it counts as during. Durations are kept in microseconds.
        const bool overlaps = s.endNs >= backupStart && s.startNs <= backupEnd;
        (overlaps ? during : outside).push_back((s.endNs - s.startNs) / 1000);
    }
    result.duringBackup = summarize(std::move(during));
    result.outside = summarize(std::move(outside));
    return result;
}

} // namespace qelm::bench
