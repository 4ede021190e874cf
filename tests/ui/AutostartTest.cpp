#include "platform/shell/Autostart.h"

#include "platform/shell/XdgFolders.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/ScopedEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

using namespace qelm;
using test::ScopedEnv;
using test::u;

namespace {

QString readText(const QString& path) {
    return QString::fromUtf8(test::readBytes(path));
}

} // namespace

TEST(Autostart, StartupFolderFollowsXdgConfigHome) {
    {
        const ScopedEnv config("XDG_CONFIG_HOME", "/tmp/some config/");
        EXPECT_EQ(GetStartupFolder(), u("/tmp/some config/autostart"));
    }
    {
        const ScopedEnv home("HOME", "/home/taro");
        const ScopedEnv config("XDG_CONFIG_HOME", "");
        EXPECT_EQ(GetStartupFolder(), u("/home/taro/.config/autostart"));
    }
    {
        // A relative value is not a valid base directory and is ignored.
        const ScopedEnv home("HOME", "/home/taro");
        const ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(GetStartupFolder(), u("/home/taro/.config/autostart"));
    }
}

TEST(Autostart, ProgramNameAndFolderComeFromTheRunningProgram) {
    EXPECT_EQ(GetExeName(), u("test_autostart"));
    EXPECT_TRUE(GetFolderName().endsWith(u'/'));
    EXPECT_TRUE(QFileInfo(GetFolderName() + GetExeName()).isExecutable());
}

TEST(Autostart, EntryForAProgramInAFolderWithBlanksRunsItThere) {
    test::TempFolder dir;
    const QString save = dir.path(u("auto start"));
    const QString program = u("/opt/Notice Board/bin/qelmClient");
    ASSERT_TRUE(CreateShortCut(u("qelmClient"), program, save));

    const QString path = save + u("/qelmClient.desktop");
    EXPECT_EQ(readText(path), u("[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=qelmClient\n"
                                "Exec=\"/opt/Notice Board/bin/qelmClient\"\n"
                                "Path=/opt/Notice Board/bin/\n"
                                "Terminal=false\n"));
}

