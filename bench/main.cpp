// qelmbench: the tools of bench/run.
//   qelmbench port                          a free port on 127.0.0.1
//   qelmbench fixture DIR RECORDS PORT      a server folder; prints the newest record's time
//   qelmbench load --port P --since T (--rate PCS SECONDS | --burst PCS) [--pid PID]
//                                           simulated PCs polling; prints key=value figures
//   qelmbench core RECORDS [THREADS]                 cost of one poll in the core alone, no HTTP
//   qelmbench post --port P --time TEXT --count N [--connections C] [--other-ports P,P]
//                                           registMessage calls on 2 (C) connections, which
//                                           go to the ports in turn; calls/s
//   qelmbench backup-stall [BACKUP_RECORDS] [LOG_LINES] [POSTERS] [POLLERS]
//                                           poll latency while a backup runs, in-process
//   qelmbench wait --port P --since T [--pcs N] [--posts N] [--pid PID]
//                                           simulated PCs holding waitMessage calls, posts
//                                           for all groups; prints key=value figures
//   qelmbench fanout --target qelm|nchan --port P [--pcs N] [--rounds R] [--settle S]
//                    [--deadline S] [--addresses A] [--pids PID,PID] [--channel C] [--label L]
//                    [--other-ports P,P]
//                                           one message to N held long polls per round (held
//                                           at the ports in turn, published on P); prints a
//                                           table and a SUMMARY line
//   qelmbench failover --port P --left-port P --kill-pid PID [--pcs N] [--posts N]
//                      [--rate R] [--rejoin S] [--deadline S]
//                                           PCs waiting through a proxy at P, posts at R a
//                                           second, PID killed half-way; key=value figures
#include "bench/BackupStall.h"
#include "bench/Failover.h"
#include "bench/FanoutLoad.h"
#include "bench/Fixture.h"
#include "bench/LoadGenerator.h"
#include "bench/Poster.h"
#include "bench/WaitLoad.h"
#include "server/core/ServerClass.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

using namespace qelm;
using namespace qelm::bench;

namespace {

// Every command returns this 2 as the exit status when its arguments are wrong.
int usage() {
    std::fprintf(
        stderr,
        "usage: qelmbench port | fixture DIR RECORDS PORT | load --port P "
        "--since T (--rate PCS SECONDS | --burst PCS) [--pid PID] | "
        "backup-stall [BACKUP_RECORDS] [LOG_LINES] [POSTERS] [POLLERS] | wait --port P --since T "
        "[--pcs N] [--posts N] [--pid PID] | post --port P --time TEXT --count N "
        "[--connections C] [--other-ports P,P] | fanout --target qelm|nchan --port P [--pcs N] "
        "[--rounds R] [--settle S] [--deadline S] [--addresses A] [--pids PID,PID] "
        "[--channel C] [--label L] [--other-ports P,P] | failover --port P --left-port P "
        "--kill-pid PID [--pcs N] [--posts N] [--rate R] [--rejoin S] [--deadline S]\n");
    return 2;
}

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port 0, so bind takes any free loopback port, which getsockname then
    // reads back.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    // The port is printed and the socket closed, so the port is free again for the caller to use.
    std::printf("%u\n", unsigned(ntohs(a.sin_port)));
    close(fd);
    return 0;
}

// Keys get the name as a prefix and end with a space, so several calls build one key=value line.
// For example, "ok" gives ok_count=… ok_p50_ms=….
void print(const char* name, const LatencySummary& s) {
    std::printf("%s_count=%zu %s_p50_ms=%.2f %s_p99_ms=%.2f %s_max_ms=%.2f ", name, s.count, name,
                s.p50Ms, name, s.p99Ms, name, s.maxMs);
}

// Parses its own arguments rather than using readOptions, because --rate takes two values.
int load(int argc, char** argv) {
    LoadPlan plan;
    int pid = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&]() -> const char* {
            // A missing value reads as "0". A trailing --port therefore ends with port 0 and fails
            // the check below.
            return i + 1 < argc ? argv[++i] : "0";
        };
        if (a == "--port")
            plan.port = std::uint16_t(std::atoi(next()));
        else if (a == "--since")
            plan.since = std::atof(next());
        else if (a == "--pid")
            pid = std::atoi(next());
        else if (a == "--rate") {
            // --rate PCS SECONDS: the PC count, then the run's duration.
            plan.pcs = std::atoi(next());
            plan.durationS = std::atof(next());
        } else if (a == "--burst") {
            plan.burst = true;
            plan.pcs = std::atoi(next());
        } else
            return usage();
    }
    if (plan.port == 0 || plan.pcs <= 0)
        return usage();
    const LoadResult r = runLoad(plan);
    std::printf("polls=%zu errors=%zu ", r.scheduled, r.errors);
    print("ok", r.latency);
    std::printf("seconds=%.1f", r.seconds);
    if (pid > 0)
        std::printf(" server_peak_mib=%.1f", peakMemoryMiB(pid));
    std::printf("\n");
    // Error kinds go to stderr so stdout stays one key=value line.
    for (const auto& [kind, n] : r.errorKinds)
        std::fprintf(stderr, "  error %s: %zu\n", kind.c_str(), n);
    return 0;
}

