#include "client/shell/ClientController.h"

#include "client/core/ClientLogging.h"
#include "client/core/RemoteThread.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"

#include <algorithm>
#include <utility>

namespace qelm {
// What a request found out about the server: whether SQLConnection1 is open after it, and
// the access check's answer when one was made (nullopt inside: the check failed).
struct ClientController::Reach {
    bool connected = false;
    std::optional<std::optional<qint32>> accessCheck;
    QString server = {}; // ServerConnection::shownServer() after the request
};

struct ClientController::PollResult {
    std::optional<QString> serverTime;
    std::optional<QStringList> records;
    Reach reach;
};

struct ClientController::WaitResult {
    WaitAnswer answer;
    std::optional<QString> serverTime; // read before the wait went out
    QString server = {};               // ServerConnection::shownServer() after the wait
};

ClientController::ClientController(TClientLogic& logic, RemoteThread& calls, RemoteThread& waits,
                                   ClientView& view, const Clock& clock)
    : m_logic(logic)
    , m_calls(calls)
    , m_waits(waits)
    , m_view(view)
    , m_clock(clock) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ClientController::retryWait);
    m_pushRetry.setSingleShot(true);
    connect(&m_pushRetry, &QTimer::timeout, this, &ClientController::retryPush);
}

bool ClientController::startUp() {
    m_logic.iniFileRead();
    m_logic.removeStrayTemporaries();
    m_logic.ensurePcKey();
    m_logic.lastDateTime = m_clock.nowValue() - datetime::seconds(5 * 60);
    m_logic.networkError = true;
    try {
        m_logic.unyolog2(QStringLiteral("<QelmClient start>"));
        m_logic.backup();
        m_logic.unyolog2(QStringLiteral("Log delete"));
    } catch (const std::exception& e) {
        m_view.reportError(reasonOf(e));
        return false;
    }

    // Both connections speak as the settings say from their first call on: jobs run in
    // the order posted.
    for (RemoteThread* thread : {&m_calls, &m_waits}) {
        thread->post(
            this,
            [security = m_logic.connectionSecurity()](RemoteCalls& r) {
                r.connection().setSecurity(security);
                return true;
            },
            [](bool) {});
    }
    const PcIdentity me = m_logic.identity();
    m_calls.post(
        this,
        [host = m_logic.cc_HostName, port = m_logic.cc_Port, me](RemoteCalls& r) {
            Reach reach;
            reach.connected = r.reconnect(host, port, true);
            if (reach.connected)
                reach.accessCheck = r.pcCheck(me.hostName, me.macAddr, me.ipAddr);
            reach.server = r.connection().shownServer();
            return reach;
        },
        [this](const Reach& reach) { connected(reach); });
    return true;
}

void ClientController::connected(const Reach& reach) {
    if (m_ended)
        return;
    m_serverInUse = reach.server;
    std::optional<qint32> code;
    const PcIdentity me = m_logic.identity();
    if (reach.connected) {
        m_logic.unyolog2(
            QStringLiteral("connection OK [%1/%2]").arg(m_logic.cc_HostName).arg(m_logic.cc_Port));
        m_logic.cc_LastHostName = m_logic.cc_HostName;
        m_logic.cc_LastPort = m_logic.cc_Port;
        code = m_logic.notePcCheck(me, reach.accessCheck.value_or(std::nullopt));
    }
    // Unreachable: no alert, no log line; the first request that reaches the server runs the
    // access check again.
    apply(ConnectionStatus::started(code, alertFacts(me)));
    m_view.startConnectionKnown(reach.connected);
    // The first request asks for the last five minutes' messages.
    startWait();
    Q_EMIT settled();
}

ConnectionStatus::AlertFacts ClientController::alertFacts(const PcIdentity& me) const {
    return {me.hostName, me.macAddr, datetime::format(m_clock.nowValue()), m_logic.cc_HostName,
            m_logic.cc_Port};
}

