#include "client/core/RemoteThread.h"

namespace qelm {

RemoteThread::RemoteThread(const QString& name)
    : m_worker(std::make_unique<QObject>()) {
    m_thread.setObjectName(name);
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

RemoteThread::~RemoteThread() {
    cancelAll();
    m_thread.quit();
    m_thread.wait();
}

} // namespace qelm
