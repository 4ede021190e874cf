#include "common/DeliveryList.h"
#include "platform/datetime/DateTime.h"
#include "tests/client/ClientProcess.h"
#include "tests/support/NotificationService.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

using Notification = test::NotificationService::Notification;

const QString kAlertCategories = u("qelm.client.alerts.info=true\nqelm.client.windows.info=true");

// A real server, a session bus of the test's own with a notification service on it, and a
// real qelmClient on that bus: what a desktop of notifications shows and tells back.
class ClientNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(service.registered());
        ASSERT_TRUE(server.start()) << server.standardError().data();
    }
    // A client on the bus with these settings; returns once its first wait is held.
    void startClient(const QByteArray& settings) {
        client = std::make_unique<test::ClientProcess>(server.port(), settings);
        client->setEnvironment(u("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        client->setEnvironment(u("QT_LOGGING_RULES"), kAlertCategories);
    }
    void waitUntilWaiting() {
        ASSERT_TRUE(client->start());
        ASSERT_TRUE(client->waitFor([&] { return isWaiting(); }))
            << client->process().readAllStandardError().data();
    }
    bool isWaiting() { return test::serverListsAnActivePc(server.port()); }
    // Posts a message of no group; returns its time.
    QString post(int level) {
        test::PostedMessage message;
        message.dateTime = datetime::format(SystemClock::instance().nowValue());
        message.text = u("本文");
        message.level = level;
        message.randam = ++randam;
        const test::HttpReply r = test::postMessage(server.port(), message);
        EXPECT_EQ(r.status, 200) << r.body.data();
        return message.dateTime;
    }
    // The service holds `count` notifications (the test's thread is free for the client).
    bool notified(qsizetype count, int ms = 5000) {
        return client->waitFor([&] { return service.notifications().size() >= count; }, ms);
    }
    // Ends the client as 終了 does (SIGINT) and waits for its end.
    void endClient() {
        ASSERT_EQ(::kill(static_cast<pid_t>(client->process().processId()), SIGINT), 0);
        ASSERT_TRUE(client->process().waitForFinished(10000));
    }
    // Whether the server lists a PC as having read the message of `time` and `randam`.
    bool read(const QString& time, int randam) {
        const QByteArray body = "{\"_parameters\":[" +
                                QByteArray::number(datetime::parse(time), 'g', 17) + "," +
                                QByteArray::number(randam) + "]}";
        const test::HttpReply r = test::postJson(server.port(), "getDeliveryList", body);
        const QString list =
            QJsonDocument::fromJson(r.body).object().value(u("result")).toArray().at(0).toString();
        for (const DeliveryEntry& e : parseDeliveryList(list))
            if (e.read)
                return true;
        return false;
    }

    test::PrivateSessionBus bus;
    test::NotificationService service{bus.address()};
    test::TempFolder serverFolder;
    test::ServerProcess server{serverFolder.dir().path()};
    std::unique_ptr<test::ClientProcess> client;
    int randam = 0;
};

TEST_F(ClientNotificationTest, APostIsOneNotificationAndItsReadActionAcknowledgesExpiryDoesNot) {
    startClient("AlertStyle=desktop\n");
    waitUntilWaiting();

    QElapsedTimer sincePost;
    sincePost.start();
    const QString first = post(12);
    ASSERT_TRUE(notified(1, 2000)) << client->process().readAllStandardError().data();
    EXPECT_LT(sincePost.elapsed(), 2000);
    const Notification n = service.notifications().at(0);
    ASSERT_TRUE(client->waitFor([&] { return !client->alerts().isEmpty(); })); // its log line
    EXPECT_EQ(n.summary, client->alerts().value(0).mid(7)) << "the alert's caption";
    EXPECT_TRUE(n.summary.startsWith(u("[] \u3000") + first)) << n.summary.toStdString();
    EXPECT_EQ(n.urgency, 2) << "critical";
    EXPECT_TRUE(n.actions.contains(u("確認しました")));

    const QString second = post(12);
    const QString third = post(12);
    ASSERT_TRUE(notified(3));
    const QList<Notification> all = service.notifications();
    ASSERT_EQ(all.size(), 3);
    service.close(all[1].id, 1); // expired
    service.invokeAction(all[0].id, u("read"));
    service.close(all[2].id, 2); // dismissed by the user
    // Told in this order, handled in this order: once the last is read the others are known.
    ASSERT_TRUE(client->waitFor([&] { return read(third, 3); }));
    EXPECT_TRUE(read(first, 1));
    EXPECT_FALSE(read(second, 2)) << "an expired notification was not seen";

    // Ended, it has said all it will: no alert was a window.
    endClient();
    EXPECT_EQ(client->alerts().size(), 3);
    EXPECT_TRUE(client->logged("qelm.client.windows").isEmpty());
}

// A Wayland compositor without a screen, with its socket in a runtime folder of its own.
class HeadlessWeston {
public:
    HeadlessWeston() {
        QFile::setPermissions(m_runtime.dir().path(), QFileDevice::ReadOwner |
                                                          QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u("XDG_RUNTIME_DIR"), m_runtime.dir().path());
        env.remove(u("WAYLAND_DISPLAY"));
        env.remove(u("DISPLAY"));
        m_process.setProcessEnvironment(env);
        m_process.setProgram(u("weston"));
        m_process.setArguments({u("--backend=headless-backend.so"), u("--socket=") + kSocket,
                                u("--idle-time=0"), u("--no-config")});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~HeadlessWeston() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    static bool installed() { return !QStandardPaths::findExecutable(u("weston")).isEmpty(); }
    // Starts it and waits for its socket.
    bool start() {
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        const QString socket = m_runtime.path(kSocket);
        const QDeadlineTimer deadline(10000);
        while (!QFile::exists(socket)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(20); // its start-up output, or the next look
        }
        return true;
    }
    QByteArray output() { return m_process.readAll(); }
    QString runtimeFolder() const { return m_runtime.dir().path(); }

    static inline const QString kSocket = u("qelm-test-wayland");

private:
    test::TempFolder m_runtime;
    QProcess m_process;
};

TEST_F(ClientNotificationTest, OnAWaylandSessionAutoSendsAlertsToTheServiceAndMapsNoWindow) {
    if (!HeadlessWeston::installed())
        GTEST_SKIP() << "weston is not installed";
    HeadlessWeston weston;
    ASSERT_TRUE(weston.start()) << weston.output().data();
    const auto onWeston = [&](const QByteArray& settings) {
        startClient(settings);
        client->setEnvironment(u("QT_QPA_PLATFORM"), u("wayland"));
        client->setEnvironment(u("WAYLAND_DISPLAY"), HeadlessWeston::kSocket);
        client->setEnvironment(u("XDG_RUNTIME_DIR"), weston.runtimeFolder());
        waitUntilWaiting();
    };

    // The observation works: with windows asked for, the alert is a window on the compositor.
    onWeston("AlertStyle=window\n");
    post(3);
    ASSERT_TRUE(client->waitFor([&] {
        return client->logged("qelm.client.windows").filter(u("AlertWindow")).size() == 1;
    })) << client->process().readAllStandardError().data();
    EXPECT_TRUE(service.notifications().isEmpty());
    client.reset();

    // The new client is given the last five minutes' message too.
    onWeston("AlertStyle=auto\n");
    ASSERT_TRUE(notified(1)) << client->process().readAllStandardError().data();
    QElapsedTimer sincePost;
    sincePost.start();
    post(12);
    ASSERT_TRUE(notified(2, 2000)) << client->process().readAllStandardError().data();
    EXPECT_LT(sincePost.elapsed(), 2000);
    const QList<Notification> all = service.notifications();
    EXPECT_EQ(all.at(0).urgency, 1);
    EXPECT_EQ(all.at(1).urgency, 2);
    endClient();
    EXPECT_EQ(client->alerts().size(), 2);
    EXPECT_TRUE(client->logged("qelm.client.windows").filter(u("AlertWindow")).isEmpty());
}

} // namespace
