#pragma once

#include "platform/rpc/Rpc.h"
#include "platform/rpc/server/RefusalTexts.h"

#include <memory>
#include <microhttpd.h>
#include <string_view>

// How the HTTP daemon sends its replies: JSON bodies, one response shared by the connections
// that get the same body, and the fixed error texts (RefusalTexts.h). Only the daemon includes
// this.
namespace qelm::rpc {

struct ResponseDeleter {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using Response = std::unique_ptr<MHD_Response, ResponseDeleter>;

// Queues `response` as JSON with `status` (and an Allow header when `allow` is set).
MHD_Result queueJson(MHD_Connection* connection, unsigned status, const Response& response,
                     const char* allow = nullptr);
// Answers with the reply's body; the response takes it (or its share) and frees it.
MHD_Result sendReply(MHD_Connection* connection, Reply reply);
// Answers with one of the fixed texts above, which live as long as the program.
MHD_Result sendFixed(MHD_Connection* connection, unsigned status, std::string_view body,
                     const char* allow = nullptr);

} // namespace qelm::rpc
