#pragma once

#include "common/MessageAlert.h"

#include <QString>
#include <optional>

namespace qelm {

// The client's view of its server as pure rules: what start-up's connection test, a request
// that reached the server and a failed request make of the two flags (networkError,
// ClientStatus), and what the tray shows for them. No I/O: the shell applies the outcome.
//
// | flags                                    | tray picture | message entries | tooltip        |
// | networkError False, ClientStatus True    | 0            | enabled         | ... 接続中      |
// | networkError False, ClientStatus False   | as it was    | disabled        | ... 接続中      |
// | networkError True                        | 1            | disabled        | ... 接続できません
// |
class ConnectionStatus {
public:
    struct Flags {
        bool networkError = true;  // the server is taken to be unreachable
        bool clientStatus = false; // the access check admits this PC
        bool operator==(const Flags&) const = default;
    };

    // What an alert about the connection needs to name.
    struct AlertFacts {
        QString hostName;  // this PC's
        QString macAddr;   // this PC's
        QString localTime; // "yyyy/mm/dd hh:mm:ss"
        QString serverHost;
        qint32 serverPort = 0;
    };

    struct Outcome {
        Flags flags;
        std::optional<int> trayPicture; // set when the picture is to change: 0 normal, 1 failure
        bool entriesEnabled = false; // "再表示 [1時間]", "履歴表示", "メッセージ送信"
        std::optional<AlertContent> alert;
        bool flushAcks = false;       // acknowledgements kept while unreachable go out now
        bool closeConnection = false; // the failure path closes SQLConnection1
        QString toolTip;
        bool operator==(const Outcome&) const = default;
    };

    static inline const QString kToolTipName = QStringLiteral("Qelm クライアント");

    // Start-up's connection test: nullopt when the server could not be reached, else the
    // access check's code (TClientLogic::kPcCheckFailed when the check itself failed).
    static Outcome started(std::optional<qint32> accessCode, const AlertFacts& facts);
    // A request reached the server (`connected`) or not; `accessCode` when the access check
    // was repeated with it. A request that did not reach the server changes nothing here
    // (the failure path is failed()).
    static Outcome reached(Flags flags, bool connected, std::optional<qint32> accessCode,
                           const AlertFacts& facts);
    // The failure path of a request.
    static Outcome failed(Flags flags);

    // "Qelm クライアント（接続中）" or "Qelm クライアント（接続できません）".
    static QString toolTip(const Flags& flags);
    // The same naming the server in use while connected, when the client knows several:
    // "Qelm クライアント（接続中：qelm2:8070）"; without a server as toolTip(flags).
    static QString toolTip(const Flags& flags, const QString& server);
    static bool entriesEnabled(const Flags& flags) {
        return flags.clientStatus && !flags.networkError;
    }
};

} // namespace qelm
