// qelm-slow-bench: what slow and hostile clients cost the polls of everyone else.
//   qelm-slow-bench slow --port P --conns N --seconds S [--from 127.0.0.X]
//       N connections (from the given loopback source address) send the head of a request
//       one byte a second and open again when the server closes them; meanwhile one PC polls
//       (checkMessage on a new connection every 50 ms, from 127.0.0.1). Prints key=value
//       figures: poll latency, failed polls, slow connections open, refused and cut.
//   qelm-slow-bench probe --port P --pid PID --log FILE [--calls N]
//       N checkMessage calls (4 threads) from new MAC addresses with 120,000-character host
//       and sender names. Prints the answers' statuses, the server's memory growth (peak
//       resident minus resident before) and the operation log's growth.
#include "bench/LoopbackHttp.h"
#include "bench/Stats.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qelm::bench;

namespace {

// Option values by name, such as "--port"; get returns the fallback for an absent option.
struct Args {
    std::map<std::string, std::string> values;
    std::string get(const std::string& name, const std::string& fallback = "") const {
        const auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

// Reads name/value pairs from argv[2] on, since argv[1] is the mode. A trailing name without a
// value is dropped, and a repeated name keeps its last value.
Args parse(int argc, char** argv) {
    Args a;
    for (int i = 2; i + 1 < argc; i += 2)
        a.values[argv[i]] = argv[i + 1];
    return a;
}

// The head a slow client never finishes: a real request line, then an endless header.
const std::string kSlowHead = "GET /datasnap/rest/TServerMethods1/getDateTime HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\nX-Slow: " +
                              std::string(4096, 'a');

// A non-blocking connection from `from` to 127.0.0.1:port; -1 when none can be made.
int openSlow(std::uint16_t port, const std::string& from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd);
        return -1;
    }
    const sockaddr_in target = loopbackAddress(port);
    // EINPROGRESS is the normal answer for a non-blocking connect; the connection completes later.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One slow connection: fd -1 while closed and waiting to reopen, bytes of kSlowHead sent so far,
// and when it opened, for its lifetime.
struct Slow {
    int fd = -1;
    std::size_t sent = 0;
    std::int64_t openedNs = 0;
};

int slow(const Args& args) {
    const auto port = std::uint16_t(std::atoi(args.get("--port").c_str()));
    const int conns = std::atoi(args.get("--conns", "500").c_str());
    const int seconds = std::atoi(args.get("--seconds", "30").c_str());
    const std::string from = args.get("--from", "127.0.0.2");
    raiseDescriptorLimit();

    std::atomic<bool> stop{false};
    std::vector<std::int64_t> latencies;
    int failed = 0;
    // Each poll opens a new connection and asks for it to be closed, so latency includes the
    // connect. latencies and failed are touched only by this thread until the join.
    std::thread poller([&] {
        int pc = 0;
        while (!stop) {
            const std::int64_t start = monotonicNs();
            const int fd = connectLoopback(port);
            int status = 0;
            if (fd >= 0) {
                // A 10 s receive timeout makes readAnswer return 0 when the server stalls, so the
                // poll counts as failed instead of hanging.
                timeval timeout{10, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                const std::string request =
                    callRequest(port, "checkMessage",
                                "{\"_parameters\":[" + pollParameters(0, pc++ % 100) + "]}", true);
                std::string buffer;
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                    ssize_t(request.size()))
                    status = readAnswer(fd, buffer);
                ::close(fd);
            }
            if (status == 200)
                latencies.push_back((monotonicNs() - start) / 1000);
            else
                ++failed;
            // Roughly 50 ms plus the poll's own latency passes between polls.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // Every slot starts at fd -1, so the first tick opens all of them.
    std::vector<Slow> slows(static_cast<std::size_t>(conns));
    long opened = 0, ended = 0, openFailed = 0;
    std::vector<std::int64_t> lifetimesMs;
    const std::int64_t begin = monotonicNs();
    std::vector<pollfd> fds;
    // openMin starts at conns, the most that can ever be open.
    long openSamples = 0, openSum = 0, openMin = conns;
    // Each tick reopens closed slots, watches for a second for the server ending connections, then
    // sends one more byte on each open connection.
    while (monotonicNs() - begin < std::int64_t(seconds) * 1000000000) {
        const std::int64_t tick = monotonicNs();
        for (Slow& s : slows) {
            if (s.fd < 0) {
                s.fd = openSlow(port, from);
                s.sent = 0;
                s.openedNs = tick;
                (s.fd < 0 ? openFailed : opened)++;
            }
        }
        // A second passes between bytes; connections the server ends meanwhile are seen.
        while (monotonicNs() - tick < 1000000000) {
            fds.clear();
            for (const Slow& s : slows)
                fds.push_back({s.fd, POLLRDHUP | POLLIN, 0});
            // What is left of the second: after 300 ms, 700 ms.
            const int waitMs = int((1000000000 - (monotonicNs() - tick)) / 1000000);
            if (::poll(fds.data(), fds.size(), std::max(0, waitMs)) <= 0)
                break;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buffer[512];
                // Data that arrives without a hang-up is drained and the connection kept. A recv
                // of 0 or an error, or any hang-up or error flag, ends the connection.
                if (::recv(fds[i].fd, buffer, sizeof buffer, 0) > 0 &&
                    !(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)))
                    continue;
                ::close(slows[i].fd);
                // Milliseconds from opening to being seen closed.
                lifetimesMs.push_back((monotonicNs() - slows[i].openedNs) / 1000000);
                slows[i].fd = -1;
                ++ended;
            }
        }
        long open = 0;
        for (Slow& s : slows) {
            if (s.fd < 0)
                continue;
            // Once the whole head is sent, the index sticks at the last 'a', so the header never
            // ends.
            const char byte = kSlowHead[std::min(s.sent, kSlowHead.size() - 1)];
            // A send that fails (for example, a full buffer) leaves `sent` as it was, but the
            // connection still counts as open.
            if (::send(s.fd, &byte, 1, MSG_NOSIGNAL) == 1)
                ++s.sent;
            ++open;
        }
        // One sample per tick feeds the average and minimum of open slow connections.
        ++openSamples;
        openSum += open;
        openMin = std::min(openMin, open);
    }
    // The poller sees stop only after finishing its current poll and sleep.
    stop = true;
    poller.join();
    for (Slow& s : slows)
        if (s.fd >= 0)
            ::close(s.fd);

    const LatencySummary polls = summarize(latencies);
    // Lifetimes go in as microseconds because summarize reports milliseconds; dividing those by
    // 1000 prints seconds.
    const LatencySummary life = summarize([&] {
        std::vector<std::int64_t> us;
        for (const std::int64_t ms : lifetimesMs)
            us.push_back(ms * 1000);
        return us;
    }());
    std::printf("polls=%zu poll_p50_ms=%.2f poll_p99_ms=%.2f poll_max_ms=%.2f polls_failed=%d "
                "slow_opened=%ld slow_open_failed=%ld slow_ended=%ld slow_open_avg=%ld "
                "slow_open_min=%ld slow_life_p50_s=%.1f slow_life_max_s=%.1f\n",
                polls.count, polls.p50Ms, polls.p99Ms, polls.maxMs, failed, opened, openFailed,
                ended, openSamples ? openSum / openSamples : 0, openMin, life.p50Ms / 1000,
                life.maxMs / 1000);
    return 0;
}

// A missing or unreadable file counts as 0 bytes.
long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

// Resident memory of a process in MiB (VmRSS), 0 when unknown.
double residentMiB(int pid) {
    // VmRSS is in kB; atof skips the spaces after the colon and stops at " kB", and dividing by
    // 1024 gives MiB.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

int probe(const Args& args) {
    const auto port = std::uint16_t(std::atoi(args.get("--port").c_str()));
    const int pid = std::atoi(args.get("--pid").c_str());
    const std::string log = args.get("--log");
    const int calls = std::atoi(args.get("--calls", "1200").c_str());
    // Taken before any call, so the printed growth is after minus before.
    const double rssBefore = residentMiB(pid);
    const long logBefore = fileSize(log);
    const std::string huge(120000, 'h');
    std::mutex mutex;
    std::map<int, int> statuses;
    const std::int64_t start = monotonicNs();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes calls t, t+4, t+8, …, so the four threads together make each call
            // once.
            for (int i = t; i < calls; i += 4) {
                char mac[32];
                // A new MAC for each call: i=300 gives 02-00-00-00-01-2C.
                std::snprintf(mac, sizeof mac, "02-00-00-%02X-%02X-%02X", (i >> 16) & 255,
                              (i >> 8) & 255, i & 255);
                // Parameters: since 45000.0, an empty group, the MAC, a fixed IP, and host and
                // sender names of 120,000 characters each.
                const std::string body = "{\"_parameters\":[45000.0,\"\",\"" + std::string(mac) +
                                         "\",\"10.9.9.9\",\"" + huge + "\",\"" + huge + "\"]}";
                int status = 0;
                if (const int fd = connectLoopback(port); fd >= 0) {
                    const std::string request = callRequest(port, "checkMessage", body, true);
                    std::string buffer;
                    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                        ssize_t(request.size()))
                        status = readAnswer(fd, buffer);
                    ::close(fd);
                }
                const std::lock_guard lock(mutex);
                // Status 0 counts calls that got no answer.
                ++statuses[status];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    const double seconds = double(monotonicNs() - start) / 1e9;
    std::printf("calls=%d seconds=%.1f ", calls, seconds);
    for (const auto& [status, count] : statuses)
        std::printf("status_%d=%d ", status, count);
    std::printf("rss_before_mib=%.1f rss_peak_growth_mib=%.1f rss_growth_mib=%.1f "
                "log_growth_bytes=%ld\n",
                rssBefore, peakMemoryMiB(pid) - rssBefore, residentMiB(pid) - rssBefore,
                fileSize(log) - logBefore);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The mode comes first; parse reads options only after it.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "slow")
        return slow(parse(argc, argv));
    if (mode == "probe")
        return probe(parse(argc, argv));
    std::fprintf(stderr, "usage: qelm-slow-bench slow --port P --conns N --seconds S "
                         "[--from 127.0.0.X] | probe --port P --pid PID --log FILE [--calls N]\n");
    // An unknown or missing mode prints the usage and exits with 2.
    return 2;
}
