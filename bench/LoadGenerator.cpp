#include "bench/LoadGenerator.h"

#include "bench/LoopbackHttp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace qelm::bench {
namespace {

struct Poll {
    std::int64_t dueNs; // from the start
    int pc;
};

enum class State { Connecting, Reading };

struct Connection {
    int pc = 0;
    std::int64_t dueNs = 0;
    State state = State::Connecting;
    std::string received;
};

std::string request(const LoadPlan& plan, int pc) {
    return callRequest(plan.port, "checkMessage",
                       "{\"_parameters\":[" + pollParameters(plan.since, pc) + "]}", true);
}

std::vector<Poll> schedule(const LoadPlan& plan) {
    std::vector<Poll> polls;
    if (plan.burst) {
        for (int pc = 0; pc < plan.pcs; ++pc)
            polls.push_back({std::int64_t(plan.windowMs * 1e6 * pc / plan.pcs), pc});
        return polls;
    }
    const double interval = plan.intervalS * 1e9;
    for (int pc = 0; pc < plan.pcs; ++pc) {
        for (double t = interval * pc / plan.pcs; t < plan.durationS * 1e9; t += interval)
            polls.push_back({std::int64_t(t), pc});
    }
    std::sort(polls.begin(), polls.end(),
              [](const Poll& a, const Poll& b) { return a.dueNs < b.dueNs; });
    return polls;
}

} // namespace

LoadResult runLoad(const LoadPlan& plan) {
    raiseDescriptorLimit();
    const std::vector<Poll> polls = schedule(plan);
    std::vector<std::string> requests(std::size_t(plan.pcs));
    for (int pc = 0; pc < plan.pcs; ++pc)
        requests[std::size_t(pc)] = request(plan, pc);

    const sockaddr_in server = loopbackAddress(plan.port);

    const int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0)
        throw std::runtime_error("epoll_create1 failed");
    std::unordered_map<int, Connection> open;
    LoadResult result;
    result.scheduled = polls.size();
    std::vector<std::int64_t> latencies;
    latencies.reserve(polls.size());

    const auto fail = [&](int fd, const std::string& kind) {
        ++result.errors;
        ++result.errorKinds[kind];
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        open.erase(fd);
    };

    const std::int64_t start = monotonicNs();
    const std::int64_t timeoutNs = std::int64_t(plan.timeoutS * 1e9);
    std::size_t next = 0;
    std::int64_t lastTimeoutScan = 0;
    std::vector<epoll_event> events(1024);
    while (next < polls.size() || !open.empty()) {
        std::int64_t now = monotonicNs() - start;
        for (; next < polls.size() && polls[next].dueNs <= now; ++next) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                ++result.errors;
                ++result.errorKinds["socket: " + std::string(std::strerror(errno))];
                continue;
            }
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection& c = open[fd];
            c.pc = polls[next].pc;
            c.dueNs = polls[next].dueNs;
            epoll_event ev = {};
            ev.events = EPOLLOUT;
            ev.data.fd = fd;
            epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
                errno != EINPROGRESS)
                fail(fd, "connect: " + std::string(std::strerror(errno)));
        }
        std::int64_t waitNs = 50'000'000;
        if (next < polls.size())
            waitNs = std::clamp<std::int64_t>(polls[next].dueNs - now, 0, waitNs);
        const timespec wait = {time_t(waitNs / 1'000'000'000), long(waitNs % 1'000'000'000)};
        const int n = epoll_pwait2(ep, events.data(), int(events.size()), &wait, nullptr);
        now = monotonicNs() - start;
        for (int i = 0; i < n; ++i) {
            const int fd = events[std::size_t(i)].data.fd;
            const auto it = open.find(fd);
            if (it == open.end())
                continue;
            Connection& c = it->second;
            if (c.state == State::Connecting) {
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                if (error != 0) {
                    fail(fd, "connect: " + std::string(std::strerror(error)));
                    continue;
                }
                const std::string& req = requests[std::size_t(c.pc)];
                if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
                    fail(fd, "send");
                    continue;
                }
                c.state = State::Reading;
                epoll_event ev = {};
                ev.events = EPOLLIN;
                ev.data.fd = fd;
                epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
                continue;
            }
            char buffer[16384];
            bool closed = false;
            for (;;) {
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    c.received.append(buffer, std::size_t(got));
                    continue;
                }
                closed = got == 0 || (errno != EAGAIN && errno != EINTR);
                break;
            }
            const std::optional<AnswerFrame> answer = completeAnswer(c.received);
            const int status = answer ? answer->status : -1;
            if (status == 200) {
                latencies.push_back((now - c.dueNs) / 1000);
                epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                open.erase(it);
            } else if (status > 0) {
                fail(fd, "status " + std::to_string(status));
            } else if (closed) {
                fail(fd, "closed before the answer");
            }
        }
        if (now - lastTimeoutScan > 100'000'000) {
            lastTimeoutScan = now;
            std::vector<int> late;
            for (const auto& [fd, c] : open) {
                if (now - c.dueNs > timeoutNs)
                    late.push_back(fd);
            }
            for (const int fd : late)
                fail(fd, "timeout");
        }
    }
    close(ep);
    result.seconds = double(monotonicNs() - start) / 1e9;
    result.latency = summarize(std::move(latencies));
    return result;
}

} // namespace qelm::bench
