#pragma once

#include "client/shell/ClientMainWindow.h"

#include <QWidget>
#include <memory>

namespace qelm {

// The client's settings, send and history windows, owned by the program.
struct ClientWindowSet {
    std::unique_ptr<QWidget> config;  // fm_config2
    std::unique_ptr<QWidget> sendMsg; // fm_sendMsg2
    std::unique_ptr<QWidget> msgList; // fm_msgList

    ClientWindows view() const { return {msgList.get(), sendMsg.get(), config.get()}; }
};

// Creates the settings, send and history windows, in that order, after the main window's
// start-up; they reach the client logic and the connection through `main`. None is shown.
ClientWindowSet createClientWindows(Tfm_Main& main);

} // namespace qelm
