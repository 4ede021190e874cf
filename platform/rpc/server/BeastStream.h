#pragma once

#include "platform/rpc/server/GnuTlsServer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <utility>

namespace qelm::rpc {

// The byte stream of one connection of the Beast daemon: its TCP socket as it is, or TLS over
// it (a GnuTLS session reading and writing the socket's descriptor, non-blocking). Meets
// Asio's AsyncReadStream and AsyncWriteStream, so that requests are read and answers written
// the same way over both. A TLS step that GnuTLS cannot finish yet waits for the socket to be
// ready in the direction GnuTLS names, and is tried again; GnuTLS is always asked first, so
// that plaintext it holds already (a pipelined request) is read without waiting.
class BeastStream {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp,
                                                    boost::asio::io_context::executor_type>;
    using executor_type = Socket::executor_type;
    using error_code = boost::system::error_code;

    // Plain TCP when `tls` is null.
    explicit BeastStream(Socket socket, GnuTlsServer::Session tls = nullptr);

    executor_type get_executor() { return m_socket.get_executor(); }
    Socket& socket() { return m_socket; }
    bool tls() const { return m_tls != nullptr; }

    // Over TLS only: the handshake, then `handler(error_code)`.
    template <typename Handler> void async_handshake(Handler&& handler) {
        begin<false>(std::forward<Handler>(handler), [this] { return handshake(); });
    }

    template <typename Buffers, typename Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        if (!m_tls)
            return m_socket.async_read_some(buffers, std::forward<Handler>(handler));
        const boost::asio::mutable_buffer into = *boost::asio::buffer_sequence_begin(buffers);
        begin<true>(std::forward<Handler>(handler), [this, into] { return read(into); });
    }

    template <typename Buffers, typename Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        if (!m_tls)
            return m_socket.async_write_some(buffers, std::forward<Handler>(handler));
        const boost::asio::const_buffer from = *boost::asio::buffer_sequence_begin(buffers);
        begin<true>(std::forward<Handler>(handler), [this, from] { return write(from); });
    }

    // What a TLS read at once gives: plaintext the session holds already, or a record whose
    // bytes have arrived; `again` when more bytes must come first. For looking at a
    // connection between requests without waiting.
    struct Outcome {
        bool again = false;
        error_code error;
        std::size_t size = 0;
    };
    Outcome readNow(boost::asio::mutable_buffer into) { return read(into); }
    // Plaintext the TLS session holds that has not been read yet.
    bool hasPending() const;

    // Ends the connection: over TLS a closing alert first, when the handshake was done and
    // nothing failed (best effort, without waiting), then the socket is shut down and closed.
    void close();

private:
    // A TLS step tried until it is done or fails: `attempt` returns its outcome. The handler
    // is called with (error_code, size) for reads and writes, (error_code) for the
    // handshake; never from within the call that starts the step.
    template <bool sized, typename Handler, typename Attempt> struct Step {
        BeastStream* stream;
        Handler handler;
        Attempt attempt;

        void run(bool continued) {
            const Outcome outcome = attempt();
            if (outcome.again) {
                Socket& socket = stream->m_socket;
                const auto direction =
                    stream->waitsToWrite() ? Socket::wait_write : Socket::wait_read;
                socket.async_wait(direction, [step = std::move(*this)](error_code ec) mutable {
                    if (ec)
                        return step.finish(Outcome{false, ec, 0}, true);
                    step.run(true);
                });
                return;
            }
            finish(outcome, continued);
        }

        void finish(const Outcome& outcome, bool continued) {
            if (continued)
                return call(handler, outcome);
            boost::asio::post(stream->m_socket.get_executor(),
                              [h = std::move(handler), outcome]() mutable { call(h, outcome); });
        }

        static void call(Handler& h, const Outcome& outcome) {
            if constexpr (sized)
                h(outcome.error, outcome.size);
            else
                h(outcome.error);
        }
    };

    template <bool sized, typename Handler, typename Attempt>
    void begin(Handler&& handler, Attempt attempt) {
        Step<sized, std::decay_t<Handler>, Attempt>{this, std::forward<Handler>(handler),
                                                    std::move(attempt)}
            .run(false);
    }

    Outcome handshake();
    Outcome read(boost::asio::mutable_buffer into);
    Outcome write(boost::asio::const_buffer from);
    // After a step that must wait: whether GnuTLS waits to write (else to read).
    bool waitsToWrite() const;
    // The outcome of a GnuTLS call that returned `result` (bytes, or an error code).
    Outcome outcomeOf(long result);

    Socket m_socket;
    GnuTlsServer::Session m_tls;
    // The handshake was done and no fatal error came since: a closing alert may be sent.
    bool m_established = false;
};

} // namespace qelm::rpc
