#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qelm::rpc {

// Watches the sockets of held calls for their client going away (closed, reset, or silent
// past TCP keep-alive), which the HTTP daemon does not look for while a call is suspended,
// and hands such a call to `gone` on a thread of its own. A socket stays watched until it
// closes; a call that was answered meanwhile is handed on all the same, and `gone` must
// leave it be. A socket's watch is set once and then kept for its later calls until it
// reports, so that a client holding call after call on one connection costs no system call
// here after its first.
class HangupWatch {
public:
    using Gone = std::function<void(const std::shared_ptr<void>& call)>;

    explicit HangupWatch(Gone gone);
    ~HangupWatch();
    HangupWatch(const HangupWatch&) = delete;
    HangupWatch& operator=(const HangupWatch&) = delete;

    // Watches socket `fd` (once more) for the client of `call` going away.
    void watch(int fd, std::weak_ptr<void> call);
    // Forgets socket `fd`: called before it is closed, as its number may come back for another
    // connection.
    void forget(int fd);
    // Stops the thread; `gone` is not called afterwards.
    void stop();

private:
    void run();

    const Gone m_gone;
    int m_epoll = -1;
    int m_wake = -1;
    std::mutex m_mutex;
    struct Watched {
        std::weak_ptr<void> call;
        // Its one-shot report is set and has not come yet.
        bool armed = false;
    };
    std::unordered_map<int, Watched> m_calls;
    std::thread m_thread;
};

} // namespace qelm::rpc
