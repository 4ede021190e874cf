#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace qelm {

// One running program per user and key (the client: per settings file). The first to start
// serves a local socket in the user's runtime folder; a later one hands its request (one line
// of text) to it and gets one line back.
//
// handOver() runs blocking, without an event loop; when no
// instance answers, this one keeps a lock on the name until listen() has taken it, so that
// two programs started at once cannot both serve.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // Answers one request; runs on the thread that called listen().
    using Handler = std::function<QString(const QString& request)>;

    explicit SingleInstance(const QString& key);
    ~SingleInstance() override;

    // The socket's path: $XDG_RUNTIME_DIR (else the temporary folder, with the user id in the
    // name) and a digest of the key.
    static QString socketPath(const QString& key);

    // The running instance's answer to `request`, or std::nullopt when none runs.
    std::optional<QString> handOver(const QString& request, int timeoutMs = 10000);
    // Serves requests with `handler` (needs the application object). False, with a warning,
    // when the socket cannot be made.
    bool listen(Handler handler);

private:
    void serve(QLocalSocket* socket);

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server; // made by listen(), under the application object
    Handler m_handler;
};

} // namespace qelm
