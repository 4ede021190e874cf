/*
 * Table-driven checks of the path helpers: the settings file name derived from the executable, the
 * tray tip derived from a folder, and where settings and working files go depending on an --ini
 * argument, whether the program's folder is writable, and the XDG variables. The environment is
 * fixed with ScopedEnv so that results do not depend on the machine.
 */
#include "common/AppPaths.h"

#include "tests/ui/ScopedEnv.h"

#include <QDir>
#include <gtest/gtest.h>

// Dots in folder names and a leading dot in the file name are not taken as an extension; ".exe" is
// replaced, and a name without one just gains ".ini".
TEST(AppPaths, SettingsFileLiesBesideTheExecutable) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/qelm/QelmServer", "/opt/qelm/QelmServer.ini"},
        {"/opt/qelm/QelmServer.exe", "/opt/qelm/QelmServer.ini"},
        {"/opt/q.e.l.m/a.b.exe", "/opt/q.e.l.m/a.b.ini"},
        {"/opt/q.d/qelmClient", "/opt/q.d/qelmClient.ini"},
        {"/home/u/.hidden", "/home/u/.hidden.ini"},
    };
    for (const auto& [exe, ini] : cases)
        EXPECT_EQ(qelm::settingsPathFor(QString::fromUtf8(exe)), QString::fromUtf8(ini)) << exe;
}

// Takes the last space-separated word of the final folder name after the trailing separator; "/"
// leaves an empty word, and backslash paths work the same way.
TEST(AppPaths, TrayTipNamesTheFoldersLastWord) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/Notice/", "qelm Notice"},
        {"/opt/Notice Board/", "qelm Board"},
        {"/home/u/Desk/", "qelm Desk"},
        {"/", "qelm "},
        {"C:\\Apps\\Notice Client\\", "qelm Client"},
        {"C:\\", "qelm C:"},
    };
    for (const auto& [folder, tip] : cases)
        EXPECT_EQ(qelm::trayTip(QString::fromUtf8(folder)), QString::fromUtf8(tip)) << folder;
}

TEST(AppPaths, ProgramFilesFollowIniThenFolderThenXdg) {
    const qelm::test::ScopedEnv home("HOME", "/home/taro");
    // Empty XDG values are treated as unset: case two expects the fallbacks under HOME, .config
    // and .local/state.
    const qelm::test::ScopedEnv config("XDG_CONFIG_HOME", "");
    const qelm::test::ScopedEnv state("XDG_STATE_HOME", "");
    const QString exe = QStringLiteral("/usr/bin/qelmClient");
    const QString cwd = QDir::currentPath();
    struct Case {
        const char* what;
        QString ini;
        bool writable;
        qelm::ProgramFiles expected;
    };
    // Fields left out of an expected value stay empty. Case one expects no workingFolder, and
    // --ini takes precedence even when the folder is not writable.
    const Case cases[] = {
        {"writable folder: beside the program, current folder stays",
         {},
         true,
         {.settingsPath = "/usr/bin/qelmClient.ini"}},
        {"unwritable folder: XDG config and state",
         {},
         false,
         {.settingsPath = "/home/taro/.config/qelm/qelmClient.ini",
          .workingFolder = "/home/taro/.local/state/qelm"}},
        {"--ini wins and is repeated absolute",
         "/etc/qelm/client.ini",
         false,
         {.settingsPath = "/etc/qelm/client.ini",
          .startArguments = {"--ini", "/etc/qelm/client.ini"}}},
        {"a relative --ini is made absolute",
         "my settings.ini",
         true,
         {.settingsPath = cwd + "/my settings.ini",
          .startArguments = {"--ini", cwd + "/my settings.ini"}}},
    };
    // cwd was captured before the loop, so the relative case compares against the folder the test
    // runs in.
    for (const Case& c : cases)
        EXPECT_EQ(qelm::programFilesFor(exe, c.ini, c.writable), c.expected) << c.what;
}

TEST(AppPaths, XdgVariablesMoveTheFilesOfAnInstalledProgram) {
    // The trailing slash here does not lead to a doubled slash in the expected path.
    const qelm::test::ScopedEnv config("XDG_CONFIG_HOME", "/srv/cfg/");
    const qelm::test::ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    const qelm::ProgramFiles files =
        qelm::programFilesFor(QStringLiteral("/usr/bin/QelmServer"), {}, false);
    EXPECT_EQ(files.settingsPath, QStringLiteral("/srv/cfg/qelm/QelmServer.ini"));
    EXPECT_EQ(files.workingFolder, QStringLiteral("/srv/state/qelm"));
    EXPECT_TRUE(files.startArguments.isEmpty());
}
