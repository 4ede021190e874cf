/*
 * Drives many simulated PCs, each holding a long poll, against either Qelm (waitMessage carrying
 * the cursor from the last answer) or nchan (GET /sub with If-Modified-Since and If-None-Match).
 * All of them run on one epoll loop. FanoutPcs keeps per-connection state, re-asks after every
 * answer and reconnects when an answer closes its connection. runFanout steps it through run()
 * calls, each with a deadline and a stop test: arm all PCs, wait until all hold, settle, sample
 * the servers' CPU, page faults and memory, publish a marked message, then wait for deliveries. It
 * reports per-round and overall latencies from the publish and from the publish's answer, plus
 * per-port summaries.
 */
#include "bench/FanoutLoad.h"

#include "bench/LoopbackHttp.h"
#include "bench/WaitLoad.h"
#include "platform/datetime/DateTime.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm::bench {
namespace {

// Connections being opened at one time: enough to arm 10,000 in a second or two without
// overrunning a listen backlog.
constexpr int kConnectingAtOnce = 256;
// What each held waitMessage call asks for, and the lastDateTime of every call (a day count
// before any record of the run).
constexpr int kWaitSeconds = 60;
constexpr double kSince = 45000;
// The servers start empty: Qelm holds a first call without a cursor too, and its answer
// gives the cursor of the next call.
// The message text after the round's marker, and the rest of an answer that nchan is given
// to publish: about the size of Qelm's answer to the same post.
constexpr std::string_view kText =
    " 明日10時から第2会議室で安全講習を行います。筆記用具をお持ちください。";

// Truncates toward zero, e.g. 0.25 s gives 250,000,000 ns.
std::int64_t nanoseconds(double seconds) {
    return std::int64_t(seconds * 1e9);
}

// Idle lies between an answer and the next request, Connecting lasts until finishConnect succeeds,
// and Holding starts once the request is sent. Dropped is final: nothing reopens a dropped
// connection.
enum class Stage { Idle, Connecting, Holding, Dropped };

struct Connection {
    int fd = -1;
    Stage stage = Stage::Idle;
    // Set the first time the connection leaves the m_connecting count, either by sending its first
    // request or by failing, so that count drops once per connection.
    bool started = false;
    std::string cursor;             // Qelm: from the last answer, JSON escapes kept
    std::string lastModified, etag; // nchan: from the last answer
    // Bytes not yet framed into an answer. Each complete answer is erased from the front once it
    // has been handled.
    std::string received;
    // The last round whose marker this connection received, used to spot a second copy of the same
    // round.
    int deliveredRound = 0;
};

// The value of header `name` (lower case, with its colon) in an answer's head, or "".
std::string headerValue(std::string_view head, std::string_view name) {
    // A lowercased copy is searched so that header names match in any case. Lowercasing keeps the
    // length, so the value is cut from the original head with its case kept. For example,
    // "\r\nETag: \"5\"\r\n" with name "etag:" skips the space and returns "\"5\"". A header
    // without a trailing CRLF runs to the end of the head.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const std::size_t at = lower.find("\r\n" + std::string(name));
    if (at == std::string::npos)
        return {};
    std::size_t from = at + 2 + name.size();
    while (from < head.size() && head[from] == ' ')
        ++from;
    const std::size_t end = head.find("\r\n", from);
    return std::string(head.substr(from, end == std::string_view::npos ? end : end - from));
}

class FanoutPcs {
public:
    // Every latency starts at -1, meaning not delivered. The single epoll instance is created here
    // and a failure throws.
    explicit FanoutPcs(const FanoutPlan& plan)
        : m_plan(plan)
        , m_connections(std::size_t(plan.pcs))
        , m_latencyNs(std::size_t(plan.pcs), -1)
        , m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
        if (m_epoll < 0)
            throw std::runtime_error("epoll_create1 failed");
    }
    FanoutPcs(const FanoutPcs&) = delete;
    FanoutPcs& operator=(const FanoutPcs&) = delete;
    ~FanoutPcs() {
        for (const Connection& c : m_connections) {
            if (c.fd >= 0)
                close(c.fd);
        }
        if (m_publisher >= 0)
            close(m_publisher);
        close(m_epoll);
    }

