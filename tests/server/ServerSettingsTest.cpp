/*
 * Tests how server settings move between the INI file and ServerSettings. It covers the defaults
 * written on a first start, how each key's text is parsed, the port range check, the length cap on
 * text values, and that a rewrite keeps the operator's own sections, keys and order. The fixture
 * gives each test a fresh temporary folder with an INI path in it. startUp reads the file into a
 * server and writes it straight back, as a server start does.
 */
#include "platform/ini/IniFile.h"
#include "server/core/ServerClass.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <limits>

using namespace qelm;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

class ServerSettingsTest : public ::testing::Test {
protected:
    test::TempFolder dir;
    // Initialised from dir, so dir must stay declared above it.
    QString ini = dir.path(QStringLiteral("QelmServer.ini"));

    ServerSettings startUp() {
        TServerClass server(ini);
        server.iniFileRead();
        // The write comes after the read, so the returned settings are what was read and the file
        // afterwards holds the rewritten form.
        server.iniFileWrite();
        return server.settings();
    }
};

} // namespace

TEST_F(ServerSettingsTest, NoFileGivesEveryDefaultAndStartUpWritesThem) {
    // An absent file yields settings equal to a default ServerSettings. The write then produces
    // exactly this text: one section, keys in this order, and empty values for text settings that
    // are unset.
    EXPECT_EQ(startUp(), ServerSettings{});
    EXPECT_EQ(QString::fromUtf8(readBytes(ini)), u("[qelmServer]\n"
                                                   "dataFileName=qelm_data.txt\n"
                                                   "backupFileName=qelm_backup.txt\n"
                                                   "backupIntervalTime=1\n"
                                                   "dataPreservationDays=3\n"
                                                   "backupPreservationDays=400\n"
                                                   "groupName=グループＡ,グループＢ\n"
                                                   "pcNameCheck=0\n"
                                                   "macAddrCheck=0\n"
                                                   "logDeleteDays=90\n"
                                                   "autoStart=0\n"
                                                   "pcCheckFileName=qelm_pccheck.txt\n"
                                                   "macAddrCheckFileName=qelm_macaddr.txt\n"
                                                   "logFileName=qelm_logfile.txt\n"
                                                   "port=8070\n"
                                                   "rosterFileName=qelm_pcs.txt\n"
                                                   "rosterDays=30\n"
                                                   "webPage=1\n"
                                                   "maxPcs=100000\n"
                                                   "newPcsPerHour=1000\n"
                                                   "maxConnectionsPerAddress=200\n"
                                                   "maxWaitsPerAddress=5000\n"
                                                   "postsPerSecond=20\n"
                                                   "postBurst=60\n"
                                                   "requestSeconds=10\n"
                                                   "tlsCertFile=\n"
                                                   "tlsKeyFile=\n"
                                                   "tlsPriorities=\n"
                                                   "sendToken=\n"
                                                   "metrics=1\n"
                                                   "pcKeys=0\n"));
}