// The core's own share of a poll: getCheckMsgList in a loop, as one worker thread calls it.
int corePoll(int records, int threads) {
    // QTemporaryDir removes the folder when it goes out of scope at return.
    QTemporaryDir dir;
    FixtureShape plan;
    plan.records = records;
    const DateTimeValue since =
        writeFixture(dir.path(), plan, 0, SystemClock::instance().nowValue());
    // The server reads the fixture's ini file. The data and log file names it holds are then
    // joined to the temporary folder before setSettings.
    TServerClass server(dir.filePath(QStringLiteral("QelmServer.ini")));
    server.iniFileRead();
    ServerSettings settings = server.settings();
    settings.sc_dataFileName = dir.filePath(settings.sc_dataFileName);
    settings.sc_logFileName = dir.filePath(settings.sc_logFileName);
    server.setSettings(settings);
    // Every poll asks with the same group, MAC, address and host name.
    const QString group = QStringLiteral("グループＡ"), mac = QStringLiteral("02-00-00-00-00-01");
    const QString ip = QStringLiteral("10.0.0.1"), host = QStringLiteral("PC00001");
    std::atomic<std::size_t> answered = 0;
    // The total calls, split evenly over the threads.
    constexpr int kPolls = 200000;
    const std::int64_t start = monotonicNs();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            std::size_t mine = 0;
            // Integer division: for example, 3 threads make 66666 calls each.
            for (int i = 0; i < kPolls / threads; ++i)
                mine +=
                    std::size_t(server.getCheckMsgList(since, group, mac, ip, host, host).size());
            // One atomic add per thread, so the counter is not touched on every call.
            answered += mine;
        });
    }
    for (std::thread& w : workers)
        w.join();
    // Elapsed wall time over all threads per call. For example, 2 s for 200000 calls gives 10 µs.
    const double us = double(monotonicNs() - start) / 1e3 / kPolls;
    // answered_per_poll is the average number of entries getCheckMsgList returned per call.
    std::printf("records=%d threads=%d core_poll_us=%.2f answered_per_poll=%.0f\n", records,
                threads, us, double(answered) / kPolls);
    return 0;
}

// What to do with the value of each option a command knows.
using Options = std::map<std::string, std::function<void(const char*)>>;

// An option's value read into `target`.
template <typename T> std::function<void(const char*)> into(T& target) {
    // Captures target by reference, so target must outlive the returned function; each command
    // uses it within its own call. A non-numeric value reads as 0.
    return [&target](const char* value) {
        if constexpr (std::is_same_v<T, std::string>)
            target = value;
        else if constexpr (std::is_floating_point_v<T>)
            target = std::atof(value);
        else
            target = T(std::atoi(value));
    };
}

// A list of numbers "1,2,3" read into `target`.
template <typename T> std::function<void(const char*)> listInto(std::vector<T>& target) {
    // Appends rather than replaces. For example, "1,2,3" adds 1, 2 and 3, "1," adds only 1, and
    // "1,,2" adds 1, 0 and 2.
    return [&target](const char* value) {
        const std::string text = value;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            target.push_back(T(std::atoi(text.substr(at, comma - at).c_str())));
            at = comma + 1;
        }
    };
}

// Hands each "--name value" pair from argv[2] on to its option; false at a name not known.
bool readOptions(int argc, char** argv, const Options& options) {
    // Names and values alternate from argv[2]. A final name without a value is ignored, not
    // rejected, and a repeated option runs its handler again.
    for (int i = 2; i + 1 < argc; i += 2) {
        const auto it = options.find(argv[i]);
        if (it == options.end())
            return false;
        it->second(argv[i + 1]);
    }
    return true;
}

int post(int argc, char** argv) {
    PostPlan plan;
    const bool known = readOptions(argc, argv,
                                   {{"--port", into(plan.port)},
                                    {"--time", into(plan.dateTime)},
                                    {"--count", into(plan.count)},
                                    {"--connections", into(plan.connections)},
                                    {"--other-ports", listInto(plan.otherPorts)}});
    // count is not checked; only port, time and a positive connection count are.
    if (!known || plan.port == 0 || plan.dateTime.empty() || plan.connections <= 0)
        return usage();
    const PostResult r = runPosts(plan);
    std::printf("posts=%d errors=%d rps=%.1f ", r.posts, r.errors, r.perSecond);
    print("post", r.latency);
    std::printf("\n");
    return 0;
}

