#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <functional>

namespace qelm::test {

// A real HAProxy with the distribution's example configuration, its front and its servers
// moved to loopback ports, run in the foreground from a folder of the test's. Terminated
// when destroyed.
class HaproxyProcess {
public:
    // The installed program; empty when HAProxy is missing.
    static QString executable();
    // The example configuration of the distribution, and its text.
    static QString examplePath();
    static QByteArray example();
    // The example with its front on 127.0.0.1:`front` and one server line per port of
    // `servers` (qelm1, qelm2, ... in that order), each checked as the example checks them.
    static QByteArray onLoopback(QByteArray config, quint16 front, const QList<quint16>& servers);

    HaproxyProcess(const QString& folder, const QList<quint16>& servers);
    ~HaproxyProcess();
    HaproxyProcess(const HaproxyProcess&) = delete;
    HaproxyProcess& operator=(const HaproxyProcess&) = delete;

    // Starts it and returns once its front answers a call with 200 (false after 15 s).
    bool start();
    quint16 port() const { return m_port; }
    QProcess& process() { return m_process; }

    // What it printed so far (its log of servers going up and down, warnings).
    QByteArray output();
    // Handles its output until `condition` holds, for at most `ms` milliseconds; false when
    // it did not or HAProxy ended.
    bool waitFor(const std::function<bool()>& condition, int ms = 15000);
    // Until it has said that its health check took server `n` (1 for qelm1) out.
    bool waitForDown(int n);

private:
    quint16 m_port;
    QString m_config;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace qelm::test
