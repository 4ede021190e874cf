#pragma once

#include "platform/rpc/Rpc.h"
#include "server/core/ServerMetrics.h"

#include <memory>
#include <vector>

namespace qelm {

// The methods of `methods`, each counting its answers and errors in `metrics` (an error is a
// call its handler throws from, or answers other than 200, or its guard refuses; a call
// whose parameters do not match never reaches the method and is not counted); the methods
// that reach the message store also time their handler as one store call, and a
// registMessage answered true counts a post. The methods share `metrics`: a held call may be
// answered after the service and its owner are gone (the server core answers it as it ends).
// The wrappers add two clock reads and relaxed atomic increments to a call; a held call gets
// one more small function object for its answer.
std::vector<rpc::Method> meteredMethods(std::vector<rpc::Method> methods,
                                        const std::shared_ptr<ServerMetrics>& metrics);

} // namespace qelm
