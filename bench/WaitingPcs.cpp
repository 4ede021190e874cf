#include "bench/WaitingPcs.h"

#include "bench/Poster.h"

#include <cerrno>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm::bench {
namespace {

// PCs connecting or making their first call at one time: enough to start 10,000 in a few
// seconds without overrunning the server's listen backlog.
constexpr int kStartingAtOnce = 256;
// A connection or a first call not answered in this time fails; a held call gets this much
// on top of its wait.
constexpr std::int64_t kCallTimeoutNs = 10'000'000'000;

} // namespace

WaitingPcs::WaitingPcs(const WaitPlan& plan, int records)
    : m_plan(plan)
    , m_records(records)
    , m_pcs(std::size_t(plan.pcs))
    , m_givenNs(std::size_t(plan.pcs) * std::size_t(records), -1)
    , m_givenCount(std::size_t(records), 0)
    , m_epoll(epoll_create1(EPOLL_CLOEXEC)) {
    if (m_epoll < 0)
        throw std::runtime_error("epoll_create1 failed");
}

WaitingPcs::~WaitingPcs() {
    for (const Pc& pc : m_pcs) {
        if (pc.fd >= 0)
            close(pc.fd);
    }
    close(m_epoll);
}

void WaitingPcs::startDue(std::int64_t now) {
    while (m_starting < kStartingAtOnce && m_next < m_plan.pcs) {
        ++m_starting;
        connectPc(m_next++);
    }
    std::erase_if(m_resting, [&](int index) {
        if (m_pcs[std::size_t(index)].sentNs > now)
            return false;
        ++m_rejoins;
        connectPc(index);
        return true;
    });
}

bool WaitingPcs::allGiven(int first, int count) const {
    for (int r = first; r < first + count; ++r) {
        if (givenCount(r) + m_dropped < std::size_t(m_plan.pcs))
            return false;
    }
    return true;
}

void WaitingPcs::fail(int index, const std::string& kind) {
    Pc& pc = m_pcs[std::size_t(index)];
    ++m_failures;
    ++m_errorKinds[kind + callAge(pc)];
    closePc(pc);
    if (!pc.started) {
        pc.started = true;
        --m_starting;
    }
    if (m_plan.rejoinS >= 0 && pc.hasCursor) {
        // It calls again with its cursor, which tells the server what it missed meanwhile.
        pc.stage = Stage::Resting;
        pc.sentNs = monotonicNs() + nanoseconds(m_plan.rejoinS);
        m_resting.push_back(index);
        return;
    }
    // m_givenCount counts the PCs still served.
    for (int r = 0; r < m_records; ++r) {
        if (givenNs(index, r) >= 0)
            --m_givenCount[std::size_t(r)];
    }
    pc.stage = Stage::Dropped;
    ++m_dropped;
}

// How long the PC's call had been under way, coarsely, for the error kinds: a server that
// drops calls at one age shows it.
std::string WaitingPcs::callAge(const Pc& pc) {
    if (pc.stage != Stage::Asking && pc.stage != Stage::Holding)
        return {};
    const double s = double(monotonicNs() - pc.sentNs) / 1e9;
    return s < 1    ? " (call under 1 s old)"
           : s < 10 ? " (call 1 to 10 s old)"
                    : " (call 10 s old or more)";
}

void WaitingPcs::closePc(Pc& pc) {
    if (pc.stage == Stage::Holding)
        --m_holding;
    if (pc.fd >= 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, pc.fd, nullptr);
        close(pc.fd);
        pc.fd = -1;
    }
}

void WaitingPcs::connectPc(int index) {
    Pc& pc = m_pcs[std::size_t(index)];
    pc.stage = Stage::Connecting;
    pc.received.clear();
    pc.sentNs = monotonicNs();
    std::string error;
    pc.fd = startConnect(m_epoll, std::uint32_t(index), m_plan.port, 0, error);
    if (pc.fd < 0)
        fail(index, error);
}

