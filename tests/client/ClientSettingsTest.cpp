/*
 * Tests how the client reads and writes its settings file. Reading keeps a default for any value
 * it can't parse. Writing stores ten keys in a fixed order and keeps every other line of an
 * existing file. The tests also cover alert-style parsing, line breaks inside values, write
 * errors, per-key layering of a user file over shared files, owner-only permissions and the
 * one-time PC key. Each fixture case removes the ini and rewrites it before calling the logic, so
 * cases don't see each other's files.
 */
#include "client/core/ClientLogic.h"
#include "client/core/RemoteThread.h"
#include "platform/errors/Errors.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

using namespace qelm;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

// Members are built in declaration order, so dir exists before ini asks it for a path, and calls
// exists before logic takes it.
class ClientSettingsTest : public ::testing::Test {
protected:
    test::TempFolder dir;
    QString ini = dir.path(QStringLiteral("qelmClient.ini"));
    RemoteThread calls{u("calls")};
    TClientLogic logic{calls, ini};
};

// A default-built ClientSettings, used as the reference whenever a test needs a field's default
// value.
const ClientSettings kDefaults;

} // namespace

// Each case lists only the fields that differ from the defaults. An empty lambda means the file's
// values are rejected or absent and every default stays.
TEST_F(ClientSettingsTest, FileValuesAreReadByTheClientsRules) {
    struct Case {
        const char* name;
        std::optional<QByteArray> file;                // nullopt: no settings file
        std::function<void(ClientSettings&)> expected; // the changes from the defaults
    };
    // 2050 characters, three more than the 2047 the reader keeps.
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
             // 0x1F90 is 8080 and 0X1f91 is 8081, so the 0x prefix is accepted in either case, as
             // are hex digits in either case.
             s.cc_Port = 8080;
             s.cc_LastPort = 8081;
         }},
        {"port $ hex is no client integer", "[qelmClient]\r\nPort=$1F90\r\n",
         [](ClientSettings&) {
         }},
        {"integers", "[qelmClient]\r\nCheckInterval=60\r\nLogDeleteDays= -5 \r\nLastPort=8075\r\n",
         [](ClientSettings& s) {
             s.cc_CheckInterval = 60;
             // The value " -5 " shows that surrounding blanks are trimmed and a negative number is
             // kept as it is.
             s.cc_LogDeleteDays = -5;
             s.cc_LastPort = 8075;
         }},
        {"log key with capital L", "[qelmClient]\r\nLogFileName=/var/log/qelm.txt\r\n",
         [](ClientSettings& s) {
             // The reader accepts LogFileName with a capital L, although the writer spells the key
             // logFileName.
             s.cc_LogFileName = u("/var/log/qelm.txt");
         }},
        {"names in any case", "[QELMCLIENT]\nhostname=srv01\nLOGFILENAME=log.txt\nSENDER=taro\n",
         [](ClientSettings& s) {
             // Both the section name and the key names are matched without regard to case.
             s.cc_HostName = u("srv01");
             s.cc_LogFileName = u("log.txt");
             s.cc_sender = u("taro");
         }},
        {"form-feed keywords and Japanese text",
         "[qelmClient]\nKeyword=営業\f経理\fお知らせ\nGroupName=グループＡ\nsender=山田 花子\n",
         [](ClientSettings& s) {
             // Form feeds separate several keywords in one value, and they come back unchanged.
             s.cc_Keyword = u("営業\f経理\fお知らせ");
             s.cc_GroupName = u("グループＡ");
             s.cc_sender = u("山田 花子");
         }},
        {"long value cut to 2047", "[qelmClient]\nsender=" + longValue + "\n",
         [&](ClientSettings& s) {
             // The value is cut to its first 2047 characters, not rejected.
             s.cc_sender = QString::fromLatin1(longValue.left(2047));
         }},
        {"https and send token, set by hand",
         "[qelmClient]\nUseTls=1\nCaFile=/etc/qelm/ca.pem\nSendToken=s3cret トークン\n",
         [](ClientSettings& s) {
             // These three keys can only be set by hand, because iniFileWrite never writes them.
             s.cc_UseTls = 1;
             s.cc_CaFile = u("/etc/qelm/ca.pem");
             s.cc_SendToken = u("s3cret トークン");
         }},
        {"UseTls that is no integer is off", "[qelmClient]\nUseTls=yes\n",
         [](ClientSettings&) {
         }},
        {"alert style", "[qelmClient]\nAlertStyle=desktop\n",
         [](ClientSettings& s) {
             s.cc_AlertStyle = u("desktop");
         }},
        {"other sections are not read",
         "[other]\nHostName=elsewhere\n[qelmClient]\nLastHostName=srv02\n",
         [](ClientSettings& s) {
             // The HostName under [other] is ignored, so only LastHostName from the client's own
             // section changes.
             s.cc_LastHostName = u("srv02");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same logic object is reused, so each case also checks that reading replaces every
        // field the case before left behind.
        QFile::remove(ini);
        if (c.file)
            writeBytes(ini, *c.file);
        ClientSettings expected;
        c.expected(expected);

        logic.iniFileRead();
        // The cast compares only the ClientSettings part of the logic with the expected settings.
        EXPECT_EQ(static_cast<const ClientSettings&>(logic), expected);
        // Reading never creates a file when there is none.
        EXPECT_EQ(QFile::exists(ini), c.file.has_value());
        if (c.file) {
            EXPECT_EQ(readBytes(ini), *c.file); // reading never writes
        }
    }
}

