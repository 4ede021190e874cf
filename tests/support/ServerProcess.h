#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <functional>
#include <optional>

namespace qelm::test {

// A port on 127.0.0.1 that nothing listens on right now.
quint16 freeLoopbackPort();

// A real `QelmServer --headless` in a folder of the test's, on a free loopback port, with
// the folder as its current directory (so the default file names land there).
class ServerProcess {
public:
    // `settings` are extra "key=value" lines of section [qelmServer]; the port is added.
    explicit ServerProcess(QString folder, const QByteArray& settings = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the process and returns once it answers getDateTime and its start-up backup,
    // which runs beside the service, has ended (false on failure or after a few seconds):
    // its files are settled then.
    bool start();
    // The same, with another test of readiness (an HTTPS server does not answer plain HTTP).
    bool startUntil(const std::function<bool()>& answers);
    // Starts the process and returns once it answers getDateTime; its start-up backup may
    // still run.
    bool startServing();
    // Waits for the line that tells the end of the start-up backup ("QelmServer: start-up
    // backup ..."); the line, or an empty text when the process ended or did not say it in
    // time.
    QByteArray waitForStartUpBackup();
    // What the process printed on stdout since its start, as far as it was read.
    QByteArray standardOutput();
    // SIGTERM, then waits for the end; returns the exit code (-1 when it did not end).
    int stop();

    quint16 port() const { return m_port; }
    QString path(const QString& name) const;
    QString iniPath() const { return path(QStringLiteral("QelmServer.ini")); }
    QString logPath() const { return path(QStringLiteral("qelm_logfile.txt")); }
    QByteArray standardError() { return m_process.readAllStandardError(); }
    QProcess& process() { return m_process; }

    static QString executable();

private:
    bool startServingUntil(const std::function<bool()>& answers);

    QString m_folder;
    quint16 m_port;
    QProcess m_process;
    QByteArray m_output; // stdout read so far
};

// One HTTP exchange on a fresh connection to 127.0.0.1 (the request is sent as given).
struct HttpReply {
    int status = 0; // 0 when nothing could be read
    QByteArray body;
};
HttpReply httpExchange(quint16 port, const QByteArray& request);
// A POST with a JSON body to /datasnap/rest/TServerMethods1/<method>.
HttpReply postJson(quint16 port, const QByteArray& method, const QByteArray& body);
// The bytes of such a POST; with `close` the connection ends after it, else it is kept alive
// for the next request. The second form sends {"_parameters": values}.
QByteArray callRequest(const QByteArray& method, const QByteArray& body, bool close);
QByteArray callRequest(const char* method, const QJsonArray& values, bool close);

// Asks again until `condition` holds, for at most five seconds (another process's state).
bool eventually(const std::function<bool()>& condition);

// The value of one sample line ("name" or "name{labels}") of a Prometheus text; nullopt
// when there is no such line.
std::optional<double> sampleValue(const QByteArray& exposition, const QByteArray& sample);
// The same of the server's GET /metrics.
std::optional<double> serverMetric(quint16 port, const QByteArray& sample);

// One message as a send window posts it.
struct PostedMessage {
    QString dateTime; // "yyyy/mm/dd hh:mm:ss"
    QString text;
    QString group;
    QString keyword;
    int level = 3;
    int randam = 1;
    QString sender = QStringLiteral("山田");
};
// registMessage of the message; the reply's status is 200 when the server took it.
HttpReply postMessage(quint16 port, const PostedMessage& message);
// registMessage of a message for all groups dated now (this machine's clock, as the server's).
HttpReply postToAllNow(quint16 port, const QString& text, int randam,
                       const QString& sender = QStringLiteral("山田"));

} // namespace qelm::test
