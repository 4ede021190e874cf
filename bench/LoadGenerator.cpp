#include "bench/LoadGenerator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/resource.h>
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
    char mac[32];
    std::snprintf(mac, sizeof mac, "02-00-00-%02X-%02X-%02X", (pc >> 16) & 0xFF, (pc >> 8) & 0xFF,
                  pc & 0xFF);
    char body[256];
    std::snprintf(body, sizeof body,
                  "{\"_parameters\":[%.17g,\"グループＡ\",\"%s\",\"10.%d.%d.%d\",\"PC%05d\","
                  "\"bench\"]}",
                  plan.since, mac, (pc >> 16) & 0xFF, (pc >> 8) & 0xFF, pc & 0xFF, pc);
    char head[256];
    std::snprintf(head, sizeof head,
                  "POST /datasnap/rest/TServerMethods1/checkMessage HTTP/1.1\r\n"
                  "Host: 127.0.0.1:%u\r\nContent-Type: application/json\r\n"
                  "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                  unsigned(plan.port), std::strlen(body));
    return std::string(head) + body;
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

// The answer is complete: status line, headers and Content-Length bytes of body.
// Returns -1 while incomplete, else the status.
int completeStatus(const std::string& in) {
    const std::size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos)
        return -1;
    std::size_t length = 0;
    std::string head = in.substr(0, end);
    std::transform(head.begin(), head.end(), head.begin(), ::tolower);
    const std::size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos)
        length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    if (in.size() < end + 4 + length)
        return -1;
    return in.size() > 12 ? std::atoi(in.c_str() + 9) : 0;
}

void raiseDescriptorLimit() {
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

LoadResult runLoad(const LoadPlan& plan) {
    raiseDescriptorLimit();
    const std::vector<Poll> polls = schedule(plan);
    std::vector<std::string> requests(std::size_t(plan.pcs));
    for (int pc = 0; pc < plan.pcs; ++pc)
        requests[std::size_t(pc)] = request(plan, pc);

    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(plan.port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // only ever the loopback address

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
            if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 &&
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
            const int status = completeStatus(c.received);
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
