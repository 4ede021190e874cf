#include "server/core/WaitRegistry.h"

#include "platform/errors/Errors.h"
#include "server/core/ServerLogging.h"

#include <utility>

namespace qelm {
namespace {

// Calls looked at and answered at a time by process().
constexpr std::size_t kSlice = 256;

} // namespace

WaitRegistry::SelectionKey WaitRegistry::SelectionKey::of(const WaitRequest& request) {
    const WaitCursor none;
    const WaitCursor& c = request.cursor ? *request.cursor : none;
    return {
        c.run, c.seq, c.time, request.cursor.has_value(), request.lastDateTime, request.groupName};
}

WaitRegistry::WaitRegistry(Source source)
    : m_source(std::move(source)) {
}

WaitRegistry::~WaitRegistry() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    answerAll();
}

void WaitRegistry::start() {
    const std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stopping)
        return;
    m_thread = std::thread([this] { run(); });
}

WaitSelection WaitRegistry::select(const WaitRequest& request) const {
    WaitSelection selection = m_source.select(request);
    selection.serial = WaitSelection::newSerial();
    return selection;
}

void WaitRegistry::hand(
    std::vector<std::tuple<Answer, Answer, const std::optional<WaitSelection>*>>& answers) {
    bool noted = false;
    for (const auto& [note, answer, selection] : answers) {
        if (note) {
            note(*selection);
            noted = true;
        }
    }
    if (noted && m_source.beforeHanding)
        m_source.beforeHanding();
    for (const auto& [note, answer, selection] : answers)
        answer(*selection);
}

void WaitRegistry::wait(WaitRequest request, std::chrono::milliseconds wait, Answer note,
                        Answer answer, SteadyClock::time_point now) {
    quint64 seen = 0;
    {
        const std::lock_guard lock(m_mutex);
        seen = m_arrivals;
    }
    const std::optional<WaitSelection> selection = select(request);
    if (!selection->records.isEmpty()) {
        std::vector<std::tuple<Answer, Answer, const std::optional<WaitSelection>*>> one;
        one.emplace_back(std::move(note), std::move(answer), &selection);
        hand(one);
        return;
    }
    // From here on the call is looked at by arrival: a record that arrives with an old time
    // (a sender whose clock is behind) is still given. It stands where the selection says a
    // held call stands, with the calls held before it where nothing came due in between.
    request.cursor = selection->held.value_or(selection->next);
    const SteadyClock::time_point deadline = now + wait;
    bool wake = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            if (m_arrivals != seen)
                m_dirty = true;
            if (!m_sleepUntil || deadline < *m_sleepUntil)
                m_reschedule = true;
            wake = m_dirty || m_reschedule;
            m_waiters.emplace(deadline,
                              Waiter{std::move(request), std::move(note), std::move(answer)});
            answer = nullptr;
        }
    }
    if (answer) {
        // Stopping: nothing more will come.
        std::vector<std::tuple<Answer, Answer, const std::optional<WaitSelection>*>> one;
        one.emplace_back(std::move(note), std::move(answer), &selection);
        hand(one);
        return;
    }
    if (wake)
        m_wake.notify_one();
}

void WaitRegistry::arrived() {
    {
        const std::lock_guard lock(m_mutex);
        ++m_arrivals;
        m_dirty = true;
    }
    m_wake.notify_one();
}

