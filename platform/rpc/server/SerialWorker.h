#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qelm::rpc {

// Runs jobs one at a time, in the order they were posted, on a thread of its own. The calls
// that wait for the disk run here, so that the daemon's worker threads never wait for them.
class SerialWorker {
public:
    SerialWorker();
    // finish().
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues the job; false (and the job dropped) once finish() has begun.
    bool post(std::function<void()> job);
    // Refuses new jobs, runs every job queued so far, and ends the thread. Idempotent.
    void finish();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_finishing = false;
    std::thread m_thread;
};

} // namespace qelm::rpc
