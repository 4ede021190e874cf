#include "platform/rpc/server/BeastStream.h"

#include <boost/asio/error.hpp>
#include <sys/socket.h>

namespace qelm::rpc {

BeastStream::BeastStream(Socket socket, GnuTlsServer::Session tls)
    : m_socket(std::move(socket))
    , m_tls(std::move(tls)) {
    if (m_tls) {
        // GnuTLS reads and writes the descriptor itself: it must not block.
        error_code ignored;
        m_socket.native_non_blocking(true, ignored);
    }
}

BeastStream::Outcome BeastStream::outcomeOf(long result) {
    if (result >= 0)
        return Outcome{false, {}, static_cast<std::size_t>(result)};
    if (result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED)
        return Outcome{true, {}, 0};
    // A client that closes without a closing alert ends the stream as one that sends it.
    if (result == GNUTLS_E_PREMATURE_TERMINATION)
        return Outcome{false, boost::asio::error::eof, 0};
    m_established = false;
    return Outcome{false, error_code(static_cast<int>(result), gnutlsCategory()), 0};
}

BeastStream::Outcome BeastStream::handshake() {
    for (;;) {
        const int result = gnutls_handshake(m_tls.get());
        // A warning alert, or data before the end of the handshake, is not the end of it.
        if (result < 0 && result != GNUTLS_E_AGAIN && result != GNUTLS_E_INTERRUPTED &&
            gnutls_error_is_fatal(result) == 0)
            continue;
        const Outcome outcome = outcomeOf(result);
        m_established = result == GNUTLS_E_SUCCESS;
        return outcome;
    }
}

BeastStream::Outcome BeastStream::read(boost::asio::mutable_buffer into) {
    if (into.size() == 0)
        return Outcome{};
    for (;;) {
        const ssize_t result = gnutls_record_recv(m_tls.get(), into.data(), into.size());
        // A warning alert or a renegotiation the client asks for: ignored, read on.
        if (result < 0 && result != GNUTLS_E_AGAIN && result != GNUTLS_E_INTERRUPTED &&
            gnutls_error_is_fatal(static_cast<int>(result)) == 0)
            continue;
        if (result == 0)
            return Outcome{false, boost::asio::error::eof, 0}; // the closing alert
        return outcomeOf(result);
    }
}

BeastStream::Outcome BeastStream::write(boost::asio::const_buffer from) {
    if (from.size() == 0)
        return Outcome{};
    // After GNUTLS_E_AGAIN GnuTLS is called again with the same bytes: the caller's buffer
    // stays until the write is done.
    return outcomeOf(gnutls_record_send(m_tls.get(), from.data(), from.size()));
}

bool BeastStream::waitsToWrite() const {
    return gnutls_record_get_direction(m_tls.get()) == 1;
}

bool BeastStream::hasPending() const {
    return m_tls && gnutls_record_check_pending(m_tls.get()) > 0;
}

void BeastStream::close() {
    if (m_tls && m_established) {
        m_established = false;
        // Once, without waiting: a client that does not read it loses nothing.
        gnutls_bye(m_tls.get(), GNUTLS_SHUT_WR);
    }
    error_code ignored;
    m_socket.shutdown(Socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

} // namespace qelm::rpc
