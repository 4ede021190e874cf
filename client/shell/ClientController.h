#pragma once

#include "client/core/ClientLogic.h"
#include "client/core/ConnectionStatus.h"
#include "client/core/DeliveryState.h"
#include "client/shell/ClientView.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

namespace qelm {

class RemoteThread;

// The client's delivery and connection logic, run by its hidden main window on the
// user-interface thread: start-up, the held wait for messages (push) or the poll where the
// server has no waits, the access check and the connection view, the alerts of new messages
// (each record once), the re-show of the last hour, the log maintenance and the end.
//
// No remote call runs on this thread: the connection test, access checks, polls and the
// re-show go to `calls` (the thread of SQLConnection1, which the windows' calls share), the
// held wait to `waits`, so that it never queues the others. Results come back through this
// thread's event loop. settled() tells that a result has been handled.
class ClientController final : public QObject {
    Q_OBJECT
public:
    ClientController(TClientLogic& logic, RemoteThread& calls, RemoteThread& waits,
                     ClientView& view, const Clock& clock = SystemClock::instance());

    // Start-up: settings, log lines and purge, then (in the background) the connection test,
    // the access check with its refusal alert and the first request for the last five
    // minutes' messages. Returns false when a step before the connection failed (reported
    // through the view) and start-up ended there.
    bool startUp();
    // One poll.
    void CheckMsg();
    // The polling timer's tick: a poll when the server has no held waits; nothing while a
    // wait is out.
    void timerTick();
    // The retry of a failed wait, when its delay has passed.
    void retryWait();
    // While polling because the server had no held waits: a wait is tried again once
    // DeliveryState::kPushRetryMs have passed (pushRetryTimer() calls this).
    void retryPush();
    // "再表示 [1時間]": the last hour's messages again, each for 10 s.
    void reShow();
    // The user has seen the alert of a record: the server is told (ackMessage), off this
    // thread. A record without a readable key is not acknowledged. An acknowledgement that
    // does not reach the server is sent again after the next request that does (at most
    // kMaxUnsentAcks are kept, the oldest go first).
    static constexpr qsizetype kMaxUnsentAcks = 100;
    void acknowledge(const QString& record);
    // The settings window pointed the client at a server: the wait goes there.
    void serverChanged();
    // The maintenance timer's tick: purge old log lines.
    void maintenance();
    // The end lines ("<Windows shutdown>" first when the desktop session ends); every call
    // in flight is cancelled and no other goes out.
    void end(bool sessionEnding);

    const DeliveryState& delivery() const { return m_delivery; }
    // The single-shot timer of the next wait after a failure (its interval is the delay).
    const QTimer& retryTimer() const { return m_retry; }
    // The single-shot timer of the next try of a held wait while polling.
    const QTimer& pushRetryTimer() const { return m_pushRetry; }
    bool waitOut() const { return m_waitOut; }
    bool pollOut() const { return m_pollOut; }
    // The records whose acknowledgement waits for the server.
    const QStringList& unsentAcks() const { return m_unsentAcks; }

    static constexpr int kDefaultDisplayTimeMs = 10000;
    static constexpr int kMaintenanceIntervalMs = 180000;

Q_SIGNALS:
    void settled();

private:
    struct Reach;
    struct PollResult;
    struct WaitResult;

    void connected(const Reach& reach);
    void startWait();
    void waitAnswered(const WaitResult& result, int generation);
    void pollAnswered(const PollResult& poll, const QString& localTime);
    // After a request reached the server while it was taken as unreachable or the PC as
    // refused: reopen SQLConnection1 and repeat the access check, then `next`.
    void confirmReached(std::function<void()> next);
    // The connection view after a request that reached the server (or not).
    void applyReach(const Reach& reach);
    void failurePath();
    // Presents an outcome of the connection rules and keeps its flags.
    void apply(const ConnectionStatus::Outcome& outcome);
    ConnectionStatus::Flags flags() const;
    ConnectionStatus::AlertFacts alertFacts(const PcIdentity& me) const;
    // Alerts for the records not given before.
    void showNew(const QStringList& records, const std::optional<QString>& cursor);
    // The records that pass the keyword filter, oldest first.
    QStringList passing(QStringList records) const;
    bool current(int generation) const { return !m_ended && generation == *m_generation; }

    TClientLogic& m_logic;
    RemoteThread& m_calls;
    RemoteThread& m_waits;
    ClientView& m_view;
    const Clock& m_clock;
    DeliveryState m_delivery;
    QStringList m_unsentAcks;
    // The server the last request reached, when the settings name several (the tooltip
    // names it); empty otherwise.
    QString m_serverInUse;
    QTimer m_retry;
    QTimer m_pushRetry;
    bool m_waitOut = false;
    bool m_pollOut = false;
    bool m_ended = false;
    // Raised by serverChanged(): answers of the server before are dropped. Shared with the
    // wait's job, which gives up when it starts after the change.
    const std::shared_ptr<std::atomic<int>> m_generation = std::make_shared<std::atomic<int>>(0);
};

} // namespace qelm
