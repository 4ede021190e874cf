#pragma once

#include "platform/rpc/Rpc.h"

#include <microhttpd.h>

namespace qelm::rpc {

// The request headers of one daemon connection, for a method's guard. Valid while the
// request is being answered; only the daemon includes this.
class ConnectionHeaders final : public RequestHeaders {
public:
    explicit ConnectionHeaders(MHD_Connection* connection)
        : m_connection(connection) {}

    std::optional<std::string> value(const char* name) const override {
        const char* text = MHD_lookup_connection_value(m_connection, MHD_HEADER_KIND, name);
        return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
    }

    QString peerAddress() const override;

private:
    MHD_Connection* m_connection;
};

} // namespace qelm::rpc
