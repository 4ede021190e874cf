#include "client/core/ClientLogic.h"
#include "platform/errors/Errors.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

using namespace qelm;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

class ClientSettingsTest : public ::testing::Test {
protected:
    test::TempFolder dir;
    QString ini = dir.path(QStringLiteral("qelmClient.ini"));
    ServerConnection connection;
    TClientLogic logic{connection, ini};
};

const ClientSettings kDefaults;

} // namespace

TEST_F(ClientSettingsTest, FileValuesAreReadByTheClientsRules) {
    struct Case {
        const char* name;
        std::optional<QByteArray> file;                // nullopt: no settings file
        std::function<void(ClientSettings&)> expected; // the changes from the defaults
    };
    const QByteArray longValue(2050, 'x');
    const Case cases[] = {
        {"no file", std::nullopt,
         [](ClientSettings&) {
         }},
        {"port abc", "[qelmClient]\r\nPort=abc\r\n",
         [](ClientSettings&) {
         }},
        {"port empty", "[qelmClient]\r\nPort=\r\n",
         [](ClientSettings&) {
         }},
        {"port hex", "[qelmClient]\r\nPort=0x1F90\r\nLastPort=0X1f91\r\n",
         [](ClientSettings& s) {
             s.cc_Port = 8080;
             s.cc_LastPort = 8081;
         }},
        {"port $ hex is no client integer", "[qelmClient]\r\nPort=$1F90\r\n",
         [](ClientSettings&) {
         }},
        {"integers", "[qelmClient]\r\nCheckInterval=60\r\nLogDeleteDays= -5 \r\nLastPort=8075\r\n",
         [](ClientSettings& s) {
             s.cc_CheckInterval = 60;
             s.cc_LogDeleteDays = -5;
             s.cc_LastPort = 8075;
         }},
        {"log key with capital L", "[qelmClient]\r\nLogFileName=/var/log/qelm.txt\r\n",
         [](ClientSettings& s) {
             s.cc_LogFileName = u("/var/log/qelm.txt");
         }},
        {"names in any case", "[QELMCLIENT]\nhostname=srv01\nLOGFILENAME=log.txt\nSENDER=taro\n",
         [](ClientSettings& s) {
             s.cc_HostName = u("srv01");
             s.cc_LogFileName = u("log.txt");
             s.cc_sender = u("taro");
         }},
        {"form-feed keywords and Japanese text",
         "[qelmClient]\nKeyword=営業\f経理\fお知らせ\nGroupName=グループＡ\nsender=山田 花子\n",
         [](ClientSettings& s) {
             s.cc_Keyword = u("営業\f経理\fお知らせ");
             s.cc_GroupName = u("グループＡ");
             s.cc_sender = u("山田 花子");
         }},
        {"long value cut to 2047", "[qelmClient]\nsender=" + longValue + "\n",
         [&](ClientSettings& s) {
             s.cc_sender = QString::fromLatin1(longValue.left(2047));
         }},
        {"https and send token, set by hand",
         "[qelmClient]\nUseTls=1\nCaFile=/etc/qelm/ca.pem\nSendToken=s3cret トークン\n",
         [](ClientSettings& s) {
             s.cc_UseTls = 1;
             s.cc_CaFile = u("/etc/qelm/ca.pem");
             s.cc_SendToken = u("s3cret トークン");
         }},
        {"UseTls that is no integer is off", "[qelmClient]\nUseTls=yes\n",
         [](ClientSettings&) {
         }},
        {"other sections are not read",
         "[other]\nHostName=elsewhere\n[qelmClient]\nLastHostName=srv02\n",
         [](ClientSettings& s) {
             s.cc_LastHostName = u("srv02");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ini);
        if (c.file)
            writeBytes(ini, *c.file);
        ClientSettings expected;
        c.expected(expected);

        logic.iniFileRead();
        EXPECT_EQ(static_cast<const ClientSettings&>(logic), expected);
        EXPECT_EQ(QFile::exists(ini), c.file.has_value());
        if (c.file) {
            EXPECT_EQ(readBytes(ini), *c.file); // reading never writes
        }
    }
}

TEST_F(ClientSettingsTest, WriteStoresTheTenKeysInOrderAndKeepsTheRestAndTheHandSetKeys) {
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        const char* written;
    };
    const Case cases[] = {
        {"new file", std::nullopt,
         "[qelmClient]\n"
         "HostName=srv01\n"
         "Port=8081\n"
         "LastHostName=srv00\n"
         "LastPort=8079\n"
         "CheckInterval=15\n"
         "GroupName=グループＡ\n"
         "Keyword=営業\f経理\n"
         "logFileName=qelm_logFile.txt\n"
         "LogDeleteDays=7\n"
         "sender=山田\n"},
        {"existing file",
         "; client settings\r\n[top]\r\nkeep=1\r\n[QelmClient]\r\nLogFileName=old.txt\r\n"
         "sender=old\r\nExtra=x\r\nUseTls=1\r\nSendToken=t\r\n\r\n[after]\r\nHostName=other\r\n",
         "; client settings\r\n[top]\r\nkeep=1\r\n[QelmClient]\r\n"
         "LogFileName=qelm_logFile.txt\r\n"
         "sender=山田\r\n"
         "Extra=x\r\n"
         "UseTls=1\r\n"
         "SendToken=t\r\n"
         "HostName=srv01\r\n"
         "Port=8081\r\n"
         "LastHostName=srv00\r\n"
         "LastPort=8079\r\n"
         "CheckInterval=15\r\n"
         "GroupName=グループＡ\r\n"
         "Keyword=営業\f経理\r\n"
         "LogDeleteDays=7\r\n"
         "\r\n[after]\r\nHostName=other\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ini);
        if (c.file)
            writeBytes(ini, *c.file);
        logic.cc_HostName = u("srv01");
        logic.cc_Port = 8081;
        logic.cc_LastHostName = u("srv00");
        logic.cc_LastPort = 8079;
        logic.cc_CheckInterval = 15;
        logic.cc_GroupName = u("グループＡ");
        logic.cc_Keyword = u("営業\f経理");
        logic.cc_LogFileName = kDefaults.cc_LogFileName;
        logic.cc_LogDeleteDays = 7;
        logic.cc_sender = u("山田");
        // Never written: the file's own values (or none) stay.
        logic.cc_UseTls = 0;
        logic.cc_SendToken.clear();
        ClientSettings written = logic;
        written.cc_UseTls = c.file ? 1 : 0;
        written.cc_SendToken = c.file ? u("t") : QString();

        logic.iniFileWrite();
        EXPECT_EQ(QString::fromUtf8(readBytes(ini)), u(c.written));
        logic.iniFileRead();
        EXPECT_EQ(static_cast<const ClientSettings&>(logic), written);
    }
}

TEST_F(ClientSettingsTest, ALineBreakInAValueCannotForgeAnotherEntry) {
    logic.cc_sender = u("taro\r\n[qelmClient]\nHostName=elsewhere");
    logic.iniFileWrite();
    logic.iniFileRead();
    EXPECT_EQ(logic.cc_HostName, kDefaults.cc_HostName);
    EXPECT_EQ(logic.cc_sender, u("taro\f[qelmClient]\fHostName=elsewhere"));
}

TEST_F(ClientSettingsTest, WriteFailureReachesTheCaller) {
    TClientLogic elsewhere{connection, dir.path(QStringLiteral("missing/qelmClient.ini"))};
    EXPECT_THROW(elsewhere.iniFileWrite(), IoError);
}

// The file may hold the send token: only its owner reads it, new or rewritten.
TEST_F(ClientSettingsTest, TheSettingsFileIsWrittenForItsOwnerOnly) {
    const auto permissions = [this] {
        return QFile(ini).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    };
    logic.iniFileWrite();
    EXPECT_EQ(permissions(), QFile::ReadOwner | QFile::WriteOwner);

    writeBytes(ini, "[qelmClient]\nSendToken=s3cret\n");
    ASSERT_TRUE(QFile(ini).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::ReadOther));
    logic.cc_HostName = u("srv02");
    logic.iniFileWrite();
    EXPECT_EQ(permissions(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_TRUE(readBytes(ini).contains("SendToken=s3cret"));
}
