#include "server/ui/ServerConfig.h"

#include "common/RecordCodec.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/text/TextFile.h"
#include "server/host/DataLock.h"
#include "server/host/ServerContainer.h"
#include "tests/server/ServerFixture.h"
#include "tests/server_ui/ServerUiSupport.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ServerProcess.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace qelm;
using namespace qelm::server;
using test::u;
using Kind = ScriptedDialogs::Kind;

TEST(ServerConfigFields, GroupNamesAreStoredByTheLooseJoinAndReadBackOnePerLine) {
    struct Case {
        const char* typed;
        const char* stored;
        const char* shownAgain;
    };
    const Case cases[] = {
        {"営業\n総務\n開発", "営業\t総務\t開発", "営業\n総務\n開発"},
        {"営業 一課\n総務\n", "\"営業 一課\"\t総務", "営業 一課\n総務"},
        {"営業\n\n総務", "営業\t\t総務", "営業\n総務"}, // the empty line does not survive
        {"", "", ""},
    };
    for (const Case& c : cases) {
        ServerConfigFields fields = configFieldsOf(ServerSettings{});
        fields.groupNames = u(c.typed);
        ServerSettings settings;
        takeConfigFields(fields, settings);
        EXPECT_EQ(settings.sc_groupName, u(c.stored)) << c.typed;
        EXPECT_EQ(configFieldsOf(settings).groupNames, u(c.shownAgain)) << c.typed;
    }
}

namespace {

// The settings window of a server whose HTTP service runs on a free loopback port.
class ServerConfigTest : public ::testing::Test, protected test::ServerFixture {
protected:
    ServerConfigTest() {
        ServerSettings s = server.settings();
        s.sc_port = test::freeLoopbackPort();
        s.sc_groupName = u("営業\t\"総 務\"");
        s.sc_pcNameCheck = 1;
        s.sc_dataPreservationDays = 7;
        s.sc_backupPreservationDays = 365;
        s.sc_backupIntervalTime = 6;
        s.sc_logDeleteDays = 120;
        s.sc_newPcsPerHour = 250;
        // Not in the window: OK keeps them and writes them.
        s.sc_rosterFileName = u("known/pcs.txt");
        s.sc_rosterDays = 45;
        s.sc_webPage = 0;
        server.setSettings(s);
        container.start();
        window = std::make_unique<Tfm_ServerConfig>(
            server, std::bind_front(&TServerContainer1::moveTo, &container), dialogs);
        window->show();
    }
    void ok() { QTest::mouseClick(&window->bt_ok(), Qt::LeftButton); }
    QString iniPath() const { return server.iniPath(); }
    // Nothing of OK reached the log or the settings file, and the window is still open.
    void expectNothingWritten() {
        EXPECT_FALSE(QFile::exists(iniPath()));
        EXPECT_TRUE(test::logMessages(logFile()).isEmpty());
        EXPECT_TRUE(window->isVisible());
    }

    // The settings file names a database (its key is read, never written).
    void setDatabaseUrl(const QString& url) {
        text::writeLines(iniPath(), {u("[qelmServer]"), u("databaseUrl=") + url});
        ServerSettings s = server.settings();
        s.sc_databaseUrl = url;
        server.setSettings(s);
        window->FormCreate();
    }

