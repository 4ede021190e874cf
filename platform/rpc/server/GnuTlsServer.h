#pragma once

#include "platform/rpc/server/TlsCredentials.h"

#include <boost/system/error_code.hpp>
#include <gnutls/gnutls.h>
#include <memory>

namespace qelm::rpc {

// The server side of GnuTLS for the Beast daemon: the certificate and key, and the priority
// cache of the `tlsPriorities` string (the default when empty), both loaded once; each
// connection gets a session of its own from them. The same GnuTLS settings as the
// libmicrohttpd daemon gives its library, so both engines speak the same TLS.
class GnuTlsServer {
public:
    struct SessionEnd {
        void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
    };
    using Session = std::unique_ptr<gnutls_session_int, SessionEnd>;

    // Throws RpcError naming the port when the certificate and key cannot be used together,
    // or the priority string is not valid.
    GnuTlsServer(const TlsCredentials& credentials, quint16 port);
    ~GnuTlsServer();
    GnuTlsServer(const GnuTlsServer&) = delete;
    GnuTlsServer& operator=(const GnuTlsServer&) = delete;

    // A server session on socket `fd` (non-blocking), before its handshake; null when GnuTLS
    // has no memory for it.
    Session session(int fd) const;

private:
    gnutls_certificate_credentials_t m_credentials = nullptr;
    gnutls_priority_t m_priorities = nullptr;
};

// GnuTLS's error codes (negative) as Boost error codes.
const boost::system::error_category& gnutlsCategory();

} // namespace qelm::rpc