// Sends the PC's next call: the first one without a cursor, then held ones with it.
void WaitingPcs::sendCall(int index) {
    Pc& pc = m_pcs[std::size_t(index)];
    const std::string body = "{\"_parameters\":[" + pollParameters(m_plan.since, index) + ",\"" +
                             pc.cursor + "\"," + std::to_string(m_plan.waitSeconds) + "]}";
    const std::string request = callRequest(m_plan.port, "waitMessage", body);
    if (send(pc.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        fail(index, "send");
        return;
    }
    pc.sentNs = monotonicNs();
    if (!pc.hasCursor) {
        pc.stage = Stage::Asking;
        return;
    }
    pc.stage = Stage::Holding;
    ++m_holding;
    if (!pc.started) {
        pc.started = true;
        --m_starting;
    }
}

void WaitingPcs::onEvent(int index) {
    Pc& pc = m_pcs[std::size_t(index)];
    if (pc.stage == Stage::Dropped || pc.stage == Stage::Resting)
        return;
    if (pc.stage == Stage::Connecting) {
        std::string error;
        if (finishConnect(m_epoll, pc.fd, std::uint32_t(index), error))
            sendCall(index);
        else
            fail(index, error);
        return;
    }
    char buffer[16384];
    bool closed = false;
    // A short read took all there was: the next is left to the (level-triggered) poll rather
    // than asked for and refused, which halves this side's receive calls.
    for (;;) {
        const ssize_t got = recv(pc.fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            pc.received.append(buffer, std::size_t(got));
            if (std::size_t(got) == sizeof buffer)
                continue;
            break;
        }
        closed = got == 0 || (errno != EAGAIN && errno != EINTR);
        break;
    }
    const std::int64_t now = monotonicNs();
    while (pc.stage == Stage::Asking || pc.stage == Stage::Holding) {
        const std::optional<AnswerFrame> frame = completeAnswer(pc.received);
        if (!frame)
            break;
        onAnswer(index, *frame, now);
    }
    if (closed && (pc.stage == Stage::Asking || pc.stage == Stage::Holding))
        fail(index, "closed before the answer");
}

void WaitingPcs::onAnswer(int index, const AnswerFrame& frame, std::int64_t now) {
    Pc& pc = m_pcs[std::size_t(index)];
    if (frame.status != 200) {
        fail(index, "status " + std::to_string(frame.status));
        return;
    }
    const std::string_view body =
        std::string_view(pc.received).substr(frame.bodyAt, frame.end - frame.bodyAt);
    std::optional<std::string> cursor = answerCursor(body);
    if (!cursor) {
        fail(index, "answer without a cursor");
        return;
    }
    if (pc.stage == Stage::Holding) {
        --m_holding;
        ++m_heldAnswers;
        for (const int record : postedNumbers(body)) {
            if (record < 0 || record >= m_records)
                continue;
            std::int64_t& given =
                m_givenNs[std::size_t(index) * std::size_t(m_records) + std::size_t(record)];
            if (given >= 0) {
                ++m_failures;
                ++m_errorKinds["record given twice"];
                continue;
            }
            given = now;
            ++m_givenCount[std::size_t(record)];
        }
    }
    pc.stage = Stage::Answered;
    pc.cursor = std::move(*cursor);
    pc.hasCursor = true;
    pc.received.erase(0, frame.end);
    if (frame.closes) {
        // The server ends the connection: the PC holds its next call on a new one.
        closePc(pc);
        connectPc(index);
        return;
    }
    sendCall(index);
}

void WaitingPcs::failLateCalls() {
    const std::int64_t now = monotonicNs();
    m_lastTimeoutScan = now;
    const std::int64_t held = nanoseconds(m_plan.waitSeconds) + kCallTimeoutNs;
    for (int i = 0; i < m_plan.pcs; ++i) {
        const Pc& pc = m_pcs[std::size_t(i)];
        if (i >= m_next || pc.stage == Stage::Dropped || pc.stage == Stage::Resting)
            continue;
        if (now - pc.sentNs > (pc.stage == Stage::Holding ? held : kCallTimeoutNs))
            fail(i, "no answer in time");
    }
}

} // namespace qelm::bench