// With no file, a fresh section gets the ten keys with LF endings. With an existing file, keys
// already present are updated in place with their own spelling, unknown and hand-set keys stay,
// and the missing keys are appended after the section's last entry with the file's CRLF endings.
// The [after] section is left alone.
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
        // Sets all ten fields that the writer stores.
        logic.cc_HostName = u("srv01");
        logic.cc_Port = 8081;
        logic.cc_LastHostName = u("srv00");
        logic.cc_LastPort = 8079;
        logic.cc_CheckInterval = 15;
        logic.cc_GroupName = u("グループＡ");
        logic.cc_Keyword = u("営業\f経理");
        // The default log name, which the expected text shows as qelm_logFile.txt.
        logic.cc_LogFileName = kDefaults.cc_LogFileName;
        logic.cc_LogDeleteDays = 7;
        logic.cc_sender = u("山田");
        // Never written: the file's own values (or none) stay.
        logic.cc_UseTls = 0;
        logic.cc_SendToken.clear();
        // After the write and a re-read, the hand-set keys come from the file: 1 and "t" when one
        // existed, the cleared defaults when none did.
        ClientSettings written = logic;
        written.cc_UseTls = c.file ? 1 : 0;
        written.cc_SendToken = c.file ? u("t") : QString();

        logic.iniFileWrite();
        // The bytes are decoded as UTF-8, so the Japanese values are checked as the writer encoded
        // them.
        EXPECT_EQ(QString::fromUtf8(readBytes(ini)), u(c.written));
        logic.iniFileRead();
        EXPECT_EQ(static_cast<const ClientSettings&>(logic), written);
    }
}

// The style is trimmed and compared without regard to case. An empty or unknown word gives Auto.
TEST(ClientSettings, TheAlertStyleIsReadWithoutRegardToCaseAndAnythingElseIsAuto) {
    const std::pair<const char*, AlertPresentation> cases[] = {
        {"auto", AlertPresentation::Auto},       {"window", AlertPresentation::Window},
        {"Desktop", AlertPresentation::Desktop}, {" WINDOW ", AlertPresentation::Window},
        {"", AlertPresentation::Auto},           {"notifications", AlertPresentation::Auto},
    };
    for (const auto& [text, presentation] : cases) {
        ClientSettings s;
        s.cc_AlertStyle = u(text);
        EXPECT_EQ(s.alertPresentation(), presentation) << text;
    }
}

TEST_F(ClientSettingsTest, ALineBreakInAValueCannotForgeAnotherEntry) {
    // The value tries to smuggle in a section header and a HostName line.
    logic.cc_sender = u("taro\r\n[qelmClient]\nHostName=elsewhere");
    logic.iniFileWrite();
    logic.iniFileRead();
    // The forged HostName didn't become an entry, so the default host stays.
    EXPECT_EQ(logic.cc_HostName, kDefaults.cc_HostName);
    // Each line break became one form feed, with the CRLF pair turning into a single one, so the
    // whole text stays inside sender.
    EXPECT_EQ(logic.cc_sender, u("taro\f[qelmClient]\fHostName=elsewhere"));
}