TEST_F(ServerSettingsTest, ValuesAreReadAsTheirKeysSay) {
    struct Case {
        const char* key;
        const char* value;
        std::function<bool(const ServerSettings&)> holds;
    };
    // Each case writes a file holding only its one key and checks only the fields its predicate
    // names. A value that cannot be read as a number leaves that field at its default.
    const Case cases[] = {
        {"port", "abc",
         [](const ServerSettings& s) {
             return s.sc_port == 8070;
         }},
        {"port", "",
         [](const ServerSettings& s) {
             return s.sc_port == 8070;
         }},
        {"port", "0x1F90",
         [](const ServerSettings& s) {
             // Hex 1F90 is 4096 + 3840 + 144 = 8080, and it is read the same with a 0x or a $
             // prefix.
             return s.sc_port == 8080;
         }},
        {"port", "$1F90",
         [](const ServerSettings& s) {
             return s.sc_port == 8080;
         }},
        {"PORT", "8071",
         [](const ServerSettings& s) {
             // Key names match regardless of case.
             return s.sc_port == 8071;
         }},
        {"pcNameCheck", "2",
         [](const ServerSettings& s) {
             // The value 2 is kept as written, even though the default is 0.
             return s.sc_pcNameCheck == 2;
         }},
        {"backupPreservationDays", "30",
         [](const ServerSettings& s) {
             return s.sc_backupPreservationDays == 30;
         }},
        {"dataPreservationDays", "-1",
         [](const ServerSettings& s) {
             // A negative day count is stored as is rather than replaced by the default.
             return s.sc_dataPreservationDays == -1;
         }},
        {"groupName", "営業\t総務",
         [](const ServerSettings& s) {
             // An embedded tab stays part of the text.
             return s.sc_groupName == u("営業\t総務");
         }},
        {"dataFileName", "sub dir/data.txt",
         [](const ServerSettings& s) {
             // A relative path containing a space is kept verbatim.
             return s.sc_dataFileName == u("sub dir/data.txt");
         }},
        {"rosterDays", "7",
         [](const ServerSettings& s) {
             return s.sc_rosterDays == 7;
         }},
        {"rosterDays", "x",
         [](const ServerSettings& s) {
             return s.sc_rosterDays == 30;
         }},
        {"maxPcs", "500",
         [](const ServerSettings& s) {
             return s.sc_maxPcs == 500;
         }},
        {"maxConnectionsPerAddress", "0",
         [](const ServerSettings& s) {
             return s.sc_maxConnectionsPerAddress == 0;
         }},
        {"newPcsPerHour", "0",
         [](const ServerSettings& s) {
             return s.sc_newPcsPerHour == 0;
         }},
        {"maxWaitsPerAddress", "20000",
         [](const ServerSettings& s) {
             return s.sc_maxWaitsPerAddress == 20000;
         }},
        {"postsPerSecond", "x",
         [](const ServerSettings& s) {
             // An unreadable postsPerSecond keeps its default, and the neighbouring rate settings
             // keep theirs.
             return s.sc_postsPerSecond == 20 && s.sc_postBurst == 60 && s.sc_requestSeconds == 10;
         }},
        {"rosterFileName", "pcs/known.txt",
         [](const ServerSettings& s) {
             return s.sc_rosterFileName == u("pcs/known.txt");
         }},
        {"webPage", "0",
         [](const ServerSettings& s) {
             return s.sc_webPage == 0;
         }},
        {"webPage", "off",
         [](const ServerSettings& s) {
             // "off" is not a number, so webPage keeps its default of 1 and the page stays on.
             return s.sc_webPage == 1;
         }},
        {"tlsCertFile", "/etc/qelm/server.pem",
         [](const ServerSettings& s) {
             // Setting the certificate alone leaves the key file empty.
             return s.sc_tlsCertFile == u("/etc/qelm/server.pem") && s.sc_tlsKeyFile.isEmpty();
         }},
        {"sendToken", "合言葉 42",
         [](const ServerSettings& s) {
             return s.sc_sendToken == u("合言葉 42");
         }},
        {"databaseUrl", "postgresql://qelm@db1,db2/qelm?target_session_attrs=read-write",
         [](const ServerSettings& s) {
             // The whole URL is kept, commas, '@', '?' and '=' included, because only the first
             // '=' of the line splits key from value.
             return s.sc_databaseUrl ==
                    u("postgresql://qelm@db1,db2/qelm?target_session_attrs=read-write");
         }},
        {"metrics", "0",
         [](const ServerSettings& s) {
             return s.sc_metrics == 0;
         }},
        {"pcKeys", "1",
         [](const ServerSettings& s) {
             return s.sc_pcKeys == 1;
         }},
    };
    for (const Case& c : cases) {
        writeBytes(ini, QByteArray("[qelmServer]\n") + c.key + "=" + QByteArray(c.value) + "\n");
        EXPECT_TRUE(c.holds(ServerSettings::read(ini))) << c.key << "=" << c.value;
    }
}