WaitRegistry::SteadyClock::time_point WaitRegistry::process(SteadyClock::time_point now) {
    // Which calls to look at: all of them when something arrived or came due, else those
    // whose time is up (the map is ordered by deadline).
    bool all = false;
    Waiters::iterator from;
    {
        const std::lock_guard lock(m_mutex);
        all = m_dirty || !m_dueKnown || (m_dueAt && *m_dueAt <= now);
        m_dirty = false;
        from = m_waiters.begin();
    }
    if (all) {
        std::optional<SteadyClock::time_point> due;
        try {
            if (const auto until = m_source.untilNextDue())
                due = now + *until;
        } catch (const std::exception& e) {
            // The store cannot be read now; the next arrival or deadline tries again.
            qCWarning(lcWait) << "next due record unknown, tried again later:" << reasonOf(e);
        }
        const std::lock_guard lock(m_mutex);
        m_dueAt = due;
        m_dueKnown = true;
    }

    // Calls that stand at the same place for the same group get the same selection: after a
    // record for everyone, thousands of calls share one cursor, so the store is read once.
    // The selections stay in their map until every answer is given.
    std::map<SelectionKey, std::optional<WaitSelection>> selections;
    std::vector<Waiters::iterator> look;
    std::vector<std::pair<Waiters::iterator, const std::optional<WaitSelection>*>> done;
    std::vector<std::tuple<Answer, Answer, const std::optional<WaitSelection>*>> answers;
    bool answeredAny = false;
    // The calls are taken a slice at a time, so that the first answers are on their way
    // while later calls are still looked at. Only this thread removes entries, so `from`
    // stays valid while new calls are entered; a waiter's request and answer are not touched
    // by anyone else.
    for (bool more = true; more;) {
        look.clear();
        {
            const std::lock_guard lock(m_mutex);
            for (; from != m_waiters.end() && look.size() < kSlice && (all || from->first <= now);
                 ++from)
                look.push_back(from);
            more = from != m_waiters.end() && (all || from->first <= now);
        }
        done.clear();
        for (const Waiters::iterator& it : look) {
            const WaitRequest& request = it->second.request;
            auto [known, added] = selections.try_emplace(SelectionKey::of(request));
            if (added) {
                try {
                    known->second = select(request);
                } catch (const std::exception& e) {
                    // Answered as failed (nullopt) when its time is up; else tried again later.
                    qCWarning(lcWait) << "waiting calls not served now:" << reasonOf(e);
                }
            }
            const std::optional<WaitSelection>& selection = known->second;
            if (!selection && it->first > now)
                continue;
            if (it->first <= now || (selection && !selection->records.isEmpty()))
                done.emplace_back(it, &selection);
        }
        answers.clear();
        {
            const std::lock_guard lock(m_mutex);
            for (const auto& [it, selection] : done) {
                answers.emplace_back(std::move(it->second.note), std::move(it->second.answer),
                                     selection);
                m_waiters.erase(it);
            }
        }
        answeredAny = answeredAny || !answers.empty();
        hand(answers);
    }
    if (answeredAny && m_source.afterRound)
        m_source.afterRound();

    const std::lock_guard lock(m_mutex);
    if (m_dirty)
        return now;
    SteadyClock::time_point next = SteadyClock::time_point::max();
    if (!m_waiters.empty())
        next = m_waiters.begin()->first;
    if (m_dueAt && *m_dueAt < next)
        next = *m_dueAt;
    return next;
}

void WaitRegistry::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_sleepUntil.reset();
        m_reschedule = false;
        lock.unlock();
        const SteadyClock::time_point next = process(SteadyClock::now());
        lock.lock();
        if (m_stopping || m_dirty || m_reschedule)
            continue;
        m_sleepUntil = next;
        const auto woken = [this] {
            return m_stopping || m_dirty || m_reschedule;
        };
        if (next == SteadyClock::time_point::max())
            m_wake.wait(lock, woken);
        else
            m_wake.wait_until(lock, next, woken);
    }
}

void WaitRegistry::answerAll() {
    Waiters waiters;
    {
        const std::lock_guard lock(m_mutex);
        waiters.swap(m_waiters);
    }
    std::vector<std::optional<WaitSelection>> selections;
    selections.reserve(waiters.size());
    std::vector<std::tuple<Answer, Answer, const std::optional<WaitSelection>*>> answers;
    for (auto& [deadline, waiter] : waiters) {
        std::optional<WaitSelection>& selection = selections.emplace_back();
        try {
            selection = select(waiter.request);
        } catch (const std::exception& e) {
            qCWarning(lcWait) << "a waiting call answered as failed:" << reasonOf(e);
        }
        answers.emplace_back(std::move(waiter.note), std::move(waiter.answer), &selection);
    }
    hand(answers);
    if (!answers.empty() && m_source.afterRound)
        m_source.afterRound();
}

std::vector<WaitRequest> WaitRegistry::waitingPcs() const {
    const std::lock_guard lock(m_mutex);
    std::vector<WaitRequest> out;
    out.reserve(m_waiters.size());
    for (const auto& [deadline, waiter] : m_waiters)
        out.push_back(waiter.request);
    return out;
}

std::size_t WaitRegistry::size() const {
    const std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

} // namespace qelm
