/*
 * Loads a PEM certificate and key, and compiles a priority string into a GnuTLS priority cache,
 * once. It then hands out server sessions, one per socket, that share both. The constructor frees
 * what it allocated before it throws, so the destructor only runs on a fully built object. Also
 * exposes GnuTLS error codes as a Boost error category.
 */
#include "platform/rpc/server/GnuTlsServer.h"

#include "platform/rpc/Rpc.h"

#include <string>

namespace qelm::rpc {
namespace {

// The message text comes from gnutls_strerror, so Boost error codes carry GnuTLS's own
// descriptions.
class GnuTlsCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "gnutls"; }
    std::string message(int code) const override { return gnutls_strerror(code); }
};

} // namespace

GnuTlsServer::GnuTlsServer(const TlsCredentials& credentials, quint16 port) {
    const auto fail = [port](const QString& why) {
        return RpcError(
            QStringLiteral("ポート %1 で HTTPS サービスを開始できません: %2").arg(port).arg(why));
    };
    if (gnutls_certificate_allocate_credentials(&m_credentials) != GNUTLS_E_SUCCESS)
        throw fail(QStringLiteral("TLS の準備に必要なメモリがありません"));
    // The datum borrows the string's bytes without copying them, so it stays valid only while
    // `credentials` lives, which covers the load below.
    const auto datum = [](const std::string& text) {
        return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                              static_cast<unsigned>(text.size())};
    };
    const gnutls_datum_t certificate = datum(credentials.certificatePem);
    const gnutls_datum_t key = datum(credentials.keyPem);
    // GnuTLS also checks that the key belongs to the certificate.
    const int loaded = gnutls_certificate_set_x509_key_mem2(m_credentials, &certificate, &key,
                                                            GNUTLS_X509_FMT_PEM, nullptr, 0);
    if (loaded < 0) {
        gnutls_certificate_free_credentials(m_credentials);
        throw fail(QStringLiteral("TLS 証明書と秘密鍵が使えません（対になっていますか）: %1")
                       .arg(QString::fromUtf8(gnutls_strerror(loaded))));
    }
    const char* errorAt = nullptr;
    // errorAt points at the part of the priority string that GnuTLS could not parse, and the
    // message shows it.
    if (gnutls_priority_init(&m_priorities, credentials.priorities.c_str(), &errorAt) < 0) {
        gnutls_certificate_free_credentials(m_credentials);
        throw fail(QStringLiteral("tlsPriorities が正しくありません（%1 のところ）")
                       .arg(QString::fromStdString(errorAt != nullptr ? errorAt : "")));
    }
}

GnuTlsServer::~GnuTlsServer() {
    gnutls_priority_deinit(m_priorities);
    gnutls_certificate_free_credentials(m_credentials);
}

GnuTlsServer::Session GnuTlsServer::session(int fd) const {
    gnutls_session_t raw = nullptr;
    if (gnutls_init(&raw, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) != GNUTLS_E_SUCCESS)
        return nullptr;
    // The session is wrapped before the next steps, so a failing priority or credential setup
    // deinitializes it on return.
    Session session(raw);
    if (gnutls_priority_set(raw, m_priorities) != GNUTLS_E_SUCCESS ||
        gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, m_credentials) != GNUTLS_E_SUCCESS)
        return nullptr;
    gnutls_transport_set_int(raw, fd);
    return session;
}

const boost::system::error_category& gnutlsCategory() {
    static const GnuTlsCategory category;
    return category;
}

} // namespace qelm::rpc
