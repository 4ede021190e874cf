#include "client/ui/ClientConfigForm.h"

#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "ui_common/FormValues.h"

namespace qelm {
namespace {

QString serverText(const ClientSettings& settings) {
    return QStringLiteral("[%1/%2]").arg(settings.cc_HostName).arg(settings.cc_Port);
}

} // namespace

ClientConfigFields configFieldsOf(const ClientSettings& settings) {
    QString keywords = TextToMemo(settings.cc_Keyword);
    keywords.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return {settings.cc_HostName,
            QString::number(settings.cc_Port),
            QString::number(settings.cc_CheckInterval),
            settings.cc_LogFileName,
            QString::number(settings.cc_LogDeleteDays),
            settings.cc_GroupName,
            settings.cc_sender,
            keywords,
            ClientSettings::alertStyleName(settings.alertPresentation())};
}

QStringList groupNamesOf(const QString& reply) {
    if (reply.isEmpty())
        return {};
    return tabSplit(reply, TabMode::Loose);
}

void takeConfigFields(const ClientConfigFields& fields, ClientSettings& settings) {
    settings.cc_CheckInterval = wholeNumber(fields.checkInterval);
    settings.cc_GroupName = fields.groupName;
    settings.cc_HostName = fields.hostName;
    settings.cc_Keyword = MemoToText(fields.keywords);
    settings.cc_LogDeleteDays = wholeNumber(fields.logDeleteDays);
    settings.cc_LogFileName = fields.logFileName;
    settings.cc_Port = wholeNumber(fields.port);
    settings.cc_sender = fields.sender;
    settings.cc_AlertStyle = fields.alertStyle;
}

void restartClient(TClientLogic& logic) {
    const bool connected = logic.reconnect(!logic.networkError);
    if (!logic.networkError && !connected)
        throw Error(QStringLiteral("サーバーに接続できません ") + serverText(logic));
    logic.unyolog2(
        (connected ? QStringLiteral("Client restart OK ") : QStringLiteral("Client restart NG ")) +
        serverText(logic));
    logic.iniFileWrite();
    logic.unyolog2(QStringLiteral("config update"));
}

} // namespace qelm