void ClientController::apply(const ConnectionStatus::Outcome& outcome) {
    m_logic.networkError = outcome.flags.networkError;
    m_logic.ClientStatus = outcome.flags.clientStatus;
    if (outcome.alert)
        m_view.showNotice(*outcome.alert);
    if (outcome.trayPicture)
        m_view.setTrayIcon(*outcome.trayPicture);
    m_view.setMessageEntriesEnabled(outcome.entriesEnabled);
    m_view.setToolTip(m_serverInUse.isEmpty()
                          ? outcome.toolTip
                          : ConnectionStatus::toolTip(outcome.flags, m_serverInUse));
    if (outcome.closeConnection) {
        m_calls.post(
            this,
            [](RemoteCalls& r) {
                r.connection().close();
                return true;
            },
            [](bool) {});
    }
    if (outcome.flushAcks && !m_unsentAcks.isEmpty()) {
        for (const QString& record : std::exchange(m_unsentAcks, {}))
            acknowledge(record);
    }
}

ConnectionStatus::Flags ClientController::flags() const {
    return {m_logic.networkError, m_logic.ClientStatus};
}

void ClientController::timerTick() {
    if (m_delivery.mode() == DeliveryState::Mode::Poll)
        CheckMsg();
}

void ClientController::retryWait() {
    startWait();
}

void ClientController::retryPush() {
    if (m_ended || m_delivery.mode() != DeliveryState::Mode::Poll)
        return;
    if (!m_delivery.pushDue(m_clock.nowValue())) {
        m_pushRetry.start(DeliveryState::kPushRetryMs);
        return;
    }
    qCInfo(lcClientDelivery) << "trying a held wait again";
    m_delivery.tryPush();
    startWait();
}

void ClientController::startWait() {
    if (m_ended || m_waitOut || m_delivery.mode() != DeliveryState::Mode::Push)
        return;
    m_retry.stop();
    m_waitOut = true;
    const int generation = *m_generation;
    m_waits.post(
        this,
        [host = m_logic.cc_HostName, port = m_logic.cc_Port, group = m_logic.cc_GroupName,
         sender = m_logic.cc_sender, me = m_logic.identity(), cursor = m_delivery.cursor(),
         since = m_delivery.since(m_logic.lastDateTime, m_clock.nowValue()), generation,
         now = m_generation, shown = m_serverInUse,
         waitSeconds = m_logic.networkError ? DeliveryState::kConfirmingWaitSeconds
                                            : DeliveryState::kWaitSeconds](RemoteCalls& r) {
            WaitResult result;
            // A wait for the server before, not yet started when it was given up.
            if (generation != *now)
                return result;
            ServerConnection& connection = r.connection();
            if (connection.hostName() != host || connection.port() != port)
                r.reconnect(host, port, false);
            if (!connection.open())
                return result;
            result.serverTime = r.serverTime();
            // Its server did not answer and the connection moved on: the next one is asked.
            if (!result.serverTime && !connection.connected() && connection.open())
                result.serverTime = r.serverTime();
            result.server = connection.shownServer();
            // A wait on another server than the one shown comes back at once, so that the
            // client tells which server it uses now.
            const qint32 seconds =
                result.server != shown ? DeliveryState::kConfirmingWaitSeconds : waitSeconds;
            result.answer = r.waitMessage(since, group, me, sender, cursor, seconds);
            result.server = connection.shownServer();
            if (result.answer.outcome == WaitAnswer::Outcome::Failed)
                connection.close();
            return result;
        },
        [this, generation](const WaitResult& result) { waitAnswered(result, generation); });
}

