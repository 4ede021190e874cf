#pragma once

#include "platform/rpc/server/ResourceSource.h"

#include <microhttpd.h>

// The HTTP daemon's side of a ResourceSource: what a GET request gives it, and how its reply
// is sent. Only the daemon includes this.
namespace qelm::rpc {

ResourceRequest resourceRequest(MHD_Connection* connection, const char* url);
MHD_Result sendResource(MHD_Connection* connection, const ResourceReply& reply);

} // namespace qelm::rpc
