/*
 * Works out what the main window does next about its connection. started() runs at launch,
 * reached() runs after a request got through, and failed() runs after one did not. Each takes the
 * current flags and returns an Outcome with the new flags, tray picture, tooltip and entry state,
 * plus any alert, acknowledgement flush or connection close for the caller to apply.
 */
#include "client/core/ConnectionStatus.h"

#include "client/core/MessageAlerts.h"

namespace qelm {
namespace {

ConnectionStatus::Outcome outcomeOf(ConnectionStatus::Flags flags) {
    ConnectionStatus::Outcome out;
    out.flags = flags;
    out.entriesEnabled = ConnectionStatus::entriesEnabled(flags);
    out.toolTip = ConnectionStatus::toolTip(flags);
    return out;
}

} // namespace

ConnectionStatus::Outcome ConnectionStatus::started(std::optional<qint32> accessCode,
                                                    const AlertFacts& facts) {
    if (!accessCode) {
        // Unreachable: no alert; the first request that reaches the server checks again.
        Outcome out = outcomeOf({true, false});
        out.trayPicture = 1;
        return out;
    }
    const auto refusal = refusalAlert(*accessCode, facts.hostName, facts.macAddr);
    // A refused code yields an alert and tray picture 1; an admitted one leaves both at their
    // defaults.
    Outcome out = outcomeOf({false, !refusal});
    if (refusal) {
        out.alert = refusal;
        out.trayPicture = 1;
    }
    return out;
}

ConnectionStatus::Outcome ConnectionStatus::reached(Flags flags, bool connected,
                                                    std::optional<qint32> accessCode,
                                                    const AlertFacts& facts) {
    if (!connected)
        return outcomeOf(flags);
    Outcome out = outcomeOf(flags);
    // Any request that got through flushes acknowledgements and clears a standing network error,
    // with tray picture 0.
    out.flushAcks = true;
    if (flags.networkError) {
        flags.networkError = false;
        out.trayPicture = 0;
    }
    // Only codes 0 to 3 admit. For example, code 2 while refused sets clientStatus and raises the
    // recovery alert; code 4, a negative code or no code leaves the PC refused.
    if (!flags.clientStatus && accessCode && *accessCode <= 3 && *accessCode >= 0) {
        flags.clientStatus = true;
        out.alert = recoveryAlert(facts.localTime, facts.serverHost, facts.serverPort);
        out.trayPicture = 0;
    }
    // outcomeOf saw the flags before these changes, so the derived fields are worked out again.
    out.flags = flags;
    out.entriesEnabled = entriesEnabled(flags);
    out.toolTip = toolTip(flags);
    return out;
}

ConnectionStatus::Outcome ConnectionStatus::failed(Flags flags) {
    Outcome out = outcomeOf(flags);
    // Only the first failure in a row closes the connection and changes the tray; later ones keep
    // the flags.
    if (!flags.networkError) {
        out.flags.networkError = true;
        out.trayPicture = 1;
        out.closeConnection = true;
        out.toolTip = toolTip(out.flags);
    }
    out.entriesEnabled = false;
    return out;
}

QString ConnectionStatus::toolTip(const Flags& flags) {
    return kToolTipName + (flags.networkError ? QStringLiteral("（接続できません）")
                                              : QStringLiteral("（接続中）"));
}

QString ConnectionStatus::toolTip(const Flags& flags, const QString& server) {
    if (flags.networkError || server.isEmpty())
        return toolTip(flags);
    return kToolTipName + QStringLiteral("（接続中：") + server + QStringLiteral("）");
}

} // namespace qelm
