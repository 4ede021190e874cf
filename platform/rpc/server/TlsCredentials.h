#pragma once

#include <QString>
#include <string>

namespace qelm::rpc {

// A server certificate (chain) and its private key, PEM text, for serving HTTPS, and the
// GnuTLS priority string that chooses protocol versions and cipher suites.
struct TlsCredentials {
    // TLS 1.2 and 1.3 only, key exchanges with forward secrecy and AEAD ciphers only.
    static constexpr const char* kDefaultPriorities =
        "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-CIPHER-ALL:+AES-256-GCM:+CHACHA20-POLY1305:"
        "+AES-128-GCM:-MAC-ALL:+AEAD:-KX-ALL:+ECDHE-ECDSA:+ECDHE-RSA:+DHE-RSA:%SERVER_PRECEDENCE";

    std::string certificatePem;
    std::string keyPem;
    std::string priorities = kDefaultPriorities;

    // Reads both files; `priorities` empty gives kDefaultPriorities. Throws RpcError naming
    // the file that cannot be read, is empty or holds no PEM block of its kind, and for a
    // key file that others can read, or its group unless root owns it (as a database server
    // refuses it). Whether the two belong together, and whether the priority string is
    // valid, is found when the service starts.
    static TlsCredentials load(const QString& certificatePath, const QString& keyPath,
                               const QString& priorities = {});
    // Whether the HTTP library was built with TLS.
    static bool supported();
};

} // namespace qelm::rpc