TEST(ServerSettingsPort, OnlyOneTo65535IsAPortNumber) {
    // Both ends of 1..65535 pass back unchanged. 0, negatives, 65536 and above throw
    // InvalidSetting, down to the smallest qint32.
    for (const qint32 port : {1, 8070, 65535})
        EXPECT_EQ(ServerSettings::checkedPort(port), port);
    for (const qint32 port : {0, -1, 65536, 70000, std::numeric_limits<qint32>::min()})
        EXPECT_THROW(ServerSettings::checkedPort(port), ServerSettings::InvalidSetting) << port;
}

TEST_F(ServerSettingsTest, LongTextIsCutTo2047Characters) {
    const QString longName = QString(3000, u'あ');
    writeBytes(ini, (u("[qelmServer]\ngroupName=") + longName + u("\n")).toUtf8());
    // A 3000-character value is cut to its first 2047 characters, not rejected.
    EXPECT_EQ(ServerSettings::read(ini).sc_groupName, longName.left(2047));
}

TEST_F(ServerSettingsTest, EditedValuesAndForeignKeysSurviveARewrite) {
    writeBytes(ini, u("; operator notes\n"
                      "[other]\n"
                      "keep=me\n"
                      "[QELMSERVER]\n"
                      "BackupPreservationDays=30\n"
                      "extra=unknown key\n"
                      "databaseUrl=host=db1 dbname=qelm\n"
                      "groupName=営業部\t総務部\n")
                        .toUtf8());
    const ServerSettings s = startUp();
    // The section [QELMSERVER] and the key BackupPreservationDays match their settings despite the
    // case difference.
    EXPECT_EQ(s.sc_backupPreservationDays, 30);
    EXPECT_EQ(s.sc_groupName, u("営業部\t総務部"));

    // Reopening after the rewrite shows that the foreign section and the unknown key are still
    // present.
    const IniFile file(ini);
    EXPECT_EQ(file.readString(u("other"), u("keep")), u("me"));
    EXPECT_EQ(file.readString(u("qelmServer"), u("extra")), u("unknown key"));
    // This databaseUrl value itself contains '=' signs, and it is both read and rewritten whole.
    EXPECT_EQ(s.sc_databaseUrl, u("host=db1 dbname=qelm"));
    EXPECT_EQ(file.readString(u("qelmServer"), u("databaseUrl")), u("host=db1 dbname=qelm"));
    EXPECT_EQ(file.readString(u("qelmServer"), u("backupPreservationDays")), u("30"));
    // port was missing from the file, so the rewrite adds it with its default.
    EXPECT_EQ(file.readString(u("qelmServer"), u("port")), u("8070"));
    const QString text = QString::fromUtf8(readBytes(ini));
    // The original lines keep their spelling, case and order at the top, and existing keys are
    // updated in place.
    EXPECT_TRUE(text.startsWith(u("; operator notes\n[other]\nkeep=me\n[QELMSERVER]\n"
                                  "BackupPreservationDays=30\n")))
        << text.toStdString();
    // The search text leaves out the first letter, so it matches both the original and a lowercase
    // spelling; the count of 1 shows that no second copy was appended.
    EXPECT_EQ(text.count(u("ackupPreservationDays=")), 1);
}

TEST_F(ServerSettingsTest, SettingsWindowValuesAreWrittenAndReadBack) {
    TServerClass server(ini);
    ServerSettings s;
    s.sc_port = 8075;
    s.sc_groupName = u("\"総務 部\"\t営業部");
    s.sc_pcNameCheck = 1;
    server.setSettings(s);
    server.iniFileWrite();
    // Writing and then reading gives back equal settings, including a group name with quotes, a
    // space and a tab.
    EXPECT_EQ(ServerSettings::read(ini), s);
}

TEST_F(ServerSettingsTest, UnwritableFileFailsWithItsPath) {
    const QString bad = dir.path(QStringLiteral("missing/QelmServer.ini"));
    TServerClass server(bad);
    try {
        server.iniFileWrite();
        FAIL() << "no error";
    } catch (const IoError& e) {
        // IoError carries the path followed by the fixed suffix; the folder named in the path does
        // not exist, so the write fails.
        EXPECT_EQ(e.message(), bad + u(" に書き込めません"));
    }
}