// Prints the series figures, then three latency groups named name, name_from_send and name_call.
void print(const std::string& name, const PostSeries& s) {
    const char* n = name.c_str();
    std::printf("%s_posts=%d %s_rps=%.1f %s_errors=%zu %s_answers=%zu %s_delivered_s=%.2f "
                "%s_cpu_ms=%.0f %s_own_cpu_ms=%.0f ",
                n, s.posts, n, s.perSecond, n, s.errors, n, s.answers, n, s.deliveredS, n,
                s.serverCpuMs, n, s.ownCpuMs);
    // The const char* argument picks the LatencySummary overload.
    print(name.c_str(), s.latency);
    print((name + "_from_send").c_str(), s.fromSend);
    print((name + "_call").c_str(), s.call);
}

// Only these five options are read. The other WaitPlan fields keep their defaults, including
// rejoinS -1, so a PC whose call fails drops out.
int waitLoad(int argc, char** argv) {
    WaitPlan plan;
    const bool known = readOptions(argc, argv,
                                   {{"--port", into(plan.port)},
                                    {"--since", into(plan.since)},
                                    {"--pcs", into(plan.pcs)},
                                    {"--posts", into(plan.posts)},
                                    {"--pid", into(plan.serverPid)}});
    // Negative post counts become 0, so only the single post runs.
    plan.posts = std::max(0, plan.posts);
    if (!known || plan.port == 0 || plan.pcs <= 0)
        return usage();
    const WaitResult r = runWaitLoad(plan);
    std::printf("pcs=%d held=%zu registered=%zu early=%zu arm_s=%.1f held_peak_mib=%.1f "
                "threads=%d idle_s=%.1f idle_cpu_ms=%.0f ",
                r.pcs, r.held, r.registered, r.early, r.armS, r.heldPeakMiB, r.serverThreads,
                r.idleS, r.idleCpuMs);
    // With posts 0, the rounds and burst groups print zero values.
    print("one", r.one);
    print("rounds", r.rounds);
    print("burst", r.burst);
    std::printf("server_peak_mib=%.1f\n", r.peakMiB);
    for (const auto& [kind, n] : r.errorKinds)
        std::fprintf(stderr, "  error %s: %zu\n", kind.c_str(), n);
    return 0;
}

int fanout(int argc, char** argv) {
    FanoutPlan plan;
    std::string target;
    const bool known = readOptions(argc, argv,
                                   {{"--target", into(target)},
                                    {"--port", into(plan.port)},
                                    {"--pcs", into(plan.pcs)},
                                    {"--rounds", into(plan.rounds)},
                                    {"--settle", into(plan.settleS)},
                                    {"--deadline", into(plan.deadlineS)},
                                    {"--addresses", into(plan.addresses)},
                                    {"--pids", listInto(plan.serverPids)},
                                    {"--channel", into(plan.channel)},
                                    {"--label", into(plan.label)},
                                    {"--other-ports", listInto(plan.otherPorts)}});
    // The target must be qelm or nchan; it selects FanoutPlan::Target below.
    if (!known || (target != "qelm" && target != "nchan") || plan.port == 0 || plan.pcs <= 0 ||
        plan.rounds <= 0)
        return usage();
    plan.target = target == "qelm" ? FanoutPlan::Target::Qelm : FanoutPlan::Target::Nchan;
    const FanoutResult r = runFanout(plan);
    std::printf("%s: %d connections, %d rounds, armed in %.2f s\n", plan.label.c_str(), plan.pcs,
                plan.rounds, r.armS);
    // Column headings line up with the field widths of the row format below.
    std::printf("round   held  delivered errors early  p50_ms   p99_ms   max_ms ans_p99_ms "
                "publish_ms srvcpu_ms  rss_MiB  body_B  faults\n");
    double cpu = 0, rss = 0;
    // Rounds are printed numbered from 1.
    for (std::size_t i = 0; i < r.rounds.size(); ++i) {
        const FanoutRound& x = r.rounds[i];
        std::printf("%-5zu %6zu %10zu %6zu %5zu %7.2f %8.2f %8.2f %10.2f %10.2f %9.0f %8.1f "
                    "%7.0f %7.0f\n",
                    i + 1, x.held, x.delivered, x.errors, x.early, x.latency.p50Ms, x.latency.p99Ms,
                    x.latency.maxMs, x.fromAnswer.p99Ms, x.publishMs, x.serverCpuMs, x.rssMiB,
                    x.bodyBytes, x.serverFaults);
        // CPU time is summed over rounds; memory is the highest round's value.
        cpu += x.serverCpuMs;
        rss = std::max(rss, x.rssMiB);
    }
    std::size_t errors = r.errors;
    for (const auto& [kind, n] : r.errorKinds) {
        std::fprintf(stderr, "  %s: %zu\n", kind.c_str(), n);
        // rfind(prefix, 0) == 0 tests for a prefix. Only publish, status and given-twice kinds add
        // to the SUMMARY error count; the other kinds are printed only.
        if (kind.rfind("publish", 0) == 0 || kind.rfind("status", 0) == 0 ||
            kind.rfind("the message given twice", 0) == 0)
            errors += n;
    }
    // From the post's answer, and (first byte) of the connections of each port.
    std::printf("SUMMARY p50=%.2f p99=%.2f max=%.2f errors=%zu cpu_ms=%.0f rss_mib=%.1f "
                "answer_p50=%.2f answer_p99=%.2f",
                r.all.p50Ms, r.all.p99Ms, r.all.maxMs, errors, cpu, rss, r.allFromAnswer.p50Ms,
                r.allFromAnswer.p99Ms);
    // Per-port p99, numbered from 1 in the order of r.byPort.
    for (std::size_t i = 0; i < r.byPort.size(); ++i)
        std::printf(" port%zu_p99=%.2f", i + 1, r.byPort[i].p99Ms);
    std::printf("\n");
    return 0;
}

