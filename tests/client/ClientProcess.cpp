#include "tests/client/ClientProcess.h"

#include "platform/text/TextFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <csignal>

namespace qelm::test {
namespace {
const QByteArray kAlertPrefix = "qelm.client.alerts: ";
} // namespace

QString ClientProcess::executable() {
    return QStringLiteral(QELM_CLIENT_EXE);
}

ClientProcess::ClientProcess(quint16 serverPort, const QByteArray& extraSettings) {
    const QString ini = m_folder.path(QStringLiteral("client.ini"));
    writeBytes(ini, "[qelmClient]\nHostName=127.0.0.1\nPort=" + QByteArray::number(serverPort) +
                        "\n" + extraSettings);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qelm.client.alerts.info=true"));
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_folder.dir().path()); // the log's relative default name
    m_process.setProgram(executable());
    m_process.setArguments({QStringLiteral("--ini"), ini});
}

ClientProcess::~ClientProcess() {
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

QStringList ClientProcess::alerts() {
    m_errors += m_process.readAllStandardError();
    QStringList out;
    for (const QByteArray& line : m_errors.split('\n'))
        if (line.startsWith(kAlertPrefix))
            out << QString::fromUtf8(line.mid(kAlertPrefix.size()));
    return out;
}

bool ClientProcess::waitFor(const std::function<bool()>& condition, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return condition();
        m_process.waitForReadyRead(20);
    }
    return true;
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
