/*
 * Runs one thread per simulated PC, each keeping a waitMessage call open at one port; the first
 * line of each answer becomes that PC's next cursor and the remaining lines are records, counted
 * per PC by randam along with the time each randam first arrived. All per-PC state, the failure
 * count and the last failure text sit behind one mutex. A thread notifies the shared condition
 * variable after each successful answer, and the wait methods block on it with a predicate. The
 * read methods take the same lock to get a consistent snapshot.
 */
#include "tests/cluster/WaitingPcs.h"

#include "common/RecordCodec.h"
#include "platform/datetime/DateTime.h"
#include "tests/support/ServerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qelm::test {

// m_pcs is sized here, before any thread starts, and is never resized, so each thread's reference
// to its own Pc stays valid.
WaitingPcs::WaitingPcs(quint16 port, int count, int waitSeconds)
    : m_port(port)
    , m_waitSeconds(waitSeconds)
    , m_pcs(std::size_t(count)) {
    for (int i = 0; i < count; ++i)
        m_threads.emplace_back([this, i](std::stop_token stop) { run(stop, i); });
}

// Stop is requested on every thread before any is joined, so they all wind down together; clearing
// joins each one, which returns only once that thread's call in flight comes back.
WaitingPcs::~WaitingPcs() {
    for (std::jthread& t : m_threads)
        t.request_stop();
    m_changed.notify_all();
    m_threads.clear();
}

void WaitingPcs::run(std::stop_token stop, int index) {
    // Index 0 gives "0001", so MAC "02-00-00-00-00-01" and host "SIM0001"; index 11 gives "0012"
    // and "02-00-00-00-00-12".
    const QString number = QString::number(index + 1).rightJustified(4, u'0');
    const QString mac = QStringLiteral("02-00-00-00-%1-%2").arg(number.left(2), number.mid(2));
    const QString host = QStringLiteral("SIM") + number;
    // Records from now on: the database is new, every record comes later.
    const DateTimeValue since = SystemClock::instance().nowValue() - datetime::seconds(60);
    // Empty on the first call; after a failure it keeps the last good cursor, so the next call
    // resumes from there.
    QString cursor;
    while (!stop.stop_requested()) {
        const QJsonArray parameters{
            since, QStringLiteral("グループＡ"), mac,    QStringLiteral("10.0.0.1"),
            host,  QStringLiteral("sim"),        cursor, m_waitSeconds};
        const HttpReply reply = httpExchange(m_port, callRequest("waitMessage", parameters, true));
        // A body that is not JSON, or has no string result, yields an empty list and takes the
        // failure branch below.
        const QStringList lines =
            QJsonDocument::fromJson(reply.body)[QStringLiteral("result")][0].toString().split(
                QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        std::unique_lock lock(m_mutex);
        if (reply.status != 200 || lines.isEmpty() || !lines[0].startsWith(u"cursor=")) {
            ++m_failed;
            m_lastFailure = std::to_string(reply.status) + " " + reply.body.toStdString();
            // As a client does: a moment before the next call, not a loop at full speed.
            m_changed.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
            continue;
        }
        Pc& pc = m_pcs[std::size_t(index)];
        // mid(7) drops the seven characters of "cursor=".
        cursor = pc.cursor = lines[0].mid(7);
        pc.answered = true;
        const auto now = std::chrono::steady_clock::now();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const int randam = csvValue(lines[i], field::Randam).toInt();
            // Every delivery is counted, so repeats() sees duplicates, but only the first arrival
            // is timed; all records in one answer share the same time.
            if (++pc.given[randam] == 1)
                pc.firstGiven[randam] = now;
        }
        m_changed.notify_all();
    }
}

// An empty expected set counts as complete.
bool WaitingPcs::hasAll(const Pc& pc, const std::set<int>& expected) const {
    for (const int randam : expected)
        if (!pc.given.contains(randam))
            return false;
    return true;
}

bool WaitingPcs::waitForCursors(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::all_of(m_pcs.begin(), m_pcs.end(), [](const Pc& pc) { return pc.answered; });
    });
}

// The predicate is checked again after each successful answer by any PC.
bool WaitingPcs::waitUntilAllHave(const std::set<int>& expected,
                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::all_of(m_pcs.begin(), m_pcs.end(),
                           [&](const Pc& pc) { return hasAll(pc, expected); });
    });
}

// Ordered by PC index, then by ascending randam.
std::vector<std::string> WaitingPcs::repeats() const {
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m_pcs.size(); ++i)
        for (const auto& [randam, times] : m_pcs[i].given)
            if (times > 1)
                out.push_back("pc " + std::to_string(i) + ": randam " + std::to_string(randam) +
                              " given " + std::to_string(times) + " times");
    return out;
}

// One count per PC, in index order; all zeros means nothing is missing.
std::vector<int> WaitingPcs::missing(const std::set<int>& expected) const {
    const std::lock_guard lock(m_mutex);
    std::vector<int> out;
    for (const Pc& pc : m_pcs)
        out.push_back(int(std::count_if(expected.begin(), expected.end(),
                                        [&](int randam) { return !pc.given.contains(randam); })));
    return out;
}

// Takes the latest first-arrival time over every PC and randam: if PC0 first got 5 at t=2 and PC1
// at t=3, the result is t=3. An empty set gives the default time point, not nullopt.
std::optional<std::chrono::steady_clock::time_point>
WaitingPcs::allHadAt(const std::set<int>& expected) const {
    const std::lock_guard lock(m_mutex);
    std::chrono::steady_clock::time_point last{};
    for (const Pc& pc : m_pcs)
        for (const int randam : expected) {
            const auto it = pc.firstGiven.find(randam);
            if (it == pc.firstGiven.end())
                return std::nullopt;
            last = std::max(last, it->second);
        }
    return last;
}

int WaitingPcs::failedCalls() const {
    const std::lock_guard lock(m_mutex);
    return m_failed;
}

std::string WaitingPcs::lastFailure() const {
    const std::lock_guard lock(m_mutex);
    return m_lastFailure;
}

} // namespace qelm::test