    // Before each pass, opens the next PCs in index order until 256 are connecting. It then waits
    // on epoll and dispatches each event by its data.u32, either a PC's index or the publisher's
    // marker. The deadline and done() are checked before every pass, so a pass's events are
    // handled before done() is asked again.
    template <typename Done> void run(std::int64_t untilNs, Done done) {
        std::vector<epoll_event> events(1024);
        for (std::int64_t now = monotonicNs(); now < untilNs && !done(); now = monotonicNs()) {
            while (m_connecting < kConnectingAtOnce && m_next < m_plan.pcs) {
                ++m_connecting;
                open(m_next++);
            }
            // At most 5 ms per wait, so done() and the top-up of new connections are checked
            // often. This also keeps tv_nsec below one second.
            const std::int64_t waitNs = std::clamp<std::int64_t>(untilNs - now, 0, 5'000'000);
            const timespec wait = {0, long(waitNs)};
            // On an error n is negative and no event is handled in that pass.
            const int n = epoll_pwait2(m_epoll, events.data(), int(events.size()), &wait, nullptr);
            for (int i = 0; i < n; ++i) {
                const std::uint32_t index = events[std::size_t(i)].data.u32;
                if (index == kPublisher)
                    onPublisher();
                else
                    onEvent(int(index));
            }
        }
    }

    // True once every index has been opened and each has either sent its first request or been
    // dropped.
    bool allStarted() const { return m_next == m_plan.pcs && m_connecting == 0; }
    // Dropped PCs count as settled, so this can become true with fewer held calls than PCs.
    bool allHolding() const { return m_holding + m_dropped == std::size_t(m_plan.pcs); }
    std::size_t holding() const { return m_holding; }
    std::size_t dropped() const { return m_dropped; }
    std::map<std::string, std::size_t>& errorKinds() { return m_errorKinds; }

    // Answers during the settle time are early; after a publish, answers are looked at for
    // its marker.
    void settle(bool on) { m_settling = on; }
    std::size_t early() const { return m_early; }

    // Publishes round `round`'s message on a connection of its own.
    void publish(int round) {
        // The round's counters and every latency are reset before the send. The publisher
        // connection is opened on first use and reused. It is opened again when onPublisher has
        // closed it. m_publishedNs is taken just before the send, so latencies include the
        // server's handling of the publish.
        m_round = round;
        m_marker = "fan-" + m_plan.label + "-" + std::to_string(round) + "-";
        m_delivered = 0;
        m_bodyBytes = 0;
        m_publishStatus = 0;
        std::fill(m_latencyNs.begin(), m_latencyNs.end(), -1);
        if (m_publisher < 0) {
            m_publisher = connectLoopback(m_plan.port);
            if (m_publisher < 0)
                throw std::runtime_error("cannot connect the publisher");
            epoll_event ev = {};
            ev.events = EPOLLIN;
            ev.data.u32 = kPublisher;
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_publisher, &ev);
        }
        const std::string request = publishRequest();
        m_publishedNs = monotonicNs();
        if (send(m_publisher, request.data(), request.size(), MSG_NOSIGNAL) !=
            ssize_t(request.size()))
            throw std::runtime_error("cannot send the publish");
    }
    std::int64_t publishedNs() const { return m_publishedNs; }
    int publishStatus() const { return m_publishStatus; }
    std::int64_t publishAnsweredNs() const { return m_publishAnsweredNs; }
    std::size_t delivered() const { return m_delivered; }
    // The mean body size of the delivered answers, e.g. 3 answers of 300, 310 and 320 bytes give
    // 310; 0 when none was delivered.
    double bodyBytes() const { return m_delivered ? double(m_bodyBytes) / double(m_delivered) : 0; }
    const std::vector<std::int64_t>& latencies() const { return m_latencyNs; }

