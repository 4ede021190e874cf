#pragma once

#include "client/core/ClientLogic.h"
#include "client/shell/ClientView.h"

namespace qelm {

// The client's polling and connection logic, run by its hidden main window on the
// user-interface thread: start-up, one poll, the re-show of the last hour, the log
// maintenance and the end. The window owns the timers and forwards their ticks here.
class ClientController {
public:
    ClientController(TClientLogic& logic, ServerConnection& connection, ClientView& view,
                     const Clock& clock = SystemClock::instance());

    // Start-up up to and including the first poll: settings, log, connection test, access
    // check with its refusal alert, first poll. The caller starts the polling timer after
    // the quarter-minute wait. Returns false when a step outside the guarded part failed
    // (reported through the view) and start-up ended there.
    bool startUp();
    // One poll (the polling timer's tick).
    void CheckMsg();
    // "再表示 [1時間]": the last hour's messages again, each for 10 s.
    void reShow();
    // The maintenance timer's tick: purge old log lines.
    void maintenance();
    // The end lines: "<Windows shutdown>" first when the desktop session ends.
    void end(bool sessionEnding);

    static constexpr int kDefaultDisplayTimeMs = 10000;
    static constexpr int kMaintenanceIntervalMs = 180000;

private:
    struct Identity {
        QString hostName, ipAddr, macAddr;
    };
    Identity identity() const;
    // The guarded part of start-up: open, log, access check, first poll. Throws when the
    // server cannot be reached.
    void connectAndCheck();
    // Steps of a poll that may fail; false sends the poll down the failure path.
    bool poll();
    void failurePath();
    void showMessages(QStringList records, std::optional<int> fixedDisplayTimeMs);

    TClientLogic& m_logic;
    ServerConnection& m_connection;
    ClientView& m_view;
    const Clock& m_clock;
};

} // namespace qelm
