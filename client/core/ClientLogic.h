#pragma once

#include "client/core/ClientSettings.h"
#include "client/core/RemoteCalls.h"
#include "client/core/ServerConnection.h"
#include "common/HostIdentity.h"
#include "common/OperationLog.h"
#include "platform/log/WarningThrottle.h"
#include "platform/datetime/DateTime.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace qelm {

class RemoteThread;

// The client's core object: its settings (the cc_ fields), the run-time state the main
// window keeps, and the only way the client's windows reach the server. Every remote
// operation catches its own failures and reports them through its result, so no remote
// failure reaches a window as an error; none of them changes ClientStatus or networkError.
// Used from the user-interface thread only. The remote operations run on a RemoteThread
// while the calling thread handles its events until the result is in.
class TClientLogic : public ClientSettings {
public:
    // The result of pcCheck when the server could not be asked: a refusal (above 3) that
    // names no reason (none of 4, 6, 8, 9, 12) and is no sum of the server's flags.
    static constexpr qint32 kPcCheckFailed = 16;

    // `thread` outlives this object; its connection is SQLConnection1.
    TClientLogic(RemoteThread& thread, QString iniPath,
                 const Clock& clock = SystemClock::instance(),
                 const HostInfo& host = SystemHostInfo::instance());
    TClientLogic(const TClientLogic&) = delete;
    TClientLogic& operator=(const TClientLogic&) = delete;

    // Run-time state, never stored; kept by the main window.
    bool ClientStatus = false;      // the access check admits this PC
    DateTimeValue lastDateTime = 0; // the next poll asks for messages at or after this
    bool networkError = false;      // the server is taken to be unreachable

    const QString& iniPath() const { return m_iniPath; }
    // Settings files an administrator shares with every user, read after the user's own
    // (ClientSettings::read); set before iniFileRead.
    void setSharedSettings(QStringList paths) { m_sharedIniPaths = std::move(paths); }
    const QStringList& sharedSettings() const { return m_sharedIniPaths; }

    // Settings file: reading never creates it; a write failure throws IoError.
    void iniFileRead();
    void iniFileWrite() const;
    // The PC key made and written at the first start (ClientSettings::ensurePcKey); when the
    // settings file cannot hold it a warning says so and no key is sent.
    void ensurePcKey();

    // Remote operations. registMessage, pcCheck and getCheckMsgList open the connection
    // first; the others fail while it is closed, without network traffic.
    bool registMessage(const QStringList& MSG);
    bool DeleteMsg(DateTimeValue dateTime, qint32 randam);
    // Logs "PcCheck result:<code>" after a successful call; kPcCheckFailed on failure.
    qint32 pcCheck(const QString& pcName, const QString& macAddr, const QString& ipAddr);
    // The code of an access check made elsewhere (nullopt: it failed), logged as pcCheck
    // logs it; kPcCheckFailed for a failed one.
    qint32 notePcCheck(const PcIdentity& pc, std::optional<qint32> code) const;
    // The record lines at or after dateTime for the group; nullopt when the call failed.
    std::optional<QStringList> getCheckMsgList(DateTimeValue dateTime, const QString& groupName,
                                               const QString& macAddr, const QString& ipAddr,
                                               const QString& hostName, const QString& sender);
    // Every record line, kept to groupName, the all-groups name and no group (all of them
    // when groupName is empty or the all-groups name); empty when the call failed.
    QStringList getFullMsgList2(const QString& groupName);
    // The audience of the message (who got it, who read it); nullopt when the call failed or
    // the server knows no such message.
    std::optional<QList<DeliveryEntry>> getDeliveryList(const MessageKey& message);
    // How far each of the messages got, in one call (or a few for many messages); NotOffered
    // by a server older than the call.
    CountsAnswer getDeliveryCounts(const std::vector<MessageKey>& messages);
    // Replace `text` with the reply; leave it as it was when the call failed.
    void getGroupName(QString& text);
    void getServerTime(QString& text);
    // Points the connection at cc_HostName and cc_Port and closes it; opens it again when
    // `open`. True when it is open afterwards.
    bool reconnect(bool open);

    // Sort SL in place (MsgList newest first by plain comparison, MsgList2 oldest first
    // without regard to letter case) and return the client display line of each entry, in
    // the new order: entry i of the result describes entry i of SL.
    static QStringList MsgList(QStringList& SL);
    static QStringList MsgList2(QStringList& SL);
    // "■" dateTime " [" group "/" keyword "]  送信者：" sender CR LF TAB text.
    static QString clientDisplayLine(const QString& recordLine);

    // Purges log lines older than cc_LogDeleteDays days from cc_LogFileName.
    void backup() const;
    // Removes the temporary files that a write of the settings or a purge of the log left
    // when the client was killed during it. Call at start, before anything writes them.
    QStringList removeStrayTemporaries() const;

    // Operation log at cc_LogFileName. A missing file that cannot be created throws IoError;
    // once it exists, a line that cannot be added is lost and the result is false.
    bool unyolog(const QString& pcName, const QString& macAddr, const QString& ipAddr,
                 const QString& MSG) const;
    // Logs with this PC's own identity.
    bool unyolog2(const QString& MSG) const;

    QString GetHostName() const { return m_host.hostName(); }
    QString GetIpAdress() const { return m_host.ipAddress(); }
    QString GetMACAdress(const QString& IPAddress) const { return m_host.macAddress(IPAddress); }
    // Whether the record was sent from this PC (its MAC address is this PC's).
    bool sentFromThisPc(const QString& record) const;
    // This PC's identity as polls send it, worked out anew.
    PcIdentity identity() const;
    // How the connections speak to the server, from UseTls, CaFile, SendToken and identity().
    ConnectionSecurity connectionSecurity() const;

private:
    // Runs op(RemoteCalls&) on the remote thread.
    template <typename Op> auto remote(Op op);

    RemoteThread& m_thread;
    QString m_iniPath;
    QStringList m_sharedIniPaths;
    const HostInfo& m_host;
    OperationLog m_log;
    // A log file that cannot be written fails every poll: warned of once a minute.
    mutable WarningThrottle m_logWarnings;
};

} // namespace qelm