TEST_F(ClientSettingsTest, WriteFailureReachesTheCaller) {
    // The folder missing doesn't exist, so the write can't open its file.
    TClientLogic elsewhere{calls, dir.path(QStringLiteral("missing/qelmClient.ini"))};
    // The failure is thrown as IoError instead of being silently dropped.
    EXPECT_THROW(elsewhere.iniFileWrite(), IoError);
}

// An office's settings for every user, in files shared by all, under the user's own.
TEST(SharedClientSettings, TheUsersFileWinsKeyByKeyOverTheSharedFilesInTheirOrder) {
    test::TempFolder dir;
    const QString user = dir.path(u("user.ini"));
    const QString office = dir.path(u("office.ini"));
    const QString vendor = dir.path(u("vendor.ini"));
    writeBytes(office, "[qelmClient]\nHostName=qelm.example\nPort=8075\nGroupName=総務\n"
                       "UseTls=1\nCaFile=/etc/qelm/ca.pem\nSendToken=secret\n");
    writeBytes(vendor, "[qelmClient]\nHostName=vendor.example\nCheckInterval=60\n");
    struct Case {
        const char* name;
        std::optional<QByteArray> userFile;
        std::function<void(ClientSettings&)> expected;
    };
    // HostName comes from office, not vendor, because the earlier shared file wins. CheckInterval
    // is filled from vendor, and the hand-set keys can also come from a shared file.
    const auto officeValues = [](ClientSettings& s) {
        s.cc_HostName = u("qelm.example");
        s.cc_Port = 8075;
        s.cc_GroupName = u("総務");
        s.cc_UseTls = 1;
        s.cc_CaFile = u("/etc/qelm/ca.pem");
        s.cc_SendToken = u("secret");
        s.cc_CheckInterval = 60;
    };
    const Case cases[] = {
        {"no user file", std::nullopt, officeValues},
        {"the user's own server and an empty group",
         "[qelmClient]\nHostName=mine\nGroupName=\nsender=taro\n",
         [&](ClientSettings& s) {
             officeValues(s);
             s.cc_HostName = u("mine");
             // An empty value in the user's file still counts as set, so it clears the office's
             // group instead of falling back to it.
             s.cc_GroupName.clear();
             s.cc_sender = u("taro");
         }},
        {"a bad port of the user's is the default, not the office's", "[qelmClient]\nPort=x\n",
         [&](ClientSettings& s) {
             officeValues(s);
             // A key the user's file holds but can't parse gives the default, not the shared
             // file's value.
             s.cc_Port = kDefaults.cc_Port;
         }},
    };
    for (const Case& c : cases) {
        QFile::remove(user);
        if (c.userFile)
            writeBytes(user, *c.userFile);
        ClientSettings expected;
        c.expected(expected);
        EXPECT_EQ(ClientSettings::read(user, {office, vendor}), expected) << c.name;
        // Reading never creates the user's file.
        EXPECT_EQ(QFile::exists(user), c.userFile.has_value()) << c.name;
    }
}

TEST(SharedClientSettings, WritingLeavesTheSharedValuesOutOfTheUsersFileAndTheSharedFileAlone) {
    test::TempFolder dir;
    const QString user = dir.path(u("user.ini"));
    const QString office = dir.path(u("office.ini"));
    const QByteArray officeText =
        "[qelmClient]\nHostName=qelm.example\nPort=8075\nGroupName=総務\n";
    writeBytes(office, officeText);

    // The user file doesn't exist yet, so s starts from the defaults with the office's values over
    // them.
    ClientSettings s = ClientSettings::read(user, {office});
    s.cc_sender = u("taro");
    s.cc_Port = 8076; // the user's own choice
    s.write(user, {office});
    EXPECT_EQ(readBytes(office), officeText);
    // HostName and GroupName are left out because they equal the office's values. Port is written
    // because it differs. The other keys match no shared value and are written, defaults and an
    // empty Keyword included.
    EXPECT_EQ(QString::fromUtf8(readBytes(user)),
              u("[qelmClient]\nPort=8076\nLastHostName=localhost\nLastPort=8070\n"
                "CheckInterval=30\nKeyword=\nlogFileName=qelm_logFile.txt\nLogDeleteDays=30\n"
                "sender=taro\n"));

    // The administrator moves the server: the user follows; the user's port stays.
    writeBytes(office, "[qelmClient]\nHostName=new.example\nPort=8075\nGroupName=総務\n");
    // HostName isn't stored in the user's file, so the office's new server takes effect while the
    // user's own Port stays.
    const ClientSettings again = ClientSettings::read(user, {office});
    EXPECT_EQ(again.cc_HostName, u("new.example"));
    EXPECT_EQ(again.cc_Port, 8076);
    EXPECT_EQ(again.cc_GroupName, u("総務"));
}

