/*
 * Keeps a FIFO of jobs under one mutex. post appends a job and signals. run pops each job and runs
 * it with the lock released. finish sets the flag, after which run drains the queue and returns
 * and the thread is joined.
 */
#include "platform/rpc/server/SerialWorker.h"

namespace qelm::rpc {

SerialWorker::SerialWorker()
    : m_thread([this] { run(); }) {
}

SerialWorker::~SerialWorker() {
    finish();
}

bool SerialWorker::post(std::function<void()> job) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_finishing)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return true;
}

void SerialWorker::finish() {
    {
        const std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_one();
    // A job calling finish runs on the worker's own thread, and joining it there would deadlock,
    // so that case returns without waiting.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void SerialWorker::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_finishing || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // finishing, and nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace qelm::rpc
