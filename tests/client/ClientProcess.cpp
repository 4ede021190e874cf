/*
 * Runs the real client executable as a child process in a temporary folder and reads back what it
 * did. The constructor writes the settings file or files and builds the environment,
 * `setEnvironment` may change it only before `start`, and everything after reads the child's
 * output. `errorLines` keeps every standard-error byte it has ever read in `m_errors`, so
 * `alerts`, `clientNotes` and `logged` all see the whole history. `waitFor` keeps pumping the
 * child's pipes while it polls, which is what lets those conditions change between checks.
 */
#include "tests/client/ClientProcess.h"

#include "platform/text/TextFile.h"
#include "tests/support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <csignal>

namespace qelm::test {

QString ClientProcess::executable() {
    return QStringLiteral(QELM_CLIENT_EXE);
}

ClientProcess::ClientProcess(quint16 serverPort, const QByteArray& extraSettings)
    : ClientProcess(Settings{.user = "[qelmClient]\nHostName=127.0.0.1\nPort=" +
                                     QByteArray::number(serverPort) + "\n" + extraSettings}) {
}

ClientProcess::ClientProcess(const Settings& settings) {
    const QString ini = m_folder.path(QStringLiteral("client.ini"));
    // With `user` nullopt no client.ini is written, yet `--ini` still names it, so the client
    // starts with that file missing.
    if (settings.user)
        writeBytes(ini, *settings.user);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No machine-wide settings but the test's own.
    const QString system = m_folder.path(QStringLiteral("xdg"));
    // Always overridden, even when `shared` is nullopt, so the machine's own configuration folders
    // are never searched.
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), system);
    if (settings.shared) {
        QDir().mkpath(system + QStringLiteral("/qelm"));
        writeBytes(system + QStringLiteral("/qelm/qelmClient.ini"), *settings.shared);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A later `setEnvironment` of QT_LOGGING_RULES replaces both rules, and `alerts()` and
    // `clientNotes()` read only what these categories print.
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("qelm.client.alerts.info=true\nqelm.client.info=true"));
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_folder.dir().path()); // the log's relative default name
    m_process.setProgram(executable());
    m_process.setArguments({QStringLiteral("--ini"), ini});
}

ClientProcess::~ClientProcess() {
    // Killed rather than signalled, so no end lines are written; tests that check end lines send
    // their own signal first.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool ClientProcess::start() {
    m_process.start();
    return m_process.waitForStarted(5000);
}

QStringList ClientProcess::logMessages() const {
    QStringList out;
    if (QFile::exists(logPath()))
        for (const QString& line : text::readLines(logPath()))
            out << line.section(u'\t', 4);
    return out;
}

void ClientProcess::setEnvironment(const QString& name, const QString& value) {
    QProcessEnvironment env = m_process.processEnvironment();
    env.insert(name, value);
    m_process.setProcessEnvironment(env);
}

QStringList ClientProcess::errorLines(const QByteArray& prefix) {
    // `readAllStandardError` drains the pipe, so the bytes are kept here; without them each reader
    // would lose the lines an earlier call had taken.
    m_errors += m_process.readAllStandardError();
    QStringList out;
    // The whole buffer is split on every call, so results only grow. A line still being written
    // may match with part of its text.
    for (const QByteArray& line : m_errors.split('\n'))
        if (line.startsWith(prefix))
            out << QString::fromUtf8(line.mid(prefix.size()));
    return out;
}

QStringList ClientProcess::alerts() {
    return errorLines("qelm.client.alerts: ");
}

int ClientProcess::alertsFrom(const QString& sender) {
    const QStringList raised = alerts();
    // The count is taken over all alerts raised so far, not only the new ones.
    return int(std::count_if(raised.begin(), raised.end(),
                             [&](const QString& alert) { return alert.endsWith(sender); }));
}

QStringList ClientProcess::clientNotes() {
    return errorLines("qelm.client: ");
}

int ClientProcess::runAnother(const QStringList& arguments, QByteArray* standardError,
                              const QStringList& unset) {
    QProcess another;
    QProcessEnvironment env = m_process.processEnvironment();
    for (const QString& name : unset)
        env.remove(name);
    another.setProcessEnvironment(env);
    another.setWorkingDirectory(m_process.workingDirectory());
    another.start(m_process.program(), m_process.arguments() + arguments);
    // Our own client's output is read meanwhile, so that it never blocks on a full pipe.
    const QDeadlineTimer deadline(15000);
    while (!another.waitForFinished(20)) {
        m_process.waitForReadyRead(0);
        if (deadline.hasExpired() || another.state() == QProcess::NotRunning)
            break;
    }
    if (standardError)
        *standardError = another.readAllStandardError();
    // Standard error was read above, before any kill; a start still running after 15 s reports -1.
    if (another.state() != QProcess::NotRunning) {
        another.kill();
        another.waitForFinished(5000);
        return -1;
    }
    // A crash also gives -1, so -1 never comes from a normal exit in this code.
    return another.exitStatus() == QProcess::NormalExit ? another.exitCode() : -1;
}

bool ClientProcess::waitFor(const std::function<bool()>& condition, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return condition();
        // This returns after at most 20 ms and lets QProcess buffer the child's output and notice
        // that it has ended.
        m_process.waitForReadyRead(20);
    }
    return true;
}

bool serverListsAnActivePc(quint16 port) {
    const HttpReply r =
        httpExchange(port, "GET /datasnap/rest/TServerMethods1/getActivePcList HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return r.status == 200 && r.body.contains("dateTime=");
}

QStringList endLines(int signalNumber) {
    QStringList lines;
    if (signalNumber == SIGTERM)
        lines << QStringLiteral("<Windows shutdown>");
    return lines << QStringLiteral("<QelmClient end>");
}

std::string signalCaseName(const ::testing::TestParamInfo<int>& info) {
    return info.param == SIGTERM ? "SessionEnd" : "Interrupt";
}

} // namespace qelm::test
