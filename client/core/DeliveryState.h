#pragma once

#include "platform/datetime/DateTime.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace qelm {

// How the client receives messages, and what it has been given: pure state, no network and
// no timers, so tests drive it by hand with times of their choosing.
//
// - Mode: push (one held wait always out) until the server answers that it has no held
//   waits; then the polling timer asks. A new server is tried with push again.
// - Retry: after a failed request the next wait goes out after 1 s, then 2, 4 ... at most
//   30 s while the failures go on; a success starts again at 1 s.
// - Catch-up: after a failure the next request asks from the newest record time given so
//   far, when that lies before the caller's lower bound, but never from more than an hour
//   back (the memory of shown messages reaches no further); a wait also sends the cursor of
//   the last answer, which covers every record since, whatever its time.
// - Memory: the keys (time and random number) of the records given in the last hour; a
//   record given again is not alerted again.
class DeliveryState {
public:
    enum class Mode { Push, Poll };

    static constexpr int kWaitSeconds = 30;
    // While the server is taken to be unreachable a wait is held this short, so that its
    // return shows at once even when no message comes.
    static constexpr int kConfirmingWaitSeconds = 1;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLongestRetryMs = 30000;
    // More records than this at once after an outage are shown as one summary alert.
    static constexpr int kSummaryAbove = 5;

    Mode mode() const { return m_mode; }
    // The server has no held waits (it answered 404): poll from now on.
    void waitsNotOffered() { m_mode = Mode::Poll; }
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
    // A request succeeded and gave `records` (and, for a wait, a new cursor) at `now`. Every
    // record is entered as given; keys older than an hour are forgotten.
    Delivery delivered(const QStringList& records, DateTimeValue now,
                       const std::optional<QString>& cursor = std::nullopt);

    // Whether `count` records to show at once are to be summarised.
    static bool summarise(int count, bool afterOutage) {
        return afterOutage && count > kSummaryAbove;
    }

    // The key of a record: its time and random number, as written.
    static QString keyOf(const QString& record);
    bool wasGiven(const QString& record) const { return m_given.contains(keyOf(record)); }
    qsizetype rememberedCount() const { return m_given.size(); }

private:
    void forgetBefore(DateTimeValue limit);

    Mode m_mode = Mode::Push;
    QString m_cursor;
    bool m_afterOutage = false;
    int m_failures = 0;
    std::optional<DateTimeValue> m_newestGiven;
    QHash<QString, DateTimeValue> m_given; // key -> when it was given
};

} // namespace qelm
