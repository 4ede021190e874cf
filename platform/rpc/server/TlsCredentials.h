#pragma once

#include <QString>
#include <string>

namespace qelm::rpc {

// A server certificate (chain) and its private key, PEM text, for serving HTTPS.
struct TlsCredentials {
    std::string certificatePem;
    std::string keyPem;

    // Reads both files. Throws RpcError naming the file that cannot be read, is empty or
    // holds no PEM block of its kind; whether the two belong together is found when the
    // service starts.
    static TlsCredentials load(const QString& certificatePath, const QString& keyPath);
    // Whether the HTTP library was built with TLS.
    static bool supported();
};

} // namespace qelm::rpc
