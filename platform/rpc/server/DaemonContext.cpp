#include "platform/rpc/server/DaemonContext.h"

#include <algorithm>
#include <utility>

namespace qelm::rpc {
namespace {

// Connections kept for requests that are not held: 5 % of the connection limit, at least 64.
unsigned keptConnections(unsigned connections) {
    return std::max(64u, connections / 20);
}

ConnectionAdmission::Limits admissionLimits(const ServiceLimits& limits, unsigned connections) {
    ConnectionAdmission::Limits l;
    l.perAddress = limits.connectionsPerAddress;
    l.requestTime = limits.requestTime;
    // A quarter of the connections at most, unless that is fewer than a burst of thousands.
    l.quick = std::max(4096u, connections / 4);
    l.connections = connections;
    l.kept = keptConnections(connections);
    // An address with this many connections already is left out of the kept share.
    l.few = std::max(1u, l.kept / 8);
    return l;
}

} // namespace

DaemonContext::DaemonContext(const MethodTable& methods, const ResourceSource* source,
                             const ServiceLimits& limits, unsigned connections, bool https,
                             RefusalReport onRefused)
    : table(methods)
    , resources(source)
    , refused(std::move(onRefused))
    , deferrals(std::make_shared<Deferrals>(limits.waitsPerAddress,
                                            connections > keptConnections(connections)
                                                ? connections - keptConnections(connections)
                                                : 1))
    , admission(admissionLimits(limits, connections))
    , rates(limits.callsPerSecond, limits.callBurst)
    , tls(https) {
}

} // namespace qelm::rpc