// The file may hold the send token: only its owner reads it, new or rewritten.
TEST_F(ClientSettingsTest, TheSettingsFileIsWrittenForItsOwnerOnly) {
    const auto permissions = [this] {
        // The ...User flags describe the running user rather than the file's owner, so they are
        // masked off and only the owner, group and other bits are compared.
        return QFile(ini).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    };
    logic.iniFileWrite();
    // A newly created file is readable and writable by its owner only.
    EXPECT_EQ(permissions(), QFile::ReadOwner | QFile::WriteOwner);

    writeBytes(ini, "[qelmClient]\nSendToken=s3cret\n");
    // The file is first opened up to group and others, so the next check proves a rewrite narrows
    // the permissions back.
    ASSERT_TRUE(QFile(ini).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                          QFile::ReadOther));
    logic.cc_HostName = u("srv02");
    logic.iniFileWrite();
    EXPECT_EQ(permissions(), QFile::ReadOwner | QFile::WriteOwner);
    // SendToken is not one of the written keys, yet it survives the rewrite.
    EXPECT_TRUE(readBytes(ini).contains("SendToken=s3cret"));
}

TEST_F(ClientSettingsTest, ThePcKeyIsMadeOnceAtTheFirstStartAndKeptInTheOwnersFileOnly) {
    const auto privateFile = [](const QString& path) {
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther;
        return QFile::exists(path) && !(QFile::permissions(path) & others);
    };
    logic.iniFileRead();
    logic.ensurePcKey();
    const QString key = logic.cc_PcKey;
    // The key is 64 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(u("^[0-9a-f]{64}$")).match(key).hasMatch()) << key.toStdString();
    // Making the key writes the ini, and that file is owner-only.
    EXPECT_TRUE(privateFile(ini));

    // The next start reads it and makes none; the settings window's writes keep it.
    TClientLogic again{calls, ini};
    again.iniFileRead();
    again.ensurePcKey();
    EXPECT_EQ(again.cc_PcKey, key);
    again.cc_sender = u("taro");
    again.iniFileWrite();
    again.iniFileRead();
    EXPECT_EQ(again.cc_PcKey, key);
    EXPECT_TRUE(privateFile(ini));
    // connectionSecurity hands out the same stored key.
    EXPECT_EQ(again.connectionSecurity().pcKey, key);

    // Another PC makes another key.
    test::TempFolder other;
    TClientLogic second{calls, other.path(u("qelmClient.ini"))};
    // No iniFileRead comes first here, yet ensurePcKey still makes a key.
    second.ensurePcKey();
    EXPECT_NE(second.cc_PcKey, key);

    // A key given to every user of the PC is used and nothing is written; a file that cannot
    // hold a key gives none (the next start would not know it).
    const QString shared = other.path(u("shared.ini"));
    writeBytes(shared, "[qelmClient]\nPcKey=office-key\n");
    TClientLogic withShared{calls, other.path(u("user.ini"))};
    withShared.setSharedSettings({shared});
    withShared.iniFileRead();
    withShared.ensurePcKey();
    EXPECT_EQ(withShared.cc_PcKey, u("office-key"));
    // The shared key is used and no user file is created.
    EXPECT_FALSE(QFile::exists(other.path(u("user.ini"))));
    TClientLogic nowhere{calls, dir.path(u("missing/qelmClient.ini"))};
    // The folder can't be written, so no key is kept in memory either.
    nowhere.ensurePcKey();
    EXPECT_TRUE(nowhere.cc_PcKey.isEmpty());
}
