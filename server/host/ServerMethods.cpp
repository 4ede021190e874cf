/*
 * Implements the remote methods of TServerMethods1 on top of TServerClass and publishes them as an
 * RPC method table. Most methods check their text parameters against the request limits, call the
 * core, and turn its result into wire text. methodTable() pairs each name with its parameter types
 * and its handler. waitMessage gets a deferred handler that answers through a responder instead.
 * The calls that change data or enter a PC into the roster also get a PostingGuards guard. Flags
 * on the entries mark which calls are rate-limited, serialized or change data.
 */
#include "server/host/ServerMethods.h"

#include "common/DeliveryList.h"
#include "common/MessageKey.h"
#include "common/MessageRequest.h"
#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/rpc/WireFormat.h"
#include "server/core/RequestLimits.h"
#include "server/core/ServerClass.h"
#include "server/host/PostingGuards.h"

namespace qelm {

const QString TServerMethods1::kClassName = QStringLiteral("TServerMethods1");

QString TServerMethods1::checkMessage(DateTimeValue lastDateTime, const QString& groupName,
                                      const QString& macAddr, const QString& ipAddr,
                                      const QString& hostName, const QString& sender) {
    // Every text is checked before the core is called.
    limits::checkTexts({{"groupName", groupName},
                        {"macAddr", macAddr},
                        {"ipAddr", ipAddr},
                        {"hostName", hostName},
                        {"sender", sender}});
    // The address the RPC layer saw for the caller is passed beside the client's own ipAddr.
    return listText(m_server.getCheckMsgList(lastDateTime, groupName, macAddr, ipAddr, hostName,
                                             sender, rpc::callerAddress()));
}

// There are no text limits here because both parameters are numbers.
bool TServerMethods1::deleteMessage(DateTimeValue dateTime, qint32 randam) {
    return m_server.DeleteMsg(dateTime, randam);
}

QString TServerMethods1::getActivePcList() {
    return m_server.activePcListText();
}

QString TServerMethods1::getDateTime() {
    // The time comes from the core's clock and is formatted with milliseconds.
    return datetime::formatWithMsecs(m_server.clock().nowValue());
}

QString TServerMethods1::getFullMessage() {
    return listText(m_server.getFullMsgList(true));
}

QString TServerMethods1::getGroupName() {
    return m_server.settings().sc_groupName;
}

qint32 TServerMethods1::pcCheck(const QString& pcName, const QString& macAddr,
                                const QString& ipAddr) {
    limits::checkTexts({{"pcName", pcName}, {"macAddr", macAddr}, {"ipAddr", ipAddr}});
    return m_server.pcCheck(pcName, macAddr, ipAddr);
}

bool TServerMethods1::registMessage(const QString& MSG) {
    // The posted text is read into lines and checked before the core is asked to register it.
    const QStringList request = message_request::read(MSG);
    message_request::check(request);
    return m_server.registMessage(request);
}

void TServerMethods1::waitMessage(DateTimeValue lastDateTime, const QString& groupName,
                                  const QString& macAddr, const QString& ipAddr,
                                  const QString& hostName, const QString& sender,
                                  const QString& cursor, qint32 waitSeconds,
                                  const rpc::Responder& responder) {
    // The cursor is checked along with the other texts before it is parsed.
    limits::checkTexts({{"groupName", groupName},
                        {"macAddr", macAddr},
                        {"ipAddr", ipAddr},
                        {"hostName", hostName},
                        {"sender", sender},
                        {"cursor", cursor}});
    WaitRequest request{
        lastDateTime, groupName, macAddr, ipAddr, hostName, sender, WaitCursor::parse(cursor)};
    m_server.waitMessage(
        std::move(request), waitSeconds,
        [responder](const std::optional<WaitSelection>& selection) {
            if (!selection) {
                // The store could not be read for the whole wait: a later call may do.
                responder.send({503, rpc::wire::errorBody("the message store cannot be read now")});
                return;
            }
            // Thousands of calls may share the selection: its reply is made once.
            responder.share(selection->serial, [&selection] {
                return rpc::Responder::resultReply(waitAnswerText(*selection));
            });
        },
        rpc::callerAddress());
}

bool TServerMethods1::ackMessage(DateTimeValue dateTime, qint32 randam, const QString& macAddr,
                                 const QString& hostName, const QString& sender) {
    limits::checkTexts({{"macAddr", macAddr}, {"hostName", hostName}, {"sender", sender}});
    return m_server.ackMessage(dateTime, randam, macAddr, hostName, sender);
}

QString TServerMethods1::getDeliveryList(DateTimeValue dateTime, qint32 randam) {
    return deliveryListText(m_server.getDeliveryList(dateTime, randam));
}

QString TServerMethods1::getDeliveryCounts(const QString& keys) {
    const QStringList lines = splitLines(keys);
    // Too many lines are refused before any line is parsed.
    if (lines.size() > kMaxCountKeys)
        throw InvalidRequest(QStringLiteral("more than %1 keys").arg(kMaxCountKeys));
    std::vector<std::optional<MessageKey>> wanted;
    wanted.reserve(std::size_t(lines.size()));
    for (const QString& line : lines) {
        limits::checkText(QLatin1StringView("keys"), line);
        // A line without a tab gives tab = -1. left(-1) then yields the whole line and randam
        // stays nullopt, so that line gets no key.
        const qsizetype tab = line.indexOf(u'\t');
        const auto time = datetime::tryParse(line.left(tab));
        const auto randam = tab < 0 ? std::nullopt : readRandam(line.mid(tab + 1));
        // A line that does not parse still takes a slot as nullopt, so the counts stay aligned
        // with the lines by index.
        wanted.push_back(time && randam ? std::optional(MessageKey{*time, *randam}) : std::nullopt);
    }
    const std::vector<std::optional<DeliveryCounts>> counts = m_server.deliveryCounts(wanted);
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Each line is echoed back as given and followed by '='. The counts follow only when the
        // core returns some for that line, so two lines always give two CRLF-ended lines.
        out += lines[i] + u'=';
        if (const auto& c = counts[std::size_t(i)])
            out += deliveryCountsValue(*c);
        out += QStringLiteral("\r\n");
    }
    return out;
}

