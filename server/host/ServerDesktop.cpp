#include "server/host/ServerDesktop.h"

#include "platform/dialogs/Dialogs.h"
#include "platform/errors/Errors.h"

#include <functional>

namespace qelm {

ServerDesktop::ServerDesktop(TMainForm::Options options, AlertWindowManager::TimeSource alertTime)
    : m_main(std::make_unique<TMainForm>(std::move(options))) {
    m_main->FormCreate();

    m_container = std::make_unique<TServerContainer1>(m_main->ServerClass());
    try {
        m_container->start();
    } catch (const Error& e) {
        m_main->reportError(e.message());
    }

    TServerClass& server = m_main->ServerClass();
    Dialogs& dialogs = m_main->dialogs();
    m_msgList = std::make_unique<server::Tfm_msgList>(server, dialogs, nullptr, alertTime);
    m_config = std::make_unique<server::Tfm_ServerConfig>(
        server, std::bind_front(&TServerContainer1::moveTo, m_container.get()), dialogs);
    m_sendMsg = std::make_unique<server::Tfm_sendMsg>(server, dialogs);
    m_sendMsg->setHistoryRefill([this] { m_msgList->refillAfterSend(); });
    m_main->setWindows({m_msgList.get(), m_sendMsg.get(), m_config.get()});
}

ServerDesktop::~ServerDesktop() = default;

std::optional<DataLock> ServerDesktop::takeDataLock(const QString& iniPath, Dialogs& dialogs) {
    return DataLock::take(iniPath, [&dialogs](const QString& m) { dialogs.error(nullptr, m); });
}

void ServerDesktop::setDataLock(DataLock& lock) {
    m_config->setMoveDataLock(std::bind_front(&DataLock::moveTo, &lock));
}

} // namespace qelm
