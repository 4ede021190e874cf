#pragma once

#include "platform/datetime/DateTime.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace qelm {

// How the client receives messages, and what it has been given: pure state, no network and
// no timers, so tests drive it by hand with times of their choosing.
//
// - Mode: push (one held wait always out) until the server answers that it has no held
//   waits; then the polling timer asks. Push is tried again after each reconnect (the first
//   request that succeeds after a failure), kPushRetryMs after the server said no, and for
//   another server.
// - Retry: after a failed request the next wait goes out after 1 s, then 2, 4 ... at most
//   30 s while the failures go on; a success starts again. A request that fails right after
//   one that succeeded (a held wait cut because its server died or a proxy closed it; the
//   server answered a moment ago) is tried again after a quarter second first: one quick
//   try per outage, which with several servers goes to the next one.
// - Catch-up: after a failure the next request asks from the newest record time given so
//   far, when that lies before the caller's lower bound, reaching back at most kCatchUpDays
//   (beyond what a server's data file keeps by default); a wait also sends the cursor of the
//   last answer, which covers every record since, whatever its time.
// - Memory: every record given, by its whole line (two different records with the same time
//   and random number are two records), for as long as a catch-up can give it back: records
//   dated more than kCatchUpDays ago are forgotten, and at most kMaxRemembered are kept (the
//   oldest by record time go first). A record given again is not alerted again.
// - Bounds: of one answer, the newest kMaxRecordsLooked records (by record time) are looked
//   at; the older rest stays in the history only.
class DeliveryState {
public:
    enum class Mode { Push, Poll };

    static constexpr int kWaitSeconds = 30;
    // While the server is taken to be unreachable a wait is held this short, so that its
    // return shows at once even when no message comes.
    static constexpr int kConfirmingWaitSeconds = 1;
    static constexpr int kQuickRetryMs = 250;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLongestRetryMs = 30000;
    // More records than this at once after an outage are shown as one summary alert; more
    // than kFloodAbove at any time (more than the alert queue holds).
    static constexpr int kSummaryAbove = 5;
    static constexpr int kFloodAbove = 100;
    static constexpr int kCatchUpDays = 7;
    static constexpr int kPushRetryMs = 10 * 60 * 1000;
    static constexpr qsizetype kMaxRecordsLooked = 1000;
    static constexpr qsizetype kMaxRemembered = 20000;

    Mode mode() const { return m_mode; }
    // The server has no held waits (it answered 404) at `now`: poll from now on, until push
    // is tried again.
    void waitsNotOffered(DateTimeValue now);
    // Polling, and kPushRetryMs have passed since the server last said it had no waits.
    bool pushDue(DateTimeValue now) const;
    // Ask with a held wait again (the answer tells whether the server has them now).
    void tryPush() { m_mode = Mode::Push; }
    // Another server (or port): push is tried again, without a cursor.
    void serverChanged();

    const QString& cursor() const { return m_cursor; }
    // The lower time bound of the next request, given the caller's (lastDateTime).
    DateTimeValue since(DateTimeValue lowerBound, DateTimeValue now) const;
    // A request failed since the last success.
    bool afterOutage() const { return m_afterOutage; }

    // A request failed; the time to wait before the next wait, in milliseconds.
    int requestFailed();
    int failures() const { return m_failures; }

    struct Delivery {
        QStringList fresh; // the records not given before, in the order given
        bool afterOutage = false;
    };
    // A request succeeded and gave `records` (and, for a wait, a new cursor) at `now`. The
    // records looked at are entered as given. A poll that succeeds after a failure turns
    // push on again (mode() tells).
    Delivery delivered(const QStringList& records, DateTimeValue now,
                       const std::optional<QString>& cursor = std::nullopt);

    // Whether `count` records to show at once are to be summarised.
    static bool summarise(int count, bool afterOutage) {
        return (afterOutage && count > kSummaryAbove) || count > kFloodAbove;
    }

    bool wasGiven(const QString& record) const { return m_given.contains(fingerprint(record)); }
    qsizetype rememberedCount() const { return m_given.size(); }

private:
    // What the memory keeps of a record: a digest of its whole line.
    static QByteArray fingerprint(const QString& record);
    void forgetBefore(DateTimeValue limit);
    void forgetOldestBeyondBound();

    Mode m_mode = Mode::Push;
    std::optional<DateTimeValue> m_waitsRefusedAt;
    QString m_cursor;
    bool m_afterOutage = false;
    int m_failures = 0;
    int m_backoffs = 0;     // of the failures, those after which the pause doubled
    bool m_reached = false; // a request has succeeded
    std::optional<DateTimeValue> m_newestGiven;
    struct Given {
        DateTimeValue time; // the record's
        quint64 order;      // of being given
    };
    QHash<QByteArray, Given> m_given; // by fingerprint
    quint64 m_givenCount = 0;
};

} // namespace qelm