QString TServerMethods1::waitAnswerText(const WaitSelection& selection) {
    // For example, a cursor whose text is c gives "cursor=c" and CRLF, followed by the records'
    // list text.
    return QStringLiteral("cursor=") + selection.next.text() + QStringLiteral("\r\n") +
           listText(selection.records);
}

std::vector<rpc::Method> TServerMethods1::methodTable() {
    using rpc::Params;
    using rpc::Value;
    using rpc::ValueType;
    constexpr auto S = ValueType::String;
    // The types declared in each entry match these accessors: String for str, Double for num, and
    // Int for std::get<qint32>.
    const auto str = [](const Params& p, std::size_t i) {
        return std::get<QString>(p[i]);
    };
    const auto num = [](const Params& p, std::size_t i) {
        return std::get<double>(p[i]);
    };
    // The guards capture the server itself, not this local, so they stay usable after it goes out
    // of scope.
    const PostingGuards guards(m_server);
    return {
        {QStringLiteral("checkMessage"),
         {ValueType::Double, S, S, S, S, S},
         [=, this](const Params& p) -> Value {
             // The lastDateTime parameter arrives as a Double and is passed on as a DateTimeValue.
             return checkMessage(num(p, 0), str(p, 1), str(p, 2), str(p, 3), str(p, 4), str(p, 5));
         },
         nullptr,
         guards.checkMessage()},
        {QStringLiteral("deleteMessage"),
         {ValueType::Double, ValueType::Int},
         [=, this](const Params& p) -> Value {
             return deleteMessage(num(p, 0), std::get<qint32>(p[1]));
         },
         nullptr,
         guards.deleteMessage(),
         /*rateLimited=*/true,
         /*serialized=*/true,
         /*changesData=*/true},
        {QStringLiteral("getActivePcList"),
         {},
         [this](const Params&) -> Value {
             return getActivePcList();
         }},
        {QStringLiteral("getDateTime"),
         {},
         [this](const Params&) -> Value {
             return getDateTime();
         }},
        {QStringLiteral("getFullMessage"),
         {},
         [this](const Params&) -> Value {
             return getFullMessage();
         }},
        {QStringLiteral("getGroupName"),
         {},
         [this](const Params&) -> Value {
             return getGroupName();
         }},
        {QStringLiteral("pcCheck"),
         {S, S, S},
         [=, this](const Params& p) -> Value {
             return pcCheck(str(p, 0), str(p, 1), str(p, 2));
         }},
        {QStringLiteral("registMessage"),
         {S},
         [=, this](const Params& p) -> Value { return registMessage(str(p, 0)); },
         nullptr,
         guards.registMessage(),
         /*rateLimited=*/true,
         /*serialized=*/true,
         /*changesData=*/true},
        {QStringLiteral("waitMessage"),
         {ValueType::Double, S, S, S, S, S, S, ValueType::Int},
         nullptr,
         [=, this](const Params& p, rpc::Responder responder) {
             waitMessage(num(p, 0), str(p, 1), str(p, 2), str(p, 3), str(p, 4), str(p, 5),
                         str(p, 6), std::get<qint32>(p[7]), responder);
         },
         guards.waitMessage(),
         /*rateLimited=*/false,
         /*serialized=*/false,
         /*changesData=*/false,
         // Let go early: nothing new, at the caller's own place, so that it calls again.
         [](const Params& p) -> Value {
             // The caller's own cursor (parameter 6) is echoed with no records; for example,
             // cursor text c gives "cursor=c" and CRLF.
             return QStringLiteral("cursor=") + std::get<QString>(p[6]) + QStringLiteral("\r\n");
         }},
        {QStringLiteral("ackMessage"),
         {ValueType::Double, ValueType::Int, S, S, S},
         [=, this](const Params& p) -> Value {
             // ackMessage is rate-limited and changes data but, unlike registMessage and
             // deleteMessage, is not serialized.
             return ackMessage(num(p, 0), std::get<qint32>(p[1]), str(p, 2), str(p, 3), str(p, 4));
         },
         nullptr,
         guards.ackMessage(),
         /*rateLimited=*/true,
         /*serialized=*/false,
         /*changesData=*/true},
        {QStringLiteral("getDeliveryList"),
         {ValueType::Double, ValueType::Int},
         [=, this](const Params& p) -> Value {
             return getDeliveryList(num(p, 0), std::get<qint32>(p[1]));
         }},
        {QStringLiteral("getDeliveryCounts"),
         {S},
         [=, this](const Params& p) -> Value {
             // The keys text holds one key per line, and the answer repeats each line in the same
             // order.
             return getDeliveryCounts(str(p, 0));
         }},
    };
}

} // namespace qelm
