#pragma once

#include "tests/support/TestFiles.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace qelm::test {

// A real qelmClient in a folder of the test's, on the offscreen platform, pointed at a
// server port. What it shows is read from its own records: the operation log, and the line
// its alert logging category writes for every alert raised ("alert: " or "summary: " and the
// caption), switched on for it.
class ClientProcess {
public:
    // The settings the client starts with: its own file (none when nullopt), and a file shared
    // by every user of the machine in a system configuration folder of its own
    // ($XDG_CONFIG_DIRS/qelm/qelmClient.ini; none when nullopt).
    struct Settings {
        std::optional<QByteArray> user{};
        std::optional<QByteArray> shared{};
    };
    explicit ClientProcess(quint16 serverPort, const QByteArray& extraSettings = {});
    explicit ClientProcess(const Settings& settings);
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    static QString executable();

    // Sets a variable of its environment; before start().
    void setEnvironment(const QString& name, const QString& value);

    bool start();
    QProcess& process() { return m_process; }

    // Another start of the program with the same settings file and environment (less the
    // variables `unset`) and `arguments`, run to its end (at most 15 s): its exit code, -1
    // when it did not end.
    int runAnother(const QStringList& arguments, QByteArray* standardError = nullptr,
                   const QStringList& unset = {});

    // The message field of every line of its log.
    QStringList logMessages() const;
    // The alerts raised so far, as "alert: <caption>" / "summary: <caption>".
    QStringList alerts();
    // How many of them end with `sender` (a caption ends with the sender's name).
    int alertsFrom(const QString& sender);
    // What its "qelm.client" category said at info level ("window shown: 設定 V1.2").
    QStringList clientNotes();
    // What it logged so far in `category` (switched on through QT_LOGGING_RULES).
    QStringList logged(const QByteArray& category) { return errorLines(category + ": "); }
    // Another process's readiness, not a timer: handles its output until the condition
    // holds, for at most `ms` milliseconds; false when it did not or the program ended.
    bool waitFor(const std::function<bool()>& condition, int ms = 15000);
    bool waitForLogLine(const QString& message) {
        return waitFor([&] { return logMessages().contains(message); });
    }

    QString settingsPath() const { return m_folder.path(QStringLiteral("client.ini")); }
    QString logPath() const { return m_folder.path(QStringLiteral("qelm_logFile.txt")); }

private:
    // The lines of its standard error that begin with `prefix`, without it.
    QStringList errorLines(const QByteArray& prefix);

    TempFolder m_folder;
    QProcess m_process;
    QByteArray m_errors;
};

// Whether the server of `port` lists an active PC: a client's first wait has arrived.
bool serverListsAnActivePc(quint16 port);

// The end lines a signal makes the client write: "<Windows shutdown>" first when it is
// SIGTERM (the desktop session ends), then "<QelmClient end>".
QStringList endLines(int signalNumber);
// Names the cases of a test run for SIGTERM and SIGINT.
std::string signalCaseName(const ::testing::TestParamInfo<int>& info);

} // namespace qelm::test