private:
    // All ones, so it cannot equal the index of any PC as long as pcs is below 2^32 - 1.
    static constexpr std::uint32_t kPublisher = 0xffffffffu;

    bool qelm() const { return m_plan.target == FanoutPlan::Target::Qelm; }

    // Removes the descriptor from epoll before closing it and marks the PC dropped for good.
    // started() makes a PC that fails while connecting still leave the m_connecting count, but
    // only once.
    void fail(int index, const std::string& kind) {
        Connection& c = m_connections[std::size_t(index)];
        ++m_errorKinds[kind];
        if (c.stage == Stage::Holding)
            --m_holding;
        if (c.fd >= 0) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
            c.fd = -1;
        }
        c.stage = Stage::Dropped;
        ++m_dropped;
        started(c);
    }

    void started(Connection& c) {
        if (!c.started) {
            c.started = true;
            --m_connecting;
        }
    }

    void open(int index) {
        Connection& c = m_connections[std::size_t(index)];
        c.stage = Stage::Connecting;
        c.received.clear();
        // Spread over source addresses, as PCs are: servers bound waits per address.
        const std::uint32_t from =
            INADDR_LOOPBACK + std::uint32_t(index % std::max(1, m_plan.addresses));
        std::string error;
        c.fd = startConnect(m_epoll, std::uint32_t(index),
                            portInTurn(m_plan.port, m_plan.otherPorts, std::size_t(index)), from,
                            error);
        if (c.fd < 0)
            fail(index, error);
    }

    // For Qelm the cursor is empty on a PC's first call and then comes from its last answer. For
    // nchan the conditional headers are added only once an earlier answer supplied them.
    std::string subscribeRequest(int index) const {
        const Connection& c = m_connections[std::size_t(index)];
        if (qelm()) {
            const std::string body = "{\"_parameters\":[" + pollParameters(kSince, index) + ",\"" +
                                     c.cursor + "\"," + std::to_string(kWaitSeconds) + "]}";
            return callRequest(m_plan.port, "waitMessage", body);
        }
        std::string out = "GET /sub/" + m_plan.channel + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!c.lastModified.empty())
            out += "If-Modified-Since: " + c.lastModified + "\r\n";
        if (!c.etag.empty())
            out += "If-None-Match: " + c.etag + "\r\n";
        return out + "\r\n";
    }

    // The post's date is two seconds before now. For Qelm the fields go in one JSON string joined
    // by escaped CRLFs. For nchan the body is an answer in Qelm's shape, so subscribers get a body
    // of similar size. Both carry the round's marker at the start of the message text, which is
    // what onAnswer looks for.
    std::string publishRequest() const {
        const std::string date =
            datetime::format(SystemClock::instance().nowValue() - datetime::seconds(2))
                .toStdString();
        if (qelm()) {
            const std::string body =
                "{\"_parameters\":[\"dateTime=" + date +
                "\\r\\ndataType=1\\r\\nmessageText=" + m_marker + std::string(kText) +
                "\\r\\ngroupName=全グループ\\r\\nkeyword=講習\\r\\nlevel=3\\r\\nrandam=" +
                std::to_string(m_round) + "\\r\\npcName=BENCH\\r\\nsenderName=総務部 鈴木\"]}";
            return callRequest(m_plan.port, "registMessage", body);
        }
        // What Qelm answers for the same post, give or take the cursor's digits.
        const std::string body = "{\"result\":[\"cursor=0000000000000:1:46369.900295995372"
                                 "\\r\\n■\\t\\\"" +
                                 date + "\\\"\\t" + std::to_string(m_round) + "\\t\\\"" + m_marker +
                                 std::string(kText) +
                                 "\\\"\\t全グループ\\t講習\\t3\\t1\\tBENCH\\t\\t\\t\\\"総務部 "
                                 "鈴木\\\"\\r\\n\"]}";
        return "POST /pub/" + m_plan.channel +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // The whole request must go out in one send; a partial send drops the PC.
    void ask(int index) {
        Connection& c = m_connections[std::size_t(index)];
        const std::string request = subscribeRequest(index);
        if (send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            fail(index, "send");
            return;
        }
        c.stage = Stage::Holding;
        ++m_holding;
        started(c);
    }

    // Events for a dropped PC are ignored. A Connecting PC's event completes its connect and sends
    // the request. Otherwise one recv is done per event, and EAGAIN or EINTR is not taken as a
    // close. Complete answers are handled while the PC is back in Holding after each one. A
    // closing answer reopens the PC as Connecting, which stops the loop. The close is checked only
    // after parsing, so an answer that arrived with the close still counts.
    void onEvent(int index) {
        Connection& c = m_connections[std::size_t(index)];
        if (c.stage == Stage::Dropped)
            return;
        if (c.stage == Stage::Connecting) {
            std::string error;
            if (finishConnect(m_epoll, c.fd, std::uint32_t(index), error))
                ask(index);
            else
                fail(index, error);
            return;
        }
        bool closed = false;
        char buffer[16384];
        const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
        if (got > 0)
            c.received.append(buffer, std::size_t(got));
        else
            closed = got == 0 || (errno != EAGAIN && errno != EINTR);
        // Read once per event, so every answer framed from the same read gets the same arrival
        // time.
        const std::int64_t now = monotonicNs();
        while (c.stage == Stage::Holding) {
            const std::optional<AnswerFrame> frame = completeAnswer(c.received);
            if (!frame)
                break;
            onAnswer(index, *frame, now);
        }
        if (closed && c.stage != Stage::Dropped)
            fail(index, "closed by the server");
    }

    // body is a view into c.received, so the cursor is taken and the marker searched before the
    // frame is erased. During settling any answer counts as early. Otherwise an answer with the
    // marker is delivered once per round, with its latency measured from the publish, and a repeat
    // is an error. Any other answer, including one before the first publish, is an error.
    void onAnswer(int index, const AnswerFrame& frame, std::int64_t now) {
        Connection& c = m_connections[std::size_t(index)];
        if (frame.status != 200) {
            fail(index, "status " + std::to_string(frame.status));
            return;
        }
        const std::string_view all(c.received);
        const std::string_view body = all.substr(frame.bodyAt, frame.end - frame.bodyAt);
        if (qelm()) {
            std::optional<std::string> cursor = answerCursor(body);
            if (!cursor) {
                fail(index, "answer without a cursor");
                return;
            }
            c.cursor = std::move(*cursor);
        } else {
            const std::string_view head = all.substr(0, frame.bodyAt);
            // Saved even when empty, so the next request sends only the validators this answer
            // gave.
            c.lastModified = headerValue(head, "last-modified:");
            c.etag = headerValue(head, "etag:");
        }
        if (c.stage == Stage::Holding) {
            --m_holding;
            if (m_settling)
                ++m_early;
            else if (!m_marker.empty() && body.find(m_marker) != std::string_view::npos) {
                if (c.deliveredRound == m_round) {
                    ++m_errorKinds["the message given twice"];
                } else {
                    c.deliveredRound = m_round;
                    m_latencyNs[std::size_t(index)] = now - m_publishedNs;
                    ++m_delivered;
                    m_bodyBytes += body.size();
                }
            } else {
                ++m_errorKinds["an answer without the message"];
            }
        }
        c.stage = Stage::Idle;
        c.received.erase(0, frame.end);
        if (frame.closes) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
            close(c.fd);
            c.fd = -1;
            // The PC connects again and asks once its connect completes, keeping its cursor or
            // validators.
            open(index);
            return;
        }
        ask(index);
    }

    void onPublisher() {
        char buffer[4096];
        const ssize_t got = recv(m_publisher, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ++m_errorKinds["the publisher's connection closed"];
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_publisher, nullptr);
            close(m_publisher);
            m_publisher = -1;
            return;
        }
        m_publisherReceived.append(buffer, std::size_t(got));
        // Several answers may arrive in one read. The status and time kept are those of the last
        // complete one.
        while (const std::optional<AnswerFrame> frame = completeAnswer(m_publisherReceived)) {
            m_publishStatus = frame->status;
            m_publishAnsweredNs = monotonicNs();
            m_publisherReceived.erase(0, frame->end);
        }
    }

    const FanoutPlan& m_plan;
    std::vector<Connection> m_connections;
    std::vector<std::int64_t> m_latencyNs; // this round's, -1 when not delivered
    const int m_epoll;
    int m_next = 0;
    // PCs opened whose first request has not yet been sent and which have not been dropped.
    int m_connecting = 0;
    std::size_t m_holding = 0;
    std::size_t m_dropped = 0;
    std::size_t m_early = 0;
    bool m_settling = false;
    std::map<std::string, std::size_t> m_errorKinds;

    int m_round = 0;
    std::string m_marker;
    std::size_t m_delivered = 0;
    std::size_t m_bodyBytes = 0;
    int m_publisher = -1;
    std::string m_publisherReceived;
    std::int64_t m_publishedNs = 0;
    std::int64_t m_publishAnsweredNs = 0;
    int m_publishStatus = 0;
};