TEST(Autostart, ExecQuotesSpecialCharactersTheWayDesktopLaunchersReadThem) {
    struct Case {
        const char* program;
        const char* exec; // the Exec value as written in the file
    };
    const Case cases[] = {
        {"/opt/qelm/qelmClient", R"("/opt/qelm/qelmClient")"},
        {"/opt/a \"b\"/c", R"("/opt/a \\"b\\"/c")"},
        {"/opt/$HOME`x`/c", R"("/opt/\\$HOME\\`x\\`/c")"},
        {"/opt/back\\slash/c", R"("/opt/back\\\\slash/c")"},
        {"/opt/100%/c", R"("/opt/100%%/c")"},
        {"/opt/it's & (more); <x>|y*?#~/c", R"("/opt/it's & (more); <x>|y*?#~/c")"},
        {"/opt/日本語 フォルダ/qelmClient", R"("/opt/日本語 フォルダ/qelmClient")"},
    };
    for (const Case& c : cases) {
        const QString content = desktop_entry::content(u("qelmClient"), u(c.program));
        const QString execLine = content.section(u'\n', 3, 3);
        EXPECT_EQ(execLine, u("Exec=") + u(c.exec)) << c.program;
    }
}

TEST(Autostart, RegisteringTwiceLeavesOneRewrittenEntry) {
    test::TempFolder dir;
    const QString save = dir.path(u("autostart"));
    ASSERT_TRUE(CreateShortCut(u("qelmClient"), u("/old/qelmClient"), save));
    ASSERT_TRUE(CreateShortCut(u("qelmClient"), u("/new/qelmClient"), save));
    EXPECT_EQ(QDir(save).entryList(QDir::Files), QStringList{u("qelmClient.desktop")});
    EXPECT_TRUE(readText(save + u("/qelmClient.desktop")).contains(u("Exec=\"/new/qelmClient\"")));
}

TEST(Autostart, OnlyTheLastExtensionIsRemoved) {
    test::TempFolder dir;
    ASSERT_TRUE(CreateShortCut(u("/x/a.b.exe"), u("/x/a.b.exe"), dir.dir().path()));
    EXPECT_TRUE(QFile::exists(dir.path(u("a.b.desktop"))));
}

TEST(Autostart, AFolderThatCannotBeMadeFails) {
    test::TempFolder dir;
    const QString blocker = dir.path(u("file"));
    test::writeBytes(blocker, "x");
    EXPECT_FALSE(CreateShortCut(u("qelmClient"), u("/opt/qelmClient"), blocker));
    EXPECT_FALSE(CreateShortCut(u("qelmClient"), u("/opt/qelmClient"), blocker + u("/below")));
    EXPECT_FALSE(CreateShortCut(QString(), u("/opt/qelmClient"), dir.dir().path()));
    EXPECT_EQ(QDir(dir.dir().path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{u("file")});
}

TEST(Autostart, RegisteringTheRunningProgramWritesItsEntryIntoTheStartupFolder) {
    test::TempFolder dir;
    const ScopedEnv config("XDG_CONFIG_HOME", dir.path(u("my config")).toUtf8());
    ASSERT_TRUE(registerRunningProgram());
    const QString entry = readText(dir.path(u("my config/autostart/test_autostart.desktop")));
    EXPECT_TRUE(entry.contains(u("Exec=\"") + GetFolderName() + u("test_autostart\"\n")));
    EXPECT_TRUE(entry.contains(u("Path=") + GetFolderName() + u("\n")));
}

TEST(Autostart, TheEntryRepeatsTheArgumentsTheProgramWasStartedWith) {
    test::TempFolder dir;
    const ScopedEnv config("XDG_CONFIG_HOME", dir.path(u("cfg")).toUtf8());
    setStartArguments({u("--ini"), u("/etc/qelm/my client.ini")});
    const bool registered = registerRunningProgram();
    setStartArguments({});
    ASSERT_TRUE(registered);
    const QString entry = readText(dir.path(u("cfg/autostart/test_autostart.desktop")));
    EXPECT_TRUE(entry.contains(u("Exec=\"") + GetFolderName() +
                               u("test_autostart\" \"--ini\" \"/etc/qelm/my client.ini\"\n")))
        << entry.toStdString();
}

// The desktop's own launcher (GLib's, through `gio launch`) starts the program named by the
// entry in its folder with its arguments, however odd the names. Skipped where gio is not
// installed.
TEST(Autostart, TheDesktopLauncherStartsTheProgramInItsFolder) {
    const QString gio = QStandardPaths::findExecutable(u("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed";
    test::TempFolder dir;
    const QString folder = dir.path(u("Notice Board/a $b 'c' `d` \"e\" f\\g 日本"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + u("/run me");
    const QString out = dir.path(u("out.txt"));
    test::writeBytes(program,
                     "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n%s\\n' \"$0\" \"$(pwd)\" \"$1\" \"$2\" "
                     "> \"$QELM_OUT.tmp\"\n"
                     "mv \"$QELM_OUT.tmp\" \"$QELM_OUT\"\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString ini = folder + u("/my $settings.ini");
    ASSERT_TRUE(CreateShortCut(u("run me"), program, dir.path(u("autostart")), {u("--ini"), ini}));

    QProcess launch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u("QELM_OUT"), out);
    launch.setProcessEnvironment(env);
    launch.start(gio, {u("launch"), dir.path(u("autostart/run me.desktop"))});
    ASSERT_TRUE(launch.waitForFinished(10000));
    ASSERT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    // The launcher returns once the program is started; wait for what it wrote.
    const QDeadlineTimer deadline(10000);
    while (!QFile::exists(out) && !deadline.hasExpired())
        QThread::msleep(10);
    EXPECT_EQ(QString::fromUtf8(test::readBytes(out)),
              program + u'\n' + folder + u'\n' + u("--ini\n") + ini + u'\n');
}

TEST(Autostart, SystemConfigFoldersFollowXdgConfigDirs) {
    struct Case {
        const char* value;
        QStringList folders;
    };
    const Case cases[] = {
        {"", {u("/etc/xdg")}},
        {"/opt/office/xdg/:/etc/xdg", {u("/opt/office/xdg"), u("/etc/xdg")}},
        {"relative:/etc/xdg", {u("/etc/xdg")}}, // not a valid base folder
        {"relative", {u("/etc/xdg")}},
    };
    for (const Case& c : cases) {
        const ScopedEnv dirs("XDG_CONFIG_DIRS", c.value);
        EXPECT_EQ(xdg::configDirs(), c.folders) << c.value;
    }
    const ScopedEnv dirs("XDG_CONFIG_DIRS", "/a:/b");
    EXPECT_EQ(xdg::configFiles(u("qelm/qelmClient.ini")),
              (QStringList{u("/a/qelm/qelmClient.ini"), u("/b/qelm/qelmClient.ini")}));
}

// The package's entry in a system folder starts the client for every user; a user turns it
// off with an override of the same name, and on again by removing it.
TEST(Autostart, AUserTurnsTheSystemEntryOffWithAnOverrideAndOnByRemovingIt) {
    test::TempFolder dir;
    const QString user = dir.path(u("home/autostart"));
    const QStringList system{dir.path(u("office/autostart")), dir.path(u("etc/autostart"))};
    const QString userEntry = user + u("/qelmClient.desktop");
    const QString systemEntry = system[1] + u("/qelmClient.desktop");
    EXPECT_FALSE(autostart::isOn(u("qelmClient"), user, system));

    ASSERT_TRUE(CreateShortCut(u("qelmClient"), u("/usr/bin/qelmClient"), system[1]));
    EXPECT_TRUE(autostart::isOn(u("qelmClient"), user, system));

    ASSERT_TRUE(autostart::turnOff(u("qelmClient"), user, system));
    EXPECT_FALSE(autostart::isOn(u("qelmClient"), user, system));
    EXPECT_TRUE(readText(userEntry).contains(u("\nHidden=true\n")));
    EXPECT_TRUE(QFile::exists(systemEntry)); // the system folder is never written

    ASSERT_TRUE(autostart::turnOn(u("qelmClient"), u("/usr/bin/qelmClient"), {}, user, system));
    EXPECT_FALSE(QFile::exists(userEntry));
    EXPECT_TRUE(autostart::isOn(u("qelmClient"), user, system));

    // With a settings file of its own the program needs its arguments: the user's entry.
    ASSERT_TRUE(autostart::turnOn(u("qelmClient"), u("/usr/bin/qelmClient"),
                                  {u("--ini"), u("/srv/a.ini")}, user, system));
    EXPECT_TRUE(readText(userEntry).contains(u("\"--ini\" \"/srv/a.ini\"")));
    EXPECT_TRUE(autostart::isOn(u("qelmClient"), user, system));
}

TEST(Autostart, WithoutASystemEntryOffRemovesTheUsersEntry) {
    test::TempFolder dir;
    const QString user = dir.path(u("autostart"));
    const QStringList system{dir.path(u("none"))};
    ASSERT_TRUE(autostart::turnOn(u("QelmServer"), u("/opt/q/QelmServer"), {}, user, system));
    EXPECT_TRUE(autostart::isOn(u("QelmServer"), user, system));
    ASSERT_TRUE(autostart::turnOff(u("QelmServer"), user, system));
    EXPECT_FALSE(QFile::exists(user + u("/QelmServer.desktop")));
    EXPECT_FALSE(autostart::isOn(u("QelmServer"), user, system));
    // A system entry the administrator hid starts nothing; on then writes the user's own.
    ASSERT_TRUE(QDir().mkpath(system[0]));
    test::writeBytes(dir.path(u("none/QelmServer.desktop")), "[Desktop Entry]\nHidden = true\n");
    EXPECT_FALSE(autostart::isOn(u("QelmServer"), user, system));
    ASSERT_TRUE(autostart::turnOn(u("QelmServer"), u("/opt/q/QelmServer"), {}, user, system));
    EXPECT_TRUE(autostart::isOn(u("QelmServer"), user, system));
}