    ScriptedDialogs dialogs;
    TServerContainer1 container{server};
    std::unique_ptr<Tfm_ServerConfig> window;
};

QStringList items(const QComboBox& box) {
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

} // namespace

TEST_F(ServerConfigTest, ShowsEverySettingInItsOwnControl) {
    setDatabaseUrl(u("postgresql://qelm:s3cret@db1,db2/qelm?target_session_attrs=read-write"));
    EXPECT_EQ(window->windowTitle(), u("設定 V1.2"));
    EXPECT_EQ(window->size(), QSize(649, 426));
    const ServerSettings s = server.settings();
    EXPECT_EQ(window->Edit_dataFileName().text(), s.sc_dataFileName);
    EXPECT_EQ(window->Edit_backupFileName().text(), s.sc_backupFileName);
    EXPECT_EQ(window->Edit_pcNameCheckFile().text(), s.sc_pcCheckFileName);
    EXPECT_EQ(window->Edit_macAddrCheckFile().text(), s.sc_macAddrCheckFileName);
    EXPECT_EQ(window->Edit_logFileName().text(), s.sc_logFileName);
    EXPECT_EQ(window->mm_groupName().toPlainText(), u("営業\n総 務"));
    EXPECT_EQ(window->Edit_pcNameCheck().currentText(), u("有"));
    EXPECT_EQ(window->Edit_macAddrCheck().currentText(), u("無"));
    EXPECT_EQ(window->Edit_dataPreservationDays().currentText(), u("7"));
    EXPECT_EQ(window->Edit_backupPreservationDays().currentText(), u("365"));
    EXPECT_EQ(window->Edit_backupIntervalTime().currentText(), u("6"));
    EXPECT_EQ(window->Edit_logDaleteDays().currentText(), u("120"));
    EXPECT_EQ(window->Edit_port().currentText(), QString::number(s.sc_port));
    EXPECT_EQ(window->Edit_newPcsPerHour().currentText(), u("250"));
    EXPECT_EQ(window->Edit_metrics().currentText(), u("有"));
    // Shown, never edited here, and without its password.
    const QLineEdit& url = window->Edit_databaseUrl();
    EXPECT_EQ(url.text(), u("postgresql://qelm:****@db1,db2/qelm?target_session_attrs=read-write"));
    EXPECT_TRUE(url.isReadOnly());
    EXPECT_TRUE(url.toolTip().contains(u("databaseUrl"))) << url.toolTip().toStdString();

    struct Box {
        QComboBox& box;
        QStringList items;
        bool editable;
    };
    const Box boxes[] = {
        {window->Edit_pcNameCheck(), {u("無"), u("有")}, false},
        {window->Edit_macAddrCheck(), {u("無"), u("有")}, false},
        {window->Edit_dataPreservationDays(), {"3", "7", "30", "60", "90"}, true},
        {window->Edit_backupPreservationDays(), {"90", "180", "360", "400"}, true},
        {window->Edit_backupIntervalTime(), {"3", "6", "12", "24"}, true},
        {window->Edit_logDaleteDays(), {"60", "90", "180", "400"}, true},
        {window->Edit_port(),
         {"8070", "8071", "8072", "8073", "8074", "8075", "8076", "8077", "8078", "8079"},
         true},
        {window->Edit_newPcsPerHour(), {"0", "100", "1000", "10000"}, true},
        {window->Edit_metrics(), {u("無"), u("有")}, false},
    };
    for (const Box& b : boxes) {
        EXPECT_EQ(items(b.box), b.items) << b.box.objectName().toStdString();
        EXPECT_EQ(b.box.isEditable(), b.editable) << b.box.objectName().toStdString();
    }
    EXPECT_EQ(window->bt_ok().text(), u("OK"));
    EXPECT_EQ(window->bt_cancel().text(), u("キャンセル"));
    EXPECT_EQ(window->bt_startup().text(), u("スタートアップ登録"));
}

TEST_F(ServerConfigTest, OkMovesTheServiceToTheChosenPortAndWritesTheSettings) {
    const quint16 before = container.port();
    const quint16 chosen = test::freeLoopbackPort();
    window->Edit_port().setEditText(QString::number(chosen));
    window->Edit_macAddrCheck().setCurrentIndex(1);
    window->Edit_dataPreservationDays().setEditText(u("30"));
    window->mm_groupName().setPlainText(u("営業\n総務\n開発\n"));
    ok();

    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(test::answers(chosen));
    EXPECT_FALSE(test::answers(before));
    const ServerSettings stored = ServerSettings::read(iniPath());
    EXPECT_EQ(stored, server.settings());
    EXPECT_EQ(stored.sc_port, chosen);
    EXPECT_EQ(stored.sc_macAddrCheck, 1);
    EXPECT_EQ(stored.sc_dataPreservationDays, 30);
    EXPECT_EQ(stored.sc_groupName, u("営業\t総務\t開発"));
    EXPECT_EQ(test::logMessages(logFile()),
              (QStringList{u("server restart OK"), u("config update")}));
}

TEST_F(ServerConfigTest, OkWithoutAChangeStillRestartsLogsAndWrites) {
    const ServerSettings before = server.settings();
    ok();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(test::answers(container.port()));
    EXPECT_EQ(ServerSettings::read(iniPath()), before);
    EXPECT_EQ(test::logMessages(logFile()),
              (QStringList{u("server restart OK"), u("config update")}));
}

TEST_F(ServerConfigTest, OkOntoAPortHeldByAnotherProcessShowsTheErrorAndWritesNothing) {
    test::TempFolder otherFolder;
    test::ServerProcess other(otherFolder.dir().path());
    ASSERT_TRUE(other.start());
    const quint16 mine = container.port();

    window->Edit_port().setEditText(QString::number(other.port()));
    ok();
    const QStringList errors = dialogs.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().contains(QString::number(other.port())))
        << errors.front().toStdString();
    expectNothingWritten();
    // The new value is in force in memory; the service goes on where it was.
    EXPECT_EQ(server.settings().sc_port, other.port());
    EXPECT_TRUE(test::answers(mine));

    // A later OK onto a free port succeeds.
    dialogs.clear();
    const quint16 free = test::freeLoopbackPort();
    window->Edit_port().setEditText(QString::number(free));
    ok();
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_TRUE(test::answers(free));
    EXPECT_EQ(ServerSettings::read(iniPath()).sc_port, free);
    other.stop();
}

