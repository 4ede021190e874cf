#pragma once

#include "platform/datetime/DateTime.h"
#include "server/core/WaitCursor.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

namespace qelm {

// One waiting call: who waits, for which group, and from where in the store.
struct WaitRequest {
    DateTimeValue lastDateTime = 0;
    QString groupName, macAddr, ipAddr, hostName, sender;
    std::optional<WaitCursor> cursor;
};

// The calls held until a record arrives for them or their time is up. A held call costs a
// map entry, not a thread: one service thread sleeps until the next deadline (a call's end,
// or the time of the next future-dated record) or until the store reports new records, then
// answers every call that has something, and the calls whose time is up.
//
// wait(), arrived() and waitingPcs() may be called from any thread. process() is the service
// thread's step; tests that drive time by hand call it themselves and never start().
// Answers run on the thread that calls wait() (when there is something at once) or on the
// service thread, never under the registry's lock.
class WaitRegistry {
public:
    using SteadyClock = std::chrono::steady_clock;
    // nullopt when the store could not be read. Calls that stand at the same place are
    // answered with the same selection, one after another on one thread.
    using Answer = std::function<void(const std::optional<WaitSelection>&)>;

    // How the registry reads the store, with the server clock.
    struct Source {
        std::function<WaitSelection(const WaitRequest&)> select;
        // How long until the next future-dated record is due; nullopt when there is none.
        std::function<std::optional<std::chrono::milliseconds>()> untilNextDue;
        // Runs after the notes of a slice of answers and before they are handed over (to
        // write what the notes kept), and once after a round that answered any call.
        std::function<void()> beforeHanding = {};
        std::function<void()> afterRound = {};
    };

    explicit WaitRegistry(Source source);
    // Stops the service thread and answers every waiting call with what it has.
    ~WaitRegistry();
    WaitRegistry(const WaitRegistry&) = delete;
    WaitRegistry& operator=(const WaitRegistry&) = delete;

    // Starts the service thread (once; later calls do nothing).
    void start();

    // Answers at once when the store has records for the call; else holds it for `wait`.
    // A store that cannot be read throws here, before the call is held.
    void wait(WaitRequest request, std::chrono::milliseconds wait, Answer answer,
              SteadyClock::time_point now = SteadyClock::now()) {
        this->wait(std::move(request), wait, nullptr, std::move(answer), now);
    }
    // The same, with a note taken of each answer before it is handed over: the notes of a
    // slice of answers run first, then Source::beforeHanding, then the answers.
    void wait(WaitRequest request, std::chrono::milliseconds wait, Answer note, Answer answer,
              SteadyClock::time_point now = SteadyClock::now());
    // New records reached the store: every waiting call is looked at again.
    void arrived();
    // One step: answers the calls that have records (when something arrived or came due)
    // and those whose time is up. Returns when the next step is due.
    SteadyClock::time_point process(SteadyClock::time_point now);

    // The callers waiting now, for the register of active PCs.
    std::vector<WaitRequest> waitingPcs() const;
    std::size_t size() const;

private:
    struct Waiter {
        WaitRequest request;
        Answer note;
        Answer answer;
    };
    // The store's selection for `request`, with a serial of its own.
    WaitSelection select(const WaitRequest& request) const;
    // Notes, then beforeHanding, then the answers.
    void
    hand(std::vector<std::tuple<Answer, Answer, const std::optional<WaitSelection>*>>& answers);
    using Waiters = std::multimap<SteadyClock::time_point, Waiter>;
    // What a selection depends on besides the store and the clock.
    struct SelectionKey {
        QString run;
        quint64 seq;
        DateTimeValue time;
        bool byCursor;
        DateTimeValue lastDateTime;
        QString groupName;

        static SelectionKey of(const WaitRequest& request);
        bool operator<(const SelectionKey& o) const {
            return std::tie(run, seq, time, byCursor, lastDateTime, groupName) <
                   std::tie(o.run, o.seq, o.time, o.byCursor, o.lastDateTime, o.groupName);
        }
    };

    void run();
    void answerAll();

    const Source m_source;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Waiters m_waiters;
    // Counts reports of new records, so that a call that was looked at before a report and
    // entered after it is looked at again.
    quint64 m_arrivals = 0;
    bool m_dirty = false;
    // When the next future-dated record is due, once asked.
    std::optional<SteadyClock::time_point> m_dueAt;
    bool m_dueKnown = false;
    // The time the service thread sleeps until, and whether a call entered since ends sooner.
    std::optional<SteadyClock::time_point> m_sleepUntil;
    bool m_reschedule = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace qelm
