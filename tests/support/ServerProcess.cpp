#include "tests/support/ServerProcess.h"

#include "platform/datetime/DateTime.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm::test {
namespace {

// Owns a socket descriptor.
struct Fd {
    int fd;
    explicit Fd(int f)
        : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The lowest port the system hands out for bind(0) and outgoing connections.
quint16 firstEphemeralPort() {
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int first =
            QString::fromLatin1(range.readAll()).simplified().section(u' ', 0, 0).toInt(&ok);
        if (ok && first > 2048 && first <= 65535)
            return quint16(first);
    }
    return 32768;
}

} // namespace

quint16 freeLoopbackPort() {
    // Below the range the system picks from: a port taken by bind(0) (a relay in the test, a
    // browser driver) or by an outgoing connection can never be the one the server is told
    // to bind a moment later. Random, so that test programs running side by side differ.
    const int last = firstEphemeralPort() - 1;
    const int first = std::max(1024, last - 12000);
    std::uniform_int_distribution<int> pick(first, last);
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(pick(random));
        // The server listens on every address, IPv6 and IPv4 alike: the port must be free there.
        const Fd s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        if (s.fd >= 0 && ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return port;
    }
    return 0;
}

HttpReply httpExchange(quint16 port, const QByteArray& request) {
    HttpReply reply;
    const Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval timeout{5, 0};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in a = loopbackAddress(port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return reply;
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n =
            ::send(s.fd, request.constData() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    QByteArray data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (!data.startsWith("HTTP/1.") || headEnd < 0)
        return reply;
    reply.status = data.mid(9, 3).toInt();
    reply.body = data.mid(headEnd + 4);
    return reply;
}

QByteArray callRequest(const QByteArray& method, const QByteArray& body, bool close) {
    return "POST /datasnap/rest/TServerMethods1/" + method + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (close ? "Connection: close\r\n" : "") +
           "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

QByteArray callRequest(const char* method, const QJsonArray& values, bool close) {
    return callRequest(QByteArray(method),
                       QJsonDocument(QJsonObject{{QStringLiteral("_parameters"), values}})
                           .toJson(QJsonDocument::Compact),
                       close);
}

HttpReply postJson(quint16 port, const QByteArray& method, const QByteArray& body) {
    return httpExchange(port, callRequest(method, body, true));
}

std::optional<double> sampleValue(const QByteArray& exposition, const QByteArray& sample) {
    for (const QByteArray& line : exposition.split('\n'))
        if (line.startsWith(sample + ' '))
            return line.mid(sample.size() + 1).toDouble();
    return std::nullopt;
}

bool eventually(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired())
        if (condition())
            return true;
    return condition();
}

std::optional<double> serverMetric(quint16 port, const QByteArray& sample) {
    return sampleValue(
        httpExchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            .body,
        sample);
}

HttpReply postToAllNow(quint16 port, const QString& text, int randam, const QString& sender) {
    PostedMessage message;
    message.dateTime = datetime::format(SystemClock::instance().nowValue());
    message.text = text;
    message.group = QStringLiteral("全グループ");
    message.randam = randam;
    message.sender = sender;
    return postMessage(port, message);
}

HttpReply postMessage(quint16 port, const PostedMessage& m) {
    QString request;
    for (const QString& line :
         {QStringLiteral("dateTime=") + m.dateTime, QStringLiteral("dataType=1"),
          QStringLiteral("messageText=") + m.text, QStringLiteral("groupName=") + m.group,
          QStringLiteral("keyword=") + m.keyword,
          QStringLiteral("level=") + QString::number(m.level),
          QStringLiteral("randam=") + QString::number(m.randam),
          QStringLiteral("senderName=") + m.sender})
        request += line + QStringLiteral("\r\n");
    const QJsonObject body{{QStringLiteral("_parameters"), QJsonArray{request}}};
    return postJson(port, "registMessage", QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString ServerProcess::executable() {
    return QStringLiteral(QELM_SERVER_EXE);
}

ServerProcess::ServerProcess(QString folder, const QByteArray& settings)
    : m_folder(std::move(folder))
    , m_port(freeLoopbackPort()) {
    writeBytes(iniPath(), "[qelmServer]\nport=" + QByteArray::number(m_port) + "\n" + settings);
    m_process.setWorkingDirectory(m_folder);
    m_process.setProgram(executable());
    m_process.setArguments({QStringLiteral("--headless"), QStringLiteral("--ini"), iniPath()});
}

ServerProcess::~ServerProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString ServerProcess::path(const QString& name) const {
    return QDir(m_folder).filePath(name);
}

namespace {

bool answersGetDateTime(quint16 port) {
    return httpExchange(port, "GET /datasnap/rest/TServerMethods1/getDateTime HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\nConnection: close\r\n\r\n")
               .status == 200;
}

} // namespace

bool ServerProcess::start() {
    return startUntil([this] { return answersGetDateTime(m_port); });
}

bool ServerProcess::startServing() {
    return startServingUntil([this] { return answersGetDateTime(m_port); });
}

bool ServerProcess::startUntil(const std::function<bool()>& answers) {
    return startServingUntil(answers) && !waitForStartUpBackup().isEmpty();
}

bool ServerProcess::startServingUntil(const std::function<bool()>& answers) {
    m_output.clear();
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    // Readiness, not a timer: poll until the service answers, for at most a few seconds.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        if (answers())
            return true;
        QThread::msleep(10);
    }
    return false;
}

QByteArray ServerProcess::standardOutput() {
    // What the pipe holds now is read too (without an event loop QProcess reads only when
    // asked to wait).
    while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0))
        m_output += m_process.readAllStandardOutput();
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

QByteArray ServerProcess::waitForStartUpBackup() {
    static const QByteArray kLine = "QelmServer: start-up backup ";
    // A large backup file takes a while on a busy machine.
    const QDeadlineTimer deadline(60000);
    for (;;) {
        // Looked at before the last read: what an ended process said is read whole.
        const bool ended = m_process.state() == QProcess::NotRunning;
        const QByteArray output = standardOutput();
        const qsizetype at = output.indexOf(kLine);
        const qsizetype end = at < 0 ? -1 : output.indexOf('\n', at);
        if (end >= 0)
            return output.mid(at, end - at);
        if (ended || deadline.hasExpired())
            return {};
        m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    }
}

int ServerProcess::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

} // namespace qelm::test
