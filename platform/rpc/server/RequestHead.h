#pragma once

#include "platform/rpc/server/DaemonContext.h"

#include <microhttpd.h>
#include <string_view>

namespace qelm::rpc {

// First call for a request: only its headers have arrived. Everything that can be refused
// is refused here, before a byte of the body is read; a request that goes on gets its
// PendingRequest in `*context` (freed when the request ends).
MHD_Result onHeaders(DaemonContext& daemon, MHD_Connection* connection, const char* url,
                     std::string_view verb, std::string_view version, void** context);

} // namespace qelm::rpc
