/*
 * Drives registMessage load against one server or a cluster. runPosts starts one thread per
 * connection, and each thread takes the next call number from a shared atomic counter until
 * `count` is reached, so calls go to whichever thread is free. Each call is sent on a kept-alive
 * connection and its answer awaited. Its send and answer times go into slots indexed by call
 * number, and each thread merges its latencies under a mutex at the end. postedNumbers reads the
 * numbers back out of a wait's answer, so callers can match posts to what arrived.
 */
#include "bench/Poster.h"

#include "bench/LoopbackHttp.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qelm::bench {
namespace {

constexpr std::string_view kMessageText = "bench message ";

std::string postRequest(const PostPlan& plan, int n) {
    // One JSON string holding key=value lines; the JSON escape \r\n reaches the server as CR LF.
    // For n=7 the text is "bench message 7" and randam=7. dateTime and groupName go in unescaped.
    const std::string body = "{\"_parameters\":[\"dateTime=" + plan.dateTime +
                             "\\r\\ndataType=1\\r\\nmessageText=" + std::string(kMessageText) +
                             std::to_string(n) + "\\r\\ngroupName=" + plan.groupName +
                             "\\r\\nlevel=3\\r\\nrandam=" + std::to_string(n) +
                             "\\r\\nsenderName=bench\"]}";
    return callRequest(plan.port, "registMessage", body);
}

} // namespace

PostResult runPosts(const PostPlan& plan) {
    std::atomic<int> next = 0;
    std::atomic<int> errors = 0;
    std::mutex mutex;
    std::vector<std::int64_t> latencies;
    // Clamping at 0 means a negative count makes empty vectors and no calls.
    std::vector<std::int64_t> sentNs(std::size_t(std::max(0, plan.count)), 0);
    std::vector<std::int64_t> answeredNs(sentNs.size(), 0);
    const std::int64_t start = monotonicNs();
    std::vector<std::thread> threads;
    for (int c = 0; c < plan.connections; ++c) {
        const std::uint16_t port = portInTurn(plan.port, plan.otherPorts, std::size_t(c));
        // Everything is shared by reference except `port`, which differs for each thread.
        threads.emplace_back([&, port] {
            int fd = connectLoopback(port);
            std::string buffer;
            std::vector<std::int64_t> mine;
            // next++ is atomic, so each index in [0, count) goes to exactly one thread.
            for (int i = next++; i < plan.count; i = next++) {
                const std::string request = postRequest(plan, plan.firstNumber + i);
                if (plan.perSecond > 0)
                    std::this_thread::sleep_for(std::chrono::nanoseconds(
                        start + std::int64_t(i * 1e9 / plan.perSecond) - monotonicNs()));
                const std::int64_t t0 = monotonicNs();
                // A connection that failed to open (fd -1) counts as a failed send.
                const bool sent = fd >= 0 && send(fd, request.data(), request.size(),
                                                  MSG_NOSIGNAL) == ssize_t(request.size());
                std::string body;
                // A failed call is counted but not retried, and its time slots stay 0. The
                // connection is replaced and the buffer cleared, since leftover bytes belonged to
                // the dropped connection.
                if (!sent || readAnswer(fd, buffer, &body) != 200 ||
                    body != R"({"result":[true]})") {
                    ++errors;
                    if (fd >= 0)
                        close(fd);
                    fd = connectLoopback(port);
                    buffer.clear();
                    continue;
                }
                const std::int64_t t1 = monotonicNs();
                if (plan.onTaken)
                    plan.onTaken(plan.firstNumber + i);
                // Each thread writes only its own calls.
                sentNs[std::size_t(i)] = t0;
                answeredNs[std::size_t(i)] = t1;
                // Microseconds, as summarize expects.
                mine.push_back((t1 - t0) / 1000);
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
    // Only calls answered true count, divided by all elapsed time, including pacing sleeps.
    r.perSecond = double(latencies.size()) / (double(monotonicNs() - start) / 1e9);
    r.latency = summarize(std::move(latencies));
    r.sentNs = std::move(sentNs);
    r.answeredNs = std::move(answeredNs);
    return r;
}

std::vector<int> postedNumbers(std::string_view text) {
    std::vector<int> numbers;
    for (std::size_t at = text.find(kMessageText); at != std::string_view::npos;
         at = text.find(kMessageText, at + 1)) {
        int n = 0;
        const char* digits = text.data() + at + kMessageText.size();
        // from_chars stops at the first non-digit, so "bench message 42\r\n" yields 42; a match
        // with no digits after it is skipped.
        const auto [end, error] = std::from_chars(digits, text.data() + text.size(), n);
        if (error == std::errc() && end != digits)
            numbers.push_back(n);
    }
    return numbers;
}

} // namespace qelm::bench