TEST_F(ServerConfigTest, APortOutsideOneTo65535IsRefusedWithNothingAppliedOrWritten) {
    const ServerSettings original = server.settings();
    const quint16 port = container.port();
    for (const char* text : {"0", "-1", "65536", "70000", "$FFFFFFFF"}) {
        window->FormCreate();
        dialogs.clear();
        window->Edit_dataFileName().setText(dir.path(u("new_data.txt")));
        window->Edit_port().setEditText(u(text));
        ok();

        const QStringList errors = dialogs.texts(Kind::Error);
        ASSERT_EQ(errors.size(), 1) << text;
        EXPECT_TRUE(errors.front().contains(u("1 から 65535"))) << errors.front().toStdString();
        EXPECT_EQ(server.settings(), original) << text;
        EXPECT_EQ(container.port(), port) << text;
        EXPECT_TRUE(test::answers(port)) << text;
        expectNothingWritten();
    }
}

TEST_F(ServerConfigTest, ANumberThatIsNotWholeStopsOkThereWithTheEarlierValuesInForce) {
    struct Case {
        QComboBox& box;
        bool groupsTaken; // the group names come after the first three numbers
        bool logFileTaken;
    };
    const Case cases[] = {
        {window->Edit_backupIntervalTime(), false, false},
        {window->Edit_backupPreservationDays(), false, false},
        {window->Edit_logDaleteDays(), true, false},
        {window->Edit_port(), true, true},
        {window->Edit_newPcsPerHour(), true, true},
    };
    const ServerSettings original = server.settings();
    const quint16 port = container.port();
    for (const Case& c : cases) {
        const std::string name = c.box.objectName().toStdString();
        server.setSettings(original);
        window->FormCreate();
        dialogs.clear();
        window->Edit_dataFileName().setText(dir.path(u("new_data.txt")));
        window->mm_groupName().setPlainText(u("開発"));
        window->Edit_logFileName().setText(dir.path(u("new_log.txt")));
        c.box.setEditText(u("abc"));
        ok();

        EXPECT_EQ(dialogs.texts(Kind::Error), QStringList{u("'abc' is not a valid integer value")})
            << name;
        const ServerSettings now = server.settings();
        EXPECT_EQ(now.sc_dataFileName, dir.path(u("new_data.txt"))) << name;
        EXPECT_EQ(now.sc_groupName == u("開発"), c.groupsTaken) << name;
        EXPECT_EQ(now.sc_logFileName == dir.path(u("new_log.txt")), c.logFileTaken) << name;
        EXPECT_EQ(container.port(), port) << name;
        expectNothingWritten();
    }
}

// The two limits are in force at once; the database URL stays as the file holds it, password
// and all, however the window showed it.
TEST_F(ServerConfigTest, OkTurnsMetricsOffAndTakesTheNewPcLimitAndKeepsTheDatabaseUrl) {
    const QString url = u("host=db1 dbname=qelm user=qelm password='s3 cret'");
    setDatabaseUrl(url);
    EXPECT_EQ(window->Edit_databaseUrl().text(), u("host=db1 dbname=qelm user=qelm password=****"));
    const auto metricsStatus = [this] {
        return test::httpExchange(container.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                    "Connection: close\r\n\r\n")
            .status;
    };
    ASSERT_EQ(metricsStatus(), 200);

    window->Edit_metrics().setCurrentIndex(0);
    window->Edit_newPcsPerHour().setEditText(u("0"));
    ok();
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(metricsStatus(), 404);
    EXPECT_EQ(server.settings().sc_newPcsPerHour, 0);
    const ServerSettings stored = ServerSettings::read(iniPath());
    EXPECT_EQ(stored.sc_metrics, 0);
    EXPECT_EQ(stored.sc_newPcsPerHour, 0);
    EXPECT_EQ(stored.sc_databaseUrl, url);

    // On again.
    window->Edit_metrics().setCurrentIndex(1);
    ok();
    EXPECT_EQ(metricsStatus(), 200);
    EXPECT_EQ(ServerSettings::read(iniPath()).sc_metrics, 1);
}

TEST_F(ServerConfigTest, CancelPutsEachControlsOwnSettingBack) {
    window->Edit_newPcsPerHour().setEditText(u("5"));
    window->Edit_metrics().setCurrentIndex(0);
    window->Edit_dataPreservationDays().setEditText(u("90"));
    window->Edit_backupPreservationDays().setEditText(u("180"));
    window->Edit_pcNameCheck().setCurrentIndex(0);
    window->mm_groupName().setPlainText(u("別"));
    QTest::mouseClick(&window->bt_cancel(), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->fields(), configFieldsOf(server.settings()));
    EXPECT_EQ(window->Edit_dataPreservationDays().currentText(), u("7"));
    EXPECT_EQ(window->Edit_backupPreservationDays().currentText(), u("365"));
    EXPECT_EQ(window->Edit_newPcsPerHour().currentText(), u("250"));
    EXPECT_EQ(window->Edit_metrics().currentText(), u("有"));
    EXPECT_FALSE(QFile::exists(iniPath()));
    EXPECT_TRUE(test::logMessages(logFile()).isEmpty());
}

