#pragma once

#include "server/host/DataLock.h"
#include "server/host/ServerContainer.h"
#include "server/host/ServerMainForm.h"
#include "server/ui/ServerConfig.h"
#include "server/ui/ServerMsgList.h"
#include "server/ui/ServerSendMsg.h"

#include <memory>

namespace qelm {

// The server program on a desktop, created in its start-up order: the hidden main window and
// its start sequence (which never waits for the tray) with the HTTP service and the first
// backup beside it, then the history, settings and send windows, all hidden. A port that cannot be
// bound is reported in a message box; the program goes on (the settings window can move the service
// to another port).
class ServerDesktop {
public:
    explicit ServerDesktop(TMainForm::Options options, AlertWindowManager::TimeSource alertTime =
                                                           AlertWindowManager::TimeSource::Timer);
    ~ServerDesktop();
    ServerDesktop(const ServerDesktop&) = delete;
    ServerDesktop& operator=(const ServerDesktop&) = delete;

    // The data lock of the settings file at `iniPath` (DataLock::take); who holds it is said
    // in an error message box.
    static std::optional<DataLock> takeDataLock(const QString& iniPath, Dialogs& dialogs);

    // The settings window moves this lock when the data file changes; it outlives the desktop.
    void setDataLock(DataLock& lock);

    TMainForm& MainForm() { return *m_main; }
    TServerContainer1& ServerContainer1() { return *m_container; }
    server::Tfm_msgList& fm_msgList() { return *m_msgList; }
    server::Tfm_ServerConfig& fm_ServerConfig() { return *m_config; }
    server::Tfm_sendMsg& fm_sendMsg() { return *m_sendMsg; }

private:
    // In start-up order, so that they end in reverse: the windows, the HTTP service, then the
    // main window with the core the service calls.
    std::unique_ptr<TMainForm> m_main;
    std::unique_ptr<TServerContainer1> m_container;
    std::unique_ptr<server::Tfm_msgList> m_msgList;
    std::unique_ptr<server::Tfm_ServerConfig> m_config;
    std::unique_ptr<server::Tfm_sendMsg> m_sendMsg;
};

} // namespace qelm