double serversCpuMs(const std::vector<int>& pids) {
    double sum = 0;
    // A negative reading adds nothing to the sum. The resident memory sum below is not clamped
    // this way.
    for (const int pid : pids)
        sum += std::max(0.0, cpuTimeMs(pid));
    return sum;
}

double serversFaults(const std::vector<int>& pids) {
    double sum = 0;
    for (const int pid : pids)
        sum += std::max(0.0, minorFaults(pid));
    return sum;
}

double serversRssMiB(const std::vector<int>& pids) {
    double sum = 0;
    for (const int pid : pids)
        sum += residentMemoryMiB(pid);
    return sum;
}

} // namespace

// Arming has 120 s. Each round waits until all PCs hold, then runs the settle time with every
// answer counted early, and records how many calls are held and the memory. After taking CPU and
// fault baselines it publishes and waits until the publish is answered and deliveries plus new
// drops cover the held calls. CPU is read right then; faults are read after the PCs hold again.
FanoutResult runFanout(const FanoutPlan& plan) {
    raiseDescriptorLimit();
    FanoutResult result;
    FanoutPcs pcs(plan);
    const std::int64_t start = monotonicNs();
    pcs.run(start + nanoseconds(120), [&] { return pcs.allStarted(); });
    result.armS = double(monotonicNs() - start) / 1e9;
    std::vector<std::int64_t> allUs, allFromAnswerUs;
    std::vector<std::vector<std::int64_t>> byPortUs(plan.otherPorts.size() + 1);
    for (int round = 1; round <= plan.rounds; ++round) {
        pcs.run(monotonicNs() + nanoseconds(plan.deadlineS), [&] { return pcs.allHolding(); });
        FanoutRound r;
        const std::size_t earlyBefore = pcs.early();
        pcs.settle(true);
        pcs.run(monotonicNs() + nanoseconds(plan.settleS), [] { return false; });
        pcs.settle(false);
        r.early = pcs.early() - earlyBefore;
        r.held = pcs.holding();
        r.rssMiB = serversRssMiB(plan.serverPids);
        const std::size_t droppedBefore = pcs.dropped();
        const double cpuBefore = serversCpuMs(plan.serverPids);
        const double faultsBefore = serversFaults(plan.serverPids);
        pcs.publish(round);
        pcs.run(pcs.publishedNs() + nanoseconds(plan.deadlineS), [&] {
            return pcs.publishStatus() != 0 &&
                   pcs.delivered() + (pcs.dropped() - droppedBefore) >= r.held;
        });
        r.serverCpuMs = serversCpuMs(plan.serverPids) - cpuBefore;
        // The new calls' first touches of memory count with the round that made them.
        pcs.run(monotonicNs() + nanoseconds(plan.deadlineS), [&] { return pcs.allHolding(); });
        r.serverFaults = serversFaults(plan.serverPids) - faultsBefore;
        r.delivered = pcs.delivered();
        // Held calls not delivered plus early answers, e.g. 10,000 held, 9,990 delivered and 2
        // early give 12. min keeps the subtraction from going below zero.
        r.errors = r.held - std::min(r.held, r.delivered) + r.early;
        r.publishMs = pcs.publishStatus() != 0
                          ? double(pcs.publishAnsweredNs() - pcs.publishedNs()) / 1e6
                          : -1;
        // A publish that got no answer has status 0, so it is counted here as "publish answered
        // 0".
        if (pcs.publishStatus() < 200 || pcs.publishStatus() > 299)
            ++result.errorKinds["publish answered " + std::to_string(pcs.publishStatus())];
        r.bodyBytes = pcs.bodyBytes();
        std::vector<std::int64_t> us, fromAnswerUs;
        const std::int64_t answerNs =
            pcs.publishStatus() != 0 ? pcs.publishAnsweredNs() - pcs.publishedNs() : 0;
        for (std::size_t i = 0; i < pcs.latencies().size(); ++i) {
            const std::int64_t ns = pcs.latencies()[i];
            if (ns < 0)
                continue;
            us.push_back(ns / 1000);
            // Measured from when the publish was answered and clamped at zero, so a PC served
            // before that answer counts 0.
            fromAnswerUs.push_back(std::max<std::int64_t>(0, ns - answerNs) / 1000);
            // turnOf maps the PC's index to the port it was given, the same way open() picked it.
            byPortUs[turnOf(i, plan.otherPorts)].push_back(ns / 1000);
        }
        allUs.insert(allUs.end(), us.begin(), us.end());
        allFromAnswerUs.insert(allFromAnswerUs.end(), fromAnswerUs.begin(), fromAnswerUs.end());
        r.latency = summarize(std::move(us));
        r.fromAnswer = summarize(std::move(fromAnswerUs));
        result.errors += r.errors;
        result.rounds.push_back(r);
    }
    result.all = summarize(std::move(allUs));
    result.allFromAnswer = summarize(std::move(allFromAnswerUs));
    for (std::vector<std::int64_t>& us : byPortUs)
        result.byPort.push_back(summarize(std::move(us)));
    // The PCs' error kinds are added once, after all rounds, to those already counted for the
    // publish answers.
    for (const auto& [kind, n] : pcs.errorKinds())
        result.errorKinds[kind] += n;
    return result;
}

} // namespace qelm::bench
