#pragma once

#include "platform/log/WarningThrottle.h"
#include "platform/rpc/server/ConnectionAdmission.h"
#include "platform/rpc/server/Deferrals.h"
#include "platform/rpc/server/HangupWatch.h"
#include "platform/rpc/server/RateLimiter.h"
#include "platform/rpc/server/ResourceSource.h"
#include "platform/rpc/server/SerialWorker.h"
#include "platform/rpc/server/ServiceLimits.h"
#include "platform/rpc/server/WorkerActivity.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qelm::rpc {

class MethodTable;
struct Method;

// What the daemon's callbacks share: the methods, the held calls, the admission of
// connections and calls, the serial worker. Outlives the daemon.
struct DaemonContext {
    DaemonContext(const MethodTable& methods, const ResourceSource* source,
                  const ServiceLimits& limits, unsigned connections, bool https,
                  RefusalReport onRefused);

    const MethodTable& table;
    const ResourceSource* resources;
    const RefusalReport refused;
    std::shared_ptr<Deferrals> deferrals;
    // A held call whose client went away is let go, so that its connection closes.
    HangupWatch hangups{[](const std::shared_ptr<void>& call) {
        Deferred::release(std::static_pointer_cast<Deferred>(call));
    }};
    ConnectionAdmission admission;
    RateLimiter rates;
    // Runs the serialized methods (posts and deletions: each waits for the disk).
    SerialWorker serial;
    WorkerActivity workers;
    // The daemon speaks HTTPS: the origin of its own pages is https://.
    bool tls;
    // The library's own reports, each kind (its format) at most once a minute: a peer that
    // fails TLS handshakes one after another cannot flood the log. The library has a few
    // dozen formats, so the map stays small.
    std::mutex libraryLogMutex;
    std::map<std::string, WarningThrottle> libraryLog;
};

// A call whose body is still arriving, or whose answer is awaited; or a GET of a resource,
// answered once its request is complete.
struct PendingRequest {
    const Method* method;
    std::string body;
    std::shared_ptr<Deferred> deferred = nullptr;
    std::optional<ResourceReply> resource = std::nullopt;
};

} // namespace qelm::rpc
