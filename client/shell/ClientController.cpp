#include "client/shell/ClientController.h"

#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"

namespace qelm {

ClientController::ClientController(TClientLogic& logic, ServerConnection& connection,
                                   ClientView& view, const Clock& clock)
    : m_logic(logic)
    , m_connection(connection)
    , m_view(view)
    , m_clock(clock) {
}

ClientController::Identity ClientController::identity() const {
    const QString ip = m_logic.GetIpAdress();
    return {m_logic.GetHostName(), ip, m_logic.GetMACAdress(ip)};
}

bool ClientController::startUp() {
    m_logic.iniFileRead();
    m_logic.lastDateTime = m_clock.nowValue() - datetime::seconds(5 * 60);
    m_logic.networkError = true;
    try {
        m_logic.unyolog2(QStringLiteral("<QelmClient start>"));
        m_logic.backup();
        m_logic.unyolog2(QStringLiteral("Log delete"));
    } catch (const std::exception& e) {
        const auto* error = dynamic_cast<const Error*>(&e);
        m_view.reportError(error ? error->message() : QString::fromLocal8Bit(e.what()));
        return false;
    }

    m_connection.setHostName(m_logic.cc_HostName);
    m_connection.setPort(m_logic.cc_Port);
    m_connection.close();
    try {
        connectAndCheck();
    } catch (const std::exception&) {
        // The server cannot be reached (or the step after it failed): no alert, no log
        // line; the first poll that reaches it runs the access check again.
        m_view.setMessageEntriesEnabled(false);
        m_view.setTrayIcon(1);
    }
    return true;
}

void ClientController::connectAndCheck() {
    if (!m_connection.open())
        throw IoError(QStringLiteral("connection failed"));
    const QString target = QStringLiteral(" [%1/%2]").arg(m_logic.cc_HostName).arg(m_logic.cc_Port);
    m_logic.unyolog2(QStringLiteral("connection OK") + target);
    m_logic.cc_LastHostName = m_logic.cc_HostName;
    m_logic.cc_LastPort = m_logic.cc_Port;
    m_logic.networkError = false;
    m_logic.ClientStatus = false;

    const Identity me = identity();
    const qint32 code = m_logic.pcCheck(me.hostName, me.macAddr, me.ipAddr);
    if (const auto alert = refusalAlert(code, me.hostName, me.macAddr)) {
        m_logic.ClientStatus = false;
        m_view.showAlert(*alert, std::nullopt);
        m_view.setTrayIcon(1);
    } else {
        m_logic.ClientStatus = true;
    }
    if (!m_logic.ClientStatus)
        m_view.setMessageEntriesEnabled(false);
    CheckMsg();
}

void ClientController::CheckMsg() {
    bool ok = false;
    try {
        ok = poll();
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok)
        failurePath();
}

bool ClientController::poll() {
    QString time = datetime::format(m_clock.nowValue());
    m_logic.getServerTime(time);
    const Identity me = identity();
    const auto records =
        m_logic.getCheckMsgList(m_logic.lastDateTime, m_logic.cc_GroupName, me.macAddr, me.ipAddr,
                                me.hostName, m_logic.cc_sender);
    if (m_connection.connected() && m_logic.networkError) {
        m_logic.networkError = false;
        m_view.setTrayIcon(0);
    }
    if (m_connection.connected() && !m_logic.ClientStatus) {
        const qint32 code = m_logic.pcCheck(me.hostName, me.macAddr, me.ipAddr);
        if (code <= 3) {
            m_logic.ClientStatus = true;
            m_view.showAlert(recoveryAlert(datetime::format(m_clock.nowValue()),
                                           m_logic.cc_HostName, m_logic.cc_Port),
                             std::nullopt);
            m_view.setTrayIcon(0);
        }
    }
    m_view.setMessageEntriesEnabled(m_logic.ClientStatus);

    const auto serverTime = datetime::tryParse(time);
    if (!serverTime)
        return false;
    m_logic.lastDateTime = *serverTime - datetime::seconds(1);
    if (!records)
        return false;
    showMessages(*records, std::nullopt);
    return true;
}

void ClientController::showMessages(QStringList records, std::optional<int> fixedDisplayTimeMs) {
    TClientLogic::MsgList2(records); // oldest first
    const QStringList keywords = keywordList(m_logic.cc_Keyword);
    for (const QString& record : records) {
        if (!passesKeywordFilter(record, keywords))
            continue;
        const auto alert = messageAlert(record);
        if (!alert)
            throw ConversionError(QStringLiteral("'%1' is not a valid integer value")
                                      .arg(csvValue(record, field::Level)));
        m_view.showAlert(*alert, fixedDisplayTimeMs.value_or(displayTimeForLevel(alert->image)));
    }
}

void ClientController::failurePath() {
    if (!m_logic.networkError) {
        m_logic.networkError = true;
        m_view.setTrayIcon(1);
        m_connection.close();
    }
    m_view.setMessageEntriesEnabled(false);
}

void ClientController::reShow() {
    const Identity me = identity();
    const auto records =
        m_logic.getCheckMsgList(m_clock.nowValue() - datetime::seconds(3600), m_logic.cc_GroupName,
                                me.macAddr, me.ipAddr, me.hostName, m_logic.cc_sender);
    m_logic.lastDateTime = m_clock.nowValue();
    if (!records)
        return;
    try {
        showMessages(*records, kDefaultDisplayTimeMs);
    } catch (const ConversionError&) {
        // A record whose level cannot be read ends the re-show; the poll is not affected.
    }
}

void ClientController::maintenance() {
    try {
        m_logic.backup();
    } catch (const std::exception& e) {
        const auto* error = dynamic_cast<const Error*>(&e);
        m_view.reportError(error ? error->message() : QString::fromLocal8Bit(e.what()));
    }
}

void ClientController::end(bool sessionEnding) {
    try {
        if (sessionEnding)
            m_logic.unyolog2(QStringLiteral("<Windows shutdown>"));
        m_logic.unyolog2(QStringLiteral("<QelmClient end>"));
    } catch (const IoError&) {
        // The program ends either way.
    }
}

} // namespace qelm
