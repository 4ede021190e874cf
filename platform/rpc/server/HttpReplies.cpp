#include "platform/rpc/server/HttpReplies.h"

#include <string>
#include <utility>

namespace qelm::rpc {

MHD_Result queueJson(MHD_Connection* connection, unsigned status, const Response& response,
                     const char* allow) {
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
    if (allow != nullptr) {
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW, allow);
    }
    return MHD_queue_response(connection, status, response.get());
}

namespace {

// The bytes of a response: the reply's own body, or the body it shares with other calls.
struct ResponseBody {
    std::string own;
    std::shared_ptr<const std::string> shared;

    const std::string& text() const { return shared ? *shared : own; }
};

// The last reply a worker thread sent, with its response. After a post, thousands of held
// calls get the same answer: the library can send one response to many connections (it
// counts their uses), so the response is made once per thread rather than once per call.
class LastResponse {
public:
    MHD_Response* find(unsigned status, const std::string& body) const {
        if (!m_response || m_status != status)
            return nullptr;
        // A shared body is the same object: its bytes need no comparing.
        const std::string& mine = m_body->text();
        return &mine == &body || mine == body ? m_response.get() : nullptr;
    }
    // Keeps `response`, made from `body`, in place of the last one; the connections still
    // sending the last one keep it alive until they are done.
    void keep(unsigned status, const ResponseBody* body, Response response) {
        m_response = std::move(response);
        m_body = body;
        m_status = status;
    }

private:
    unsigned m_status = 0;
    const ResponseBody* m_body = nullptr; // owned by the response
    Response m_response;
};

} // namespace

MHD_Result sendReply(MHD_Connection* connection, Reply reply) {
    thread_local LastResponse last;
    if (MHD_Response* same = last.find(reply.status, reply.text()))
        return MHD_queue_response(connection, reply.status, same);
    auto body = std::make_unique<ResponseBody>(
        ResponseBody{std::move(reply.body), std::move(reply.shared)});
    const std::string& text = body->text();
    Response response(MHD_create_response_from_buffer_with_free_callback_cls(
        text.size(), const_cast<char*>(text.data()),
        [](void* owned) { delete static_cast<ResponseBody*>(owned); }, body.get()));
    if (!response)
        return MHD_NO;
    const ResponseBody* const kept = body.release();
    const MHD_Result queued = queueJson(connection, reply.status, response);
    last.keep(reply.status, kept, std::move(response));
    return queued;
}

MHD_Result sendFixed(MHD_Connection* connection, unsigned status, std::string_view body,
                     const char* allow) {
    const Response response(MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_PERSISTENT));
    return queueJson(connection, status, response, allow);
}

} // namespace qelm::rpc
