/*
 * Connects the daemon to a ResourceSource. resourceRequest gathers a GET's path, If-None-Match tag
 * and caller address into a ResourceRequest. sendResource queues a ResourceReply as an MHD
 * response whose body lives in a heap QByteArray, freed by the response's callback.
 */
#include "platform/rpc/server/ResourceReplies.h"

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>

namespace qelm::rpc {
namespace {

// The caller's address; an IPv4 caller of a dual-stack socket in its dotted form.
std::string peerAddressOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // With no address known, the result is an empty string.
    if (info == nullptr || info->client_addr == nullptr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    }
    // An address of another family leaves the zeroed buffer, giving an empty string.
    return text;
}

} // namespace

ResourceRequest resourceRequest(MHD_Connection* connection, const char* url) {
    const char* tag =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
    return {url, tag != nullptr ? std::string_view(tag) : std::string_view(),
            peerAddressOf(connection)};
}

MHD_Result sendResource(MHD_Connection* connection, const ResourceReply& reply) {
    // The response shares the body's bytes (no copy) and releases them when it is destroyed;
    // the daemon only reads them.
    auto body = std::make_unique<QByteArray>(reply.body);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        static_cast<std::size_t>(body->size()), const_cast<char*>(body->constData()),
        [](void* bytes) { delete static_cast<QByteArray*>(bytes); }, body.get());
    if (response == nullptr)
        return MHD_NO;
    // Ownership passes to the response only once it exists; if creation failed, the unique_ptr
    // still frees the copy.
    body.release();
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, reply.status, response);
    // MHD_queue_response keeps its own reference, so dropping ours here does not free the body
    // before it is sent.
    MHD_destroy_response(response);
    return queued;
}

} // namespace qelm::rpc
