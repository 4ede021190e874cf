#include "client/shell/ClientCommand.h"

#include "client/core/ClientLogging.h"
#include "client/shell/ClientMainWindow.h"

#include <QTimer>
#include <array>

namespace qelm {
namespace {

const QString kOk = QStringLiteral("ok");
const QString kErrorPrefix = QStringLiteral("error: ");

struct WindowName {
    TrayWindowKind kind;
    const char* name;    // of --show
    const char* caption; // of the tray entry
};
constexpr std::array<WindowName, 3> kWindowNames{{
    {TrayWindowKind::History, "history", "履歴表示"},
    {TrayWindowKind::Send, "send", "メッセージ送信"},
    {TrayWindowKind::Settings, "settings", "設定"},
}};

QString unavailable(const QString& entry) {
    return kErrorPrefix +
           QStringLiteral(
               "%1 は今は使えません（サーバーに接続できないか、このPCは許可されていません）")
               .arg(entry);
}

} // namespace

QString ClientCommand::windowName(TrayWindowKind window) {
    for (const WindowName& w : kWindowNames)
        if (w.kind == window)
            return QString::fromLatin1(w.name);
    return {};
}

std::optional<TrayWindowKind> ClientCommand::windowNamed(const QString& name) {
    for (const WindowName& w : kWindowNames)
        if (name == QLatin1String(w.name))
            return w.kind;
    return std::nullopt;
}

QString ClientCommand::request() const {
    switch (kind) {
    case Kind::Start:
        return QStringLiteral("start");
    case Kind::Show:
        return QStringLiteral("show ") + windowName(window);
    case Kind::ReShow:
        return QStringLiteral("reshow");
    case Kind::Quit:
        return QStringLiteral("quit");
    }
    return {};
}

std::optional<ClientCommand> ClientCommand::fromRequest(const QString& request) {
    if (request == u"start")
        return ClientCommand{};
    if (request == u"reshow")
        return ClientCommand{.kind = Kind::ReShow};
    if (request == u"quit")
        return ClientCommand{.kind = Kind::Quit};
    if (request.startsWith(u"show "))
        if (const auto window = windowNamed(request.mid(5)))
            return ClientCommand{.kind = Kind::Show, .window = *window};
    return std::nullopt;
}

QString runClientCommand(const QString& request, Tfm_Main& main) {
    const std::optional<ClientCommand> command = ClientCommand::fromRequest(request);
    if (!command) {
        qCWarning(lcClient).noquote() << "unknown request from another start:" << request;
        return kErrorPrefix + QStringLiteral("unknown request ") + request;
    }
    qCInfo(lcClient).noquote() << "request:" << request;
    switch (command->kind) {
    case ClientCommand::Kind::Start:
        break;
    case ClientCommand::Kind::Show:
        if (!main.openWindow(command->window)) {
            for (const WindowName& w : kWindowNames)
                if (w.kind == command->window)
                    return unavailable(QString::fromUtf8(w.caption));
        }
        break;
    case ClientCommand::Kind::ReShow:
        if (!main.messageEntriesEnabled())
            return unavailable(QStringLiteral("再表示"));
        main.N6Click();
        break;
    case ClientCommand::Kind::Quit:
        // After the answer has been written: the program ends once the event loop runs.
        QTimer::singleShot(0, &main, &Tfm_Main::N4Click);
        break;
    }
    return kOk;
}

std::optional<QString> commandError(const QString& answer) {
    if (answer == kOk)
        return std::nullopt;
    if (answer.startsWith(kErrorPrefix))
        return answer.mid(kErrorPrefix.size());
    return answer.isEmpty() ? QStringLiteral("no answer from the running client") : answer;
}

} // namespace qelm
