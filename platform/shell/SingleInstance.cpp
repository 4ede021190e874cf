/*
 * A program start either hands a one-line request to the instance already serving the key's local
 * socket, or becomes that server. handOver takes a lock file beside the socket path and tries to
 * connect. When nothing answers, it keeps the lock so that listen() can delete a leftover socket
 * file and start serving before unlocking. Each accepted connection brings one line to the
 * handler, gets one line back, and is then disconnected by the server.
 */
#include "platform/shell/SingleInstance.h"

#include "platform/shell/ShellLogging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <unistd.h>

namespace qelm {
namespace {

// Requests and answers are single lines; anything longer is not ours.
constexpr qint64 kMaxLine = 4096;

// Reads one line ending in "\n" from a blocking socket; nullopt at the deadline or on error.
std::optional<QString> readLine(QLocalSocket& socket, int timeoutMs) {
    QByteArray line;
    while (!line.endsWith('\n')) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(timeoutMs))
            return std::nullopt;
        // Reads only what still fits under kMaxLine, so 4096 bytes without a newline end the read
        // with nullopt.
        line += socket.read(kMaxLine - line.size());
        if (line.size() >= kMaxLine)
            return std::nullopt;
    }
    // Removes the '\n' that ended the loop.
    line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace

SingleInstance::SingleInstance(const QString& key)
    : m_path(socketPath(key)) {
}

SingleInstance::~SingleInstance() {
    if (m_server && m_server->isListening())
        m_server->close(); // removes the socket file
}

QString SingleInstance::socketPath(const QString& key) {
    // The first 16 hex digits of the key's SHA-256, so any key gives a name of the same length.
    const QByteArray digest =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return runtime + QStringLiteral("/qelm-") + QString::fromLatin1(digest);
    // The temporary folder can be shared by several users, so the user id keeps their socket names
    // apart.
    return QDir::tempPath() + QStringLiteral("/qelm-%1-").arg(::getuid()) +
           QString::fromLatin1(digest);
}

std::optional<QString> SingleInstance::handOver(const QString& request, int timeoutMs) {
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    // A lock that cannot be taken within the timeout is only logged; the hand-over goes on anyway.
    if (!m_lock->tryLock(timeoutMs))
        qCWarning(lcShell) << "cannot lock" << m_lock->error() << m_path << "; going on without";
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt; // none runs: keep the lock until listen()
    // An instance is serving, so this one will not serve and releases the lock at once.
    m_lock->unlock();
    socket.write(request.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) {
        qCWarning(lcShell) << "the running instance did not take the request:"
                           << socket.errorString();
        // Returns an empty answer rather than nullopt, because an instance does run.
        return QString();
    }
    const std::optional<QString> answer = readLine(socket, timeoutMs);
    if (!answer)
        qCWarning(lcShell) << "the running instance did not answer:" << socket.errorString();
    return answer.value_or(QString());
}

bool SingleInstance::listen(Handler handler) {
    m_handler = std::move(handler);
    // No instance answered on this path (handOver), so a socket file there is left over.
    QLocalServer::removeServer(m_path);
    m_server = std::make_unique<QLocalServer>();
    // Limits access to the socket to the user who owns it.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    const bool listening = m_server->listen(m_path);
    if (!listening)
        qCWarning(lcShell) << "cannot serve" << m_path << ":" << m_server->errorString()
                           << "; later starts run as programs of their own";
    // m_lock is null if handOver never ran; when a lock exists, it is released whether or not
    // listening succeeded.
    if (m_lock)
        m_lock->unlock();
    return listening;
}

void SingleInstance::serve(QLocalSocket* socket) {
    // The socket deletes itself once the client disconnects.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Waits until a whole line has arrived; a partial line of kMaxLine bytes or more aborts
        // the connection.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() >= kMaxLine) {
                qCWarning(lcShell) << "dropped an overlong request";
                socket->abort();
            }
            return;
        }
        QByteArray line = socket->readLine(kMaxLine);
        line.chop(1);
        // Without a handler, the client still gets an empty line back.
        const QString answer = m_handler ? m_handler(QString::fromUtf8(line)) : QString();
        socket->write(answer.toUtf8() + '\n');
        socket->flush();
        // Disconnecting after one answer means each connection carries exactly one request.
        socket->disconnectFromServer();
    });
}

} // namespace qelm