int failover(int argc, char** argv) {
    FailoverPlan plan;
    const bool known = readOptions(argc, argv,
                                   {{"--port", into(plan.port)},
                                    {"--left-port", into(plan.leftPort)},
                                    {"--kill-pid", into(plan.killPid)},
                                    {"--pcs", into(plan.pcs)},
                                    {"--posts", into(plan.posts)},
                                    {"--rate", into(plan.perSecond)},
                                    {"--rejoin", into(plan.rejoinS)},
                                    {"--deadline", into(plan.deadlineS)}});
    // A run needs at least two posts and a positive rate.
    if (!known || plan.port == 0 || plan.leftPort == 0 || plan.killPid <= 0 || plan.pcs <= 0 ||
        plan.posts < 2 || plan.perSecond <= 0)
        return usage();
    const FailoverResult r = runFailover(plan);
    std::printf("posts=%d taken=%d taken_before_kill=%d kill_s=%.2f failed_waits=%zu "
                "rejoined=%zu held_again_s=%.2f missing=%zu ",
                r.posts, r.taken, r.takenBefore, r.killS, r.broken, r.rejoined, r.heldAgainS,
                r.missing);
    print("failover", r.failover);
    print("fanout", r.fanout);
    std::printf("\n");
    for (const auto& [kind, n] : r.errorKinds)
        std::fprintf(stderr, "  %s: %zu\n", kind.c_str(), n);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Created before any command runs, so the Qt classes they use have an application object.
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command == "port")
        return freePort();
    // fixture needs exactly DIR, RECORDS and PORT. Any other count falls through to usage at the
    // end.
    if (command == "fixture" && argc == 5) {
        FixtureShape plan;
        plan.records = std::atoi(argv[3]);
        const DateTimeValue since =
            writeFixture(QString::fromLocal8Bit(argv[2]), plan, quint16(std::atoi(argv[4])),
                         SystemClock::instance().nowValue());
        // %.17g prints enough digits for the double to read back unchanged.
        std::printf("%.17g\n", since);
        return 0;
    }
    if (command == "load")
        return load(argc, argv);
    if (command == "core" && argc >= 3)
        return corePoll(std::atoi(argv[2]), argc > 3 ? std::max(1, std::atoi(argv[3])) : 1);
    if (command == "post")
        return post(argc, argv);
    if (command == "wait")
        return waitLoad(argc, argv);
    if (command == "fanout")
        return fanout(argc, argv);
    if (command == "failover")
        return failover(argc, argv);
    if (command == "backup-stall") {
        // Defaults: 3000 records, 1000 old ones, 100000 backup records and log lines, no posters
        // and 4 pollers, with at least 1 poller.
        FixtureShape plan;
        plan.records = 3000;
        plan.oldRecords = 1000;
        plan.backupRecords = argc > 2 ? std::atoi(argv[2]) : 100000;
        plan.logLines = argc > 3 ? std::atoi(argv[3]) : 100000;
        const int posters = argc > 4 ? std::atoi(argv[4]) : 0;
        const int pollers = argc > 5 ? std::max(1, std::atoi(argv[5])) : 4;
        const StallResult r = measureBackupStall(plan, pollers, posters);
        std::printf("backup_ms=%.0f moved=%zu errors=%zu posts=%zu post_errors=%zu ", r.backupMs,
                    r.movedRecords, r.errors, r.posts, r.postErrors);
        print("during", r.duringBackup);
        print("outside", r.outside);
        std::printf("\n");
        return 0;
    }
    // An unknown command, or fixture or core with wrong argument counts, ends here.
    return usage();
}
