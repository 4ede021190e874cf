#pragma once

#include "client/core/RemoteCalls.h"
#include "client/core/ServerConnection.h"

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace qelm {

// A thread of its own for remote calls, with the connection it owns: a call that hangs
// there never holds up the thread that asked for it. Jobs run one after another, in the
// order posted, each with RemoteCalls over the thread's connection. Everything here is
// called from the thread that created the object (the user-interface thread), except the
// cancellations, which may come from anywhere. Destroying the object cancels the call in
// flight and every later one, and joins the thread.
class RemoteThread {
public:
    explicit RemoteThread(const QString& name);
    ~RemoteThread();
    RemoteThread(const RemoteThread&) = delete;
    RemoteThread& operator=(const RemoteThread&) = delete;

    // Runs job(RemoteCalls&) on the thread, then done(result) on this object's thread,
    // through its event loop, unless `context` is gone by then or this object is.
    template <typename Job, typename Done> void post(QObject* context, Job job, Done done);

    // Runs job(RemoteCalls&) on the thread and returns its result. Meanwhile the calling
    // thread goes on handling its events (timers, input, other results), so its caller must
    // be ready for that. When the caller's event loops are told to quit meanwhile (the
    // program ends), every call is cancelled and the job's failure result comes back.
    template <typename Job> auto call(Job job) -> std::invoke_result_t<Job&, RemoteCalls&>;

    // End the job in flight: its call fails, and so do its later calls; the next job's calls
    // go out. Thread-safe.
    void cancelJob() { m_connection.cancel(); }
    // End the job in flight and fail every later call, for good. Thread-safe.
    void cancelAll() { m_connection.cancelAll(); }

    // The thread's connection: touched only by jobs, or while no job can run.
    ServerConnection& connection() { return m_connection; }

private:
    QObject& worker() { return *m_worker; }

    ServerConnection m_connection;
    RemoteCalls m_calls{m_connection};
    QThread m_thread;
    // Lives on m_thread: jobs are delivered to it.
    std::unique_ptr<QObject> m_worker;
    // Lives on this object's thread: results are delivered to it.
    QObject m_receiver;
};

template <typename Job, typename Done>
void RemoteThread::post(QObject* context, Job job, Done done) {
    QMetaObject::invokeMethod(
        &worker(),
        [this, context = QPointer<QObject>(context), job, done]() mutable {
            m_connection.resume();
            auto result = job(m_calls);
            QMetaObject::invokeMethod(
                &m_receiver,
                [context, done, result]() mutable {
                    if (context)
                        done(std::move(result));
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

template <typename Job>
auto RemoteThread::call(Job job) -> std::invoke_result_t<Job&, RemoteCalls&> {
    using Result = std::invoke_result_t<Job&, RemoteCalls&>;
    std::optional<Result> result;
    std::promise<void> finished;
    const std::future<void> done = finished.get_future();
    QEventLoop loop;
    // Set on this thread by the job's own end of the loop; the promise alone cannot tell,
    // as this thread may wake up before the job's thread has kept it.
    bool answered = false;
    QMetaObject::invokeMethod(
        &worker(),
        [&] {
            m_connection.resume();
            result.emplace(job(m_calls));
            QMetaObject::invokeMethod(
                &loop,
                [&loop, &answered] {
                    answered = true;
                    loop.quit();
                },
                Qt::QueuedConnection);
            finished.set_value();
        },
        Qt::QueuedConnection);
    loop.exec();
    // The loop ends otherwise only when the program is ending: nothing more is to go out,
    // and the job must not outlive the references it holds.
    if (!answered)
        cancelAll();
    done.wait();
    return std::move(*result);
}

} // namespace qelm
