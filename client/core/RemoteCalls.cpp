/*
 * Wraps each server method in a fresh proxy call. orFailure logs any exception and returns the
 * caller's failure value. An RPC status error means the server answered, so it stays in use; any
 * other exception is taken as no answer and may move the connection to the next server through
 * noAnswer. waitMessage and deliveryCounts catch for themselves so that a 404 becomes NotOffered.
 * ackMessage repeats once on another server. fullMessages filters by group on the client side.
 */
#include "client/core/RemoteCalls.h"

#include "client/core/ClientLogging.h"
#include "client/core/ServerMethodsClient.h"
#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"

#include <algorithm>

namespace qelm {
namespace {

// A call on an open connection got no answer at all (refused, cut, timed out): with several
// servers the next call goes to the next one. One that answered with an error stays, and so
// does one whose call was cancelled here.
void noAnswer(ServerConnection& connection) {
    // A cancelled call or a closed connection says nothing about the server, and with one server
    // there is nowhere to move, so the server is kept in these cases.
    if (connection.connected() && connection.serverCount() > 1 && !connection.cancelled()) {
        qCWarning(lcClientRemote).noquote()
            << connection.serverInUse() << "did not answer: the next call goes to the next server";
        connection.moveOn();
    }
}

// Runs one remote operation; any failure gives `failure` instead.
template <typename T, typename Call>
T orFailure(ServerConnection& connection, const char* name, T failure, Call&& call) {
    try {
        return call();
    } catch (const rpc::RpcStatusError& e) {
        qCWarning(lcClientRemote) << name << "failed:" << e.what();
    } catch (const std::exception& e) {
        qCWarning(lcClientRemote) << name << "failed:" << e.what();
        noAnswer(connection);
    }
    // Reached only after a catch.
    return failure;
}

} // namespace

bool RemoteCalls::registMessage(const QStringList& MSG) {
    return orFailure(m_connection, "registMessage", false, [&] {
        m_connection.open();
        TServerMethods1Client proxy(m_connection);
        return proxy.registMessage(listText(MSG));
    });
}

bool RemoteCalls::deleteMessage(DateTimeValue dateTime, qint32 randam) {
    return orFailure(m_connection, "deleteMessage", false, [&] {
        // This does not open the connection, so it relies on an earlier call having left it open.
        TServerMethods1Client proxy(m_connection);
        return proxy.deleteMessage(dateTime, randam);
    });
}

std::optional<qint32> RemoteCalls::pcCheck(const QString& pcName, const QString& macAddr,
                                           const QString& ipAddr) {
    // T is given explicitly. Deduced from std::nullopt it would be std::nullopt_t, which the
    // lambda's qint32 cannot be returned as.
    return orFailure<std::optional<qint32>>(m_connection, "pcCheck", std::nullopt, [&] {
        m_connection.open();
        TServerMethods1Client proxy(m_connection);
        return proxy.pcCheck(pcName, macAddr, ipAddr);
    });
}

std::optional<QStringList> RemoteCalls::checkMessage(DateTimeValue dateTime,
                                                     const QString& groupName, const PcIdentity& pc,
                                                     const QString& sender) {
    return orFailure<std::optional<QStringList>>(m_connection, "checkMessage", std::nullopt, [&] {
        m_connection.open();
        TServerMethods1Client proxy(m_connection);
        return splitLines(
            proxy.checkMessage(dateTime, groupName, pc.macAddr, pc.ipAddr, pc.hostName, sender));
    });
}

QStringList RemoteCalls::fullMessages(const QString& groupName) {
    // A failed call and a server with no messages both give an empty list here.
    const QStringList all = orFailure(m_connection, "getFullMessage", QStringList(), [&] {
        TServerMethods1Client proxy(m_connection);
        return splitLines(proxy.getFullMessage());
    });
    if (groupName.isEmpty() || groupName == kAllGroups)
        return all;
    QStringList kept;
    // For groupName "A", records of group A, of the all-groups name and with an empty group are
    // kept, and group B is dropped. The comparison is exact and case-sensitive.
    for (const QString& record : all) {
        const QString group = csvValue(record, field::GroupName);
        if (group == groupName || group == kAllGroups || group.isEmpty())
            kept.append(record);
    }
    return kept;
}

std::optional<QString> RemoteCalls::groupName() {
    return orFailure<std::optional<QString>>(m_connection, "getGroupName", std::nullopt, [&] {
        TServerMethods1Client proxy(m_connection);
        return proxy.getGroupName();
    });
}

std::optional<QString> RemoteCalls::serverTime() {
    return orFailure<std::optional<QString>>(m_connection, "getDateTime", std::nullopt, [&] {
        TServerMethods1Client proxy(m_connection);
        return proxy.getDateTime();
    });
}

WaitAnswer RemoteCalls::waitMessage(DateTimeValue dateTime, const QString& groupName,
                                    const PcIdentity& pc, const QString& sender,
                                    const QString& cursor, qint32 waitSeconds) {
    static const QString kCursorPrefix = QStringLiteral("cursor=");
    try {
        m_connection.open();
        TServerMethods1Client proxy(m_connection);
        QStringList lines = splitLines(proxy.waitMessage(dateTime, groupName, pc.macAddr, pc.ipAddr,
                                                         pc.hostName, sender, cursor, waitSeconds));
        // An empty answer or one without the cursor line is reported as Failed, the default. The
        // server answered, so noAnswer is not called.
        if (lines.isEmpty() || !lines.front().startsWith(kCursorPrefix)) {
            qCWarning(lcClientRemote) << "waitMessage answered without a cursor line";
            return {};
        }
        // takeFirst removes the cursor line so that only records remain, and mid strips the
        // prefix, so "cursor=abc" gives "abc".
        WaitAnswer answer{
            WaitAnswer::Outcome::Given, lines.takeFirst().mid(kCursorPrefix.size()), {}};
        answer.records = std::move(lines);
        return answer;
    } catch (const rpc::RpcStatusError& e) {
        // 404 is the server saying it has no held waits. It is returned without a warning, and the
        // server is kept.
        if (e.status() == 404)
            return {WaitAnswer::Outcome::NotOffered, {}, {}};
        qCWarning(lcClientRemote) << "waitMessage failed:" << e.what();
    } catch (const std::exception& e) {
        qCWarning(lcClientRemote) << "waitMessage failed:" << e.what();
        noAnswer(m_connection);
    }
    return {};
}

std::optional<bool> RemoteCalls::ackMessage(const MessageKey& message, const PcIdentity& pc,
                                            const QString& sender) {
    const auto once = [&] {
        return orFailure<std::optional<bool>>(m_connection, "ackMessage", std::nullopt, [&] {
            m_connection.open();
            TServerMethods1Client proxy(m_connection);
            return proxy.ackMessage(message.dateTime, message.randam, pc.macAddr, pc.hostName,
                                    sender);
        });
    };
    // An acknowledgement repeated changes nothing: one that got no answer goes to the next
    // server at once. (A post is not repeated: its server may have stored it.)
    const QString server = m_connection.serverInUse();
    // The first call's server is read before it. The repeat happens only when the first call gave
    // nullopt, a server was in use, the connection is no longer connected and several servers are
    // known. An answer of false is not repeated.
    std::optional<bool> acked = once();
    if (!acked && !server.isEmpty() && !m_connection.connected() && m_connection.serverCount() > 1)
        acked = once();
    return acked;
}

std::optional<QList<DeliveryEntry>> RemoteCalls::deliveryList(const MessageKey& message) {
    return orFailure<std::optional<QList<DeliveryEntry>>>(
        m_connection, "getDeliveryList", std::nullopt, [&] {
            TServerMethods1Client proxy(m_connection);
            return parseDeliveryList(proxy.getDeliveryList(message.dateTime, message.randam));
        });
}

CountsAnswer RemoteCalls::deliveryCounts(const std::vector<MessageKey>& messages) {
    // Counts are appended batch by batch. The answer is returned only after every batch has
    // succeeded.
    CountsAnswer answer{CallOutcome::Given, {}};
    try {
        TServerMethods1Client proxy(m_connection);
        // Keys go in batches of at most kMaxCountKeys. For a limit of k, 2k+1 messages take three
        // calls of k, k and 1 keys.
        for (std::size_t first = 0; first < messages.size(); first += kMaxCountKeys) {
            const std::size_t end = std::min(messages.size(), first + std::size_t(kMaxCountKeys));
            QStringList keys;
            for (std::size_t i = first; i < end; ++i)
                keys << deliveryCountsKey(messages[i]);
            const auto lines =
                parseDeliveryCountsAnswer(proxy.getDeliveryCounts(keys.join(u"\r\n")));
            // A wrong line count abandons the whole answer, including counts from earlier batches.
            if (lines.size() != keys.size())
                throw Error(QStringLiteral("getDeliveryCounts answered %1 lines for %2 keys")
                                .arg(lines.size())
                                .arg(keys.size()));
            for (qsizetype i = 0; i < keys.size(); ++i)
                answer.counts.push_back(lines[i].first == keys[i] ? lines[i].second : std::nullopt);
        }
        return answer;
    } catch (const rpc::RpcStatusError& e) {
        // Unlike the other calls, no failure here calls noAnswer, so the server in use is kept.
        if (e.status() == 404)
            return {CallOutcome::NotOffered, {}};
        qCWarning(lcClientRemote) << "getDeliveryCounts failed:" << e.what();
    } catch (const std::exception& e) {
        qCWarning(lcClientRemote) << "getDeliveryCounts failed:" << e.what();
    }
    return {};
}

bool RemoteCalls::reconnect(const QString& hostName, qint32 port, bool open) {
    m_connection.setHostName(hostName);
    m_connection.setPort(port);
    // Closing first makes the next open use the new host and port. With open false the result is
    // always false.
    m_connection.close();
    return open && m_connection.open();
}

} // namespace qelm
