/*
 * Runs a real HAProxy for tests. The distribution's example configuration is rewritten onto
 * loopback ports and written into the test's folder. HAProxy then runs in the foreground with -db
 * and its output merged. start must follow construction and waits until the front answers. waitFor
 * and waitForDown poll the output, which output() collects across reads.
 */
#include "tests/support/HaproxyProcess.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>

namespace qelm::test {

QString HaproxyProcess::executable() {
    return QStandardPaths::findExecutable(
        QStringLiteral("haproxy"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

QString HaproxyProcess::examplePath() {
    return QStringLiteral(QELM_HAPROXY_CFG);
}

QByteArray HaproxyProcess::example() {
    return readBytes(examplePath());
}

QByteArray HaproxyProcess::onLoopback(QByteArray config, quint16 front,
                                      const QList<quint16>& servers) {
    // Only the exact text of the example's bind and server lines is replaced; any other
    // configuration passes through unchanged.
    config.replace("bind :8070", "bind 127.0.0.1:" + QByteArray::number(front));
    // The example's two server lines become one line per server, checked alike.
    QByteArray lines;
    for (qsizetype i = 0; i < servers.size(); ++i)
        lines += "    server qelm" + QByteArray::number(i + 1) +
                 " 127.0.0.1:" + QByteArray::number(servers[i]) + " check\n";
    config.replace("    server qelm1 qelm1:8070 check\n", lines);
    config.replace("    server qelm2 qelm2:8070 check\n", "");
    return config;
}

HaproxyProcess::HaproxyProcess(const QString& folder, const QList<quint16>& servers)
    : m_port(freeLoopbackPort())
    , m_config(QDir(folder).filePath(QStringLiteral("qelm.cfg"))) {
    writeBytes(m_config, onLoopback(example(), m_port, servers));
    m_process.setWorkingDirectory(folder);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setProgram(executable());
    m_process.setArguments({QStringLiteral("-db"), QStringLiteral("-f"), m_config});
}

HaproxyProcess::~HaproxyProcess() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool HaproxyProcess::start() {
    // Without an installed HAProxy, this returns false at once instead of starting an empty
    // program name.
    if (executable().isEmpty())
        return false;
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return false;
    return waitFor(
        [&] { return postJson(m_port, "getDateTime", R"({"_parameters":[]})").status == 200; });
}

QByteArray HaproxyProcess::output() {
    m_output += m_process.readAll();
    return m_output;
}

bool HaproxyProcess::waitFor(const std::function<bool()>& condition, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        // The condition is checked once more, so output that arrived just before the deadline or
        // the exit still counts.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return condition();
        m_process.waitForReadyRead(100);
    }
    return true;
}

bool HaproxyProcess::waitForDown(int n) {
    const QByteArray line = "qelm" + QByteArray::number(n) + " is DOWN";
    return waitFor([&] { return output().contains(line); });
}

} // namespace qelm::test
