#pragma once

#include "ui_common/WindowPlacement.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace qelm {

class Tfm_Main;

// What a start of qelmClient asks of the client that runs in the user's session: just to run
// (nothing more when one runs), to open one of its windows (--show), 再表示 (--reshow) or
// 終了 (--quit). It travels to the running client as one line of text.
struct ClientCommand {
    enum class Kind { Start, Show, ReShow, Quit };
    Kind kind = Kind::Start;
    TrayWindowKind window = TrayWindowKind::History; // of Show

    // "start", "show history|send|settings", "reshow", "quit".
    QString request() const;
    // The command of a request line; std::nullopt for anything else.
    static std::optional<ClientCommand> fromRequest(const QString& request);
    // The name --show takes for a window, and back.
    static QString windowName(TrayWindowKind window);
    static std::optional<TrayWindowKind> windowNamed(const QString& name);

    bool operator==(const ClientCommand&) const = default;
};

// The running client's answer to a request line: "ok", or "error: " and why (an unknown
// request; 履歴表示, メッセージ送信 and 再表示 while their tray entries are greyed out).
// 終了 is answered first and carried out once the answer is on its way.
QString runClientCommand(const QString& request, Tfm_Main& main);

// The answer line as the asking program reports it: std::nullopt for "ok", else the reason.
std::optional<QString> commandError(const QString& answer);

} // namespace qelm
