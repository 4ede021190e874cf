/*
 * Builds the state the daemon's callbacks share, sizing the shares of held calls and the admission
 * limits from the same service limits and connection count.
 */
#include "platform/rpc/server/DaemonContext.h"

#include <algorithm>
#include <utility>

namespace qelm::rpc {
// Deferrals sits behind a shared pointer because each Deferred keeps it alive, so an answer that
// comes late still finds its shard.
DaemonContext::DaemonContext(const MethodTable& methods, const ResourceSource* source,
                             const ServiceLimits& limits, unsigned connections, bool https,
                             RefusalReport onRefused)
    : table(methods)
    , resources(source)
    , refused(std::move(onRefused))
    , deferrals(std::make_shared<Deferrals>(limits.waitsPerAddress,
                                            ConnectionAdmission::heldAtMost(connections)))
    , admission(ConnectionAdmission::Limits::ofService(limits, connections))
    , rates(limits.callsPerSecond, limits.callBurst)
    , tls(https) {
}

} // namespace qelm::rpc
