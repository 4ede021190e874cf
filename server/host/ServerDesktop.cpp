#include "server/host/ServerDesktop.h"

#include "platform/dialogs/Dialogs.h"
#include "platform/errors/Errors.h"

#include <functional>

namespace qelm {

ServerDesktop::ServerDesktop(TMainForm::Options options, AlertWindowManager::TimeSource alertTime)
    : m_main(std::make_unique<TMainForm>(std::move(options)))
    , m_container(std::make_unique<TServerContainer1>(m_main->ServerClass())) {
    // The service starts after the settings are read; the first backup runs beside it.
    m_main->FormCreate([this] {
        try {
            m_container->start();
        } catch (const Error& e) {
            m_main->reportError(e.message());
        }
        // The program goes on without the service, and so do its backups.
        return true;
    });

    TServerClass& server = m_main->ServerClass();
    Dialogs& dialogs = m_main->dialogs();
    m_msgList = std::make_unique<server::Tfm_msgList>(server, dialogs, nullptr, alertTime);
    m_config = std::make_unique<server::Tfm_ServerConfig>(
        server, std::bind_front(&TServerContainer1::moveTo, m_container.get()), dialogs);
    m_sendMsg = std::make_unique<server::Tfm_sendMsg>(server, dialogs);
    m_sendMsg->setHistoryRefill([this] { m_msgList->refillAfterSend(); });
    m_main->setWindows({m_msgList.get(), m_sendMsg.get(), m_config.get()});
    // The history was filled while the first backup may still have been moving records.
    QObject::connect(&m_main->shell(), &ServerShell::startUpBackupEnded, m_msgList.get(),
                     [this] { m_msgList->FormCreate(); });
}

ServerDesktop::~ServerDesktop() = default;

std::optional<DataLock> ServerDesktop::takeDataLock(const QString& iniPath, Dialogs& dialogs) {
    return DataLock::take(iniPath, [&dialogs](const QString& m) { dialogs.error(nullptr, m); });
}

void ServerDesktop::setDataLock(DataLock& lock) {
    m_config->setMoveDataLock(std::bind_front(&DataLock::moveTo, &lock));
}

} // namespace qelm
