#include "bench/Poster.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qelm::bench {
namespace {

int connectLoopback(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string postRequest(std::uint16_t port, const std::string& dateTime, int n) {
    const std::string body =
        "{\"_parameters\":[\"dateTime=" + dateTime +
        "\\r\\ndataType=1\\r\\nmessageText=bench message " + std::to_string(n) +
        "\\r\\ngroupName=グループＢ\\r\\nlevel=3\\r\\nrandam=" + std::to_string(n) +
        "\\r\\nsenderName=bench\"]}";
    return "POST /datasnap/rest/TServerMethods1/registMessage HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Reads one answer from a kept-alive connection; its status, 0 on failure.
int readAnswer(int fd, std::string& buffer) {
    for (;;) {
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = buffer.substr(0, end);
            for (char& c : head)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            const std::size_t at = head.find("\r\ncontent-length:");
            const std::size_t length =
                at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
            if (buffer.size() >= end + 4 + length) {
                const int status = std::atoi(buffer.c_str() + 9);
                buffer.erase(0, end + 4 + length);
                return status;
            }
        }
        char chunk[8192];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return 0;
        buffer.append(chunk, std::size_t(got));
    }
}

} // namespace

PostResult runPosts(const PostPlan& plan) {
    std::atomic<int> next = 0;
    std::atomic<int> errors = 0;
    std::mutex mutex;
    std::vector<std::int64_t> latencies;
    const std::int64_t start = monotonicNs();
    std::vector<std::thread> threads;
    for (int c = 0; c < plan.connections; ++c) {
        threads.emplace_back([&] {
            int fd = connectLoopback(plan.port);
            std::string buffer;
            std::vector<std::int64_t> mine;
            for (int n = next++; n < plan.count; n = next++) {
                const std::string request = postRequest(plan.port, plan.dateTime, n);
                const std::int64_t t0 = monotonicNs();
                const bool sent = fd >= 0 && send(fd, request.data(), request.size(),
                                                  MSG_NOSIGNAL) == ssize_t(request.size());
                if (!sent || readAnswer(fd, buffer) != 200) {
                    ++errors;
                    if (fd >= 0)
                        close(fd);
                    fd = connectLoopback(plan.port);
                    buffer.clear();
                    continue;
                }
                mine.push_back((monotonicNs() - t0) / 1000);
            }
            if (fd >= 0)
                close(fd);
            const std::lock_guard lock(mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& t : threads)
        t.join();
    PostResult r;
    r.posts = plan.count;
    r.errors = errors;
    r.perSecond = double(latencies.size()) / (double(monotonicNs() - start) / 1e9);
    r.latency = summarize(std::move(latencies));
    return r;
}

} // namespace qelm::bench
