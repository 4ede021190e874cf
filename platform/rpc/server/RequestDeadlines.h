#pragma once

#include <thread>

namespace qelm::rpc {

class ConnectionAdmission;
class WorkerActivity;

// The thread that cuts the connections past their request deadline (it shuts them down; the
// daemon then sees them end and closes them), and wakes the daemon for requests it has left
// unread. Both must outlive it; it stops when destroyed.
class RequestDeadlines {
public:
    RequestDeadlines(ConnectionAdmission& admission, const WorkerActivity& workers);

private:
    std::jthread m_thread;
};

} // namespace qelm::rpc
