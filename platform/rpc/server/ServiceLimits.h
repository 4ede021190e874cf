#pragma once

#include <chrono>
#include <functional>

namespace qelm::rpc {

// What one address may ask of the HTTP service. The defaults suit an office of a few
// thousand PCs; an office behind one NAT address may need more connections per address.
struct ServiceLimits {
    // Connections from one address that are still sending a request (held calls and
    // answered calls do not count); more are closed at once. 0: no limit.
    unsigned connectionsPerAddress = 200;
    // Held calls of one address; beyond, its oldest is answered at once. 0: no limit.
    unsigned waitsPerAddress = 5000;
    // Calls of rate-limited methods per second and address, and how many may come at once
    // after a quiet spell; more are answered 429. A rate of 0: no limit.
    double callsPerSecond = 20;
    unsigned callBurst = 60;
    // The time a connection has to send a whole request, head and body, counted from its
    // opening or from its previous answer; then it is closed. Held calls are not cut.
    std::chrono::milliseconds requestTime{10000};

    bool operator==(const ServiceLimits&) const = default;
};

// Called, from the service's threads, for each connection closed at once because its address
// holds too many while the service is near its limits.
using RefusalReport = std::function<void()>;

} // namespace qelm::rpc
