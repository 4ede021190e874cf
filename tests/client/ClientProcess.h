#pragma once

#include "tests/support/TestFiles.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace qelm::test {

// A real qelmClient in a folder of the test's, on the offscreen platform, pointed at a
// server port. What it shows is read from its own records: the operation log, and the line
// its alert logging category writes for every alert raised ("alert: " or "summary: " and the
// caption), switched on for it.
class ClientProcess {
public:
    explicit ClientProcess(quint16 serverPort, const QByteArray& extraSettings = {});
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    static QString executable();

    bool start();
    QProcess& process() { return m_process; }

    // The message field of every line of its log.
    QStringList logMessages() const;
    // The alerts raised so far, as "alert: <caption>" / "summary: <caption>".
    QStringList alerts();
    // Another process's readiness, not a timer: handles its output until the condition
    // holds, for at most `ms` milliseconds; false when it did not or the program ended.
    bool waitFor(const std::function<bool()>& condition, int ms = 15000);
    bool waitForLogLine(const QString& message) {
        return waitFor([&] { return logMessages().contains(message); });
    }

    QString logPath() const { return m_folder.path(QStringLiteral("qelm_logFile.txt")); }

private:
    TempFolder m_folder;
    QProcess m_process;
    QByteArray m_errors;
};

// The end lines a signal makes the client write: "<Windows shutdown>" first when it is
// SIGTERM (the desktop session ends), then "<QelmClient end>".
QStringList endLines(int signalNumber);
// Names the cases of a test run for SIGTERM and SIGINT.
std::string signalCaseName(const ::testing::TestParamInfo<int>& info);

} // namespace qelm::test