TEST_F(ServerConfigTest, ClosingKeepsTheEditsForTheNextOk) {
    window->Edit_logDaleteDays().setEditText(u("400"));
    window->close();
    window->show();
    EXPECT_EQ(window->Edit_logDaleteDays().currentText(), u("400"));
    ok();
    EXPECT_EQ(ServerSettings::read(iniPath()).sc_logDeleteDays, 400);
}

TEST_F(ServerConfigTest, ListsThePcsWithKeysAndForgetsTheChosenOneAfterAsking) {
    ServerSettings s = server.settings();
    s.sc_pcKeys = 1;
    s.sc_rosterFileName = dir.path(u("qelm_pcs.txt"));
    server.setSettings(s);
    server.loadPcKeys();
    const QList<PcClaim> first{{u("PC01"), u("00-11-22-33-44-55")}};
    const QList<PcClaim> second{{u("NOMAC"), u("")}};
    ASSERT_FALSE(server.checkPcKeys(u("checkMessage"), first, u("k1")));
    // Bound while the window is hidden: shown when it opens again.
    window->hide();
    ASSERT_FALSE(server.checkPcKeys(u("checkMessage"), second, u("k2")));
    window->show();
    QListWidget& list = window->lb_pcKeys();
    ASSERT_EQ(list.count(), 2);
    EXPECT_TRUE(list.item(0)->text().startsWith(u("00-11-22-33-44-55  PC01  2025/12/08")));
    EXPECT_TRUE(list.item(1)->text().startsWith(u("NOMAC  NOMAC")));

    list.setCurrentRow(0);
    dialogs.answer({false});
    QTest::mouseClick(&window->bt_forgetPcKey(), Qt::LeftButton);
    EXPECT_EQ(server.boundPcs().size(), 2);
    dialogs.answer({true});
    QTest::mouseClick(&window->bt_forgetPcKey(), Qt::LeftButton);
    EXPECT_TRUE(dialogs.texts(Kind::Question).value(1).contains(u("00-11-22-33-44-55")));
    ASSERT_EQ(list.count(), 1);
    EXPECT_TRUE(list.item(0)->text().startsWith(u("NOMAC")));
    // The PC binds a new key; the other keeps its own.
    EXPECT_FALSE(server.checkPcKeys(u("ackMessage"), first, u("new")));
    EXPECT_TRUE(server.checkPcKeys(u("ackMessage"), second, u("new")));
    EXPECT_TRUE(test::logMessages(logFile()).contains(u("PC key forgotten: 00-11-22-33-44-55")));
    EXPECT_TRUE(dialogs.texts(Kind::Error).isEmpty());
}

TEST_F(ServerConfigTest, ANewDataFileTakesItsLockAndOneAnotherServerHoldsIsRefused) {
    DataLock lock(server.settings());
    window->setMoveDataLock(std::bind_front(&DataLock::moveTo, &lock));
    const QString oldLock = DataLock::pathFor(server.settings());

    // Another server runs on the data file of another folder.
    test::TempFolder otherFolder;
    test::ServerProcess other(otherFolder.dir().path());
    ASSERT_TRUE(other.start());
    window->Edit_dataFileName().setText(other.path(u("qelm_data.txt")));
    window->Edit_dataPreservationDays().setEditText(u("30"));
    ok();
    const QStringList errors = dialogs.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QString::number(other.process().processId())))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(u("データファイル名は変更しませんでした")));
    EXPECT_NE(server.settings().sc_dataFileName, other.path(u("qelm_data.txt")));
    EXPECT_EQ(server.settings().sc_dataPreservationDays, 7);
    expectNothingWritten();
    EXPECT_THROW(text::LockFile{oldLock}, text::LockFile::Held);
    EXPECT_EQ(other.stop(), 0);

    // A free one: its lock is taken and the old one let go.
    const QString moved = dir.path(u("moved.txt"));
    window->Edit_dataFileName().setText(moved);
    ok();
    EXPECT_TRUE(dialogs.texts(Kind::Error).size() == 1);
    EXPECT_EQ(server.settings().sc_dataFileName, moved);
    EXPECT_THROW(text::LockFile{DataLock::pathFor(server.settings())}, text::LockFile::Held);
    EXPECT_NO_THROW(text::LockFile{oldLock});
}