void ClientController::waitAnswered(const WaitResult& result, int generation) {
    m_waitOut = false;
    if (m_ended)
        return;
    if (generation != *m_generation) {
        startWait(); // the answer of the server before; ask the new one
        return;
    }
    switch (result.answer.outcome) {
    case WaitAnswer::Outcome::NotOffered:
        qCInfo(lcClientDelivery) << "the server has no held waits: polling";
        m_delivery.waitsNotOffered(m_clock.nowValue());
        m_pushRetry.start(DeliveryState::kPushRetryMs);
        CheckMsg();
        break;
    case WaitAnswer::Outcome::Failed: {
        failurePath();
        const int delay = m_delivery.requestFailed();
        qCInfo(lcClientDelivery) << "wait failed; next in" << delay << "ms";
        m_retry.start(delay);
        break;
    }
    case WaitAnswer::Outcome::Given: {
        m_serverInUse = result.server;
        const auto deliver = [this, result] {
            if (const auto time =
                    result.serverTime ? datetime::tryParse(*result.serverTime) : std::nullopt)
                m_logic.lastDateTime = *time - datetime::seconds(1);
            showNew(result.answer.records, result.answer.cursor);
            startWait();
        };
        if (m_logic.networkError || !m_logic.ClientStatus) {
            confirmReached(deliver);
        } else {
            applyReach({true, std::nullopt});
            deliver();
        }
        break;
    }
    }
    Q_EMIT settled();
}

void ClientController::confirmReached(std::function<void()> next) {
    const int generation = *m_generation;
    m_calls.post(
        this,
        [check = !m_logic.ClientStatus, me = m_logic.identity()](RemoteCalls& r) {
            Reach reach;
            reach.connected = r.connection().open();
            if (reach.connected && check)
                reach.accessCheck = r.pcCheck(me.hostName, me.macAddr, me.ipAddr);
            reach.server = r.connection().shownServer();
            return reach;
        },
        [this, generation, next](const Reach& reach) {
            if (!current(generation))
                return;
            applyReach(reach);
            next();
            Q_EMIT settled();
        });
}

void ClientController::CheckMsg() {
    if (m_ended || m_pollOut)
        return;
    m_pollOut = true;
    const int generation = *m_generation;
    const QString localTime = datetime::format(m_clock.nowValue());
    m_calls.post(
        this,
        [check = !m_logic.ClientStatus, me = m_logic.identity(), group = m_logic.cc_GroupName,
         sender = m_logic.cc_sender,
         since = m_delivery.since(m_logic.lastDateTime, m_clock.nowValue())](RemoteCalls& r) {
            PollResult poll;
            poll.serverTime = r.serverTime();
            poll.records = r.checkMessage(since, group, me, sender);
            // Reached: the request succeeded on an open connection.
            poll.reach.connected = poll.records && r.connection().connected();
            if (poll.reach.connected && check)
                poll.reach.accessCheck = r.pcCheck(me.hostName, me.macAddr, me.ipAddr);
            poll.reach.server = r.connection().shownServer();
            return poll;
        },
        [this, generation, localTime](const PollResult& poll) {
            if (generation != *m_generation)
                return; // the server before; serverChanged() let the next poll go out
            m_pollOut = false;
            pollAnswered(poll, localTime);
        });
}

void ClientController::pollAnswered(const PollResult& poll, const QString& localTime) {
    if (m_ended)
        return;
    applyReach(poll.reach);
    // The server clock, or the local one when it could not be read.
    const auto serverTime = datetime::tryParse(poll.serverTime.value_or(localTime));
    if (!serverTime || !poll.records) {
        // lastDateTime stays: the next poll that succeeds asks for what was missed.
        failurePath();
        m_delivery.requestFailed();
    } else {
        m_logic.lastDateTime = *serverTime - datetime::seconds(1);
        const bool polling = m_delivery.mode() == DeliveryState::Mode::Poll;
        showNew(*poll.records, std::nullopt);
        // A poll that reconnected turned push on again.
        if (polling && m_delivery.mode() == DeliveryState::Mode::Push)
            startWait();
    }
    Q_EMIT settled();
}

void ClientController::applyReach(const Reach& reach) {
    if (reach.connected && !reach.server.isEmpty())
        m_serverInUse = reach.server;
    // This PC's identity is worked out only when an access check came back.
    if (!(reach.connected && !m_logic.ClientStatus && reach.accessCheck)) {
        apply(ConnectionStatus::reached(flags(), reach.connected, std::nullopt, {}));
        return;
    }
    const PcIdentity me = m_logic.identity();
    const qint32 code = m_logic.notePcCheck(me, *reach.accessCheck);
    apply(ConnectionStatus::reached(flags(), true, code, alertFacts(me)));
}

void ClientController::failurePath() {
    apply(ConnectionStatus::failed(flags()));
}

QStringList ClientController::passing(QStringList records) const {
    TClientLogic::MsgList2(records); // oldest first
    const QStringList keywords = keywordList(m_logic.cc_Keyword);
    QStringList out;
    for (const QString& record : records)
        if (passesKeywordFilter(record, keywords))
            out.append(record);
    return out;
}

void ClientController::showNew(const QStringList& records, const std::optional<QString>& cursor) {
    const DeliveryState::Delivery delivery =
        m_delivery.delivered(records, m_clock.nowValue(), cursor);
    try {
        m_view.showMessages(passing(delivery.fresh),
                            delivery.afterOutage ? MessageBatch::AfterOutage : MessageBatch::New);
    } catch (const ConversionError& e) {
        qCWarning(lcClientDelivery) << "a record cannot be shown:" << e.message();
        failurePath();
    }
}

void ClientController::reShow() {
    if (m_ended)
        return;
    const int generation = *m_generation;
    const DateTimeValue since = m_clock.nowValue() - datetime::seconds(3600);
    m_logic.lastDateTime = m_clock.nowValue();
    m_calls.post(
        this,
        [since, group = m_logic.cc_GroupName, me = m_logic.identity(), sender = m_logic.cc_sender](
            RemoteCalls& r) { return r.checkMessage(since, group, me, sender); },
        [this, generation](const std::optional<QStringList>& records) {
            if (!current(generation) || !records)
                return;
            try {
                m_view.showMessages(passing(*records), MessageBatch::Again);
            } catch (const ConversionError& e) {
                // A record whose level cannot be read ends the re-show; delivery goes on.
                qCWarning(lcClientDelivery) << "re-show stopped at a record:" << e.message();
            }
            Q_EMIT settled();
        });
}

void ClientController::acknowledge(const QString& record) {
    const std::optional<MessageKey> key = recordKey(record);
    if (m_ended || !key)
        return;
    m_calls.post(
        this,
        [key = *key, me = m_logic.identity(), sender = m_logic.cc_sender](RemoteCalls& r) {
            return r.ackMessage(key, me, sender);
        },
        [this, record](std::optional<bool> recorded) {
            if (!recorded) {
                qCInfo(lcClientDelivery) << "an acknowledgement did not reach the server; kept";
                if (m_unsentAcks.size() >= kMaxUnsentAcks)
                    m_unsentAcks.removeFirst();
                m_unsentAcks.append(record);
            }
            Q_EMIT settled();
        });
}

void ClientController::serverChanged() {
    ++*m_generation;
    m_serverInUse.clear();
    m_delivery.serverChanged();
    m_retry.stop();
    m_pushRetry.stop();
    m_pollOut = false;
    m_waits.cancelJob();
    startWait();
}

void ClientController::maintenance() {
    try {
        m_logic.backup();
    } catch (const std::exception& e) {
        m_view.reportError(reasonOf(e));
    }
}

void ClientController::end(bool sessionEnding) {
    if (!m_ended) {
        m_ended = true;
        m_retry.stop();
        m_pushRetry.stop();
        m_calls.cancelAll();
        m_waits.cancelAll();
    }
    try {
        if (sessionEnding)
            m_logic.unyolog2(QStringLiteral("<Windows shutdown>"));
        m_logic.unyolog2(QStringLiteral("<QelmClient end>"));
    } catch (const IoError& e) {
        // The program ends either way.
        qCWarning(lcClient) << "end not logged:" << e.message();
    }
}

} // namespace qelm
