/*
 * Runs the built server from a read-only copy of its folder, as an installed program would be, and
 * checks where it keeps its settings, data and log. SetUp mounts a small file system under the
 * temporary root, copies the executable into it and only then makes the mount read-only, so the
 * steps must run in that order. makeServer gives each test a process whose XDG bases point inside
 * the same root and whose working folder starts empty. The tests then look for files both under
 * those bases and in the working folder.
 */
#include "platform/text/TextFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// A copy of QelmServer on a read-only file system stands for an installed program (root may
// write any folder, so only a read-only mount makes the program's folder unwritable).
class InstalledServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The mount size is the executable's byte size divided by 1024, plus 1024, so there is
        // room beyond the copy; a 20 MiB program gives 20480 + 1024 = 21504.
        const qint64 size = QFileInfo(test::ServerProcess::executable()).size();
        disk =
            std::make_unique<test::SmallFileSystem>(root.path(u("bin")), int(size / 1024) + 1024);
        if (!disk->mounted())
            GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << disk->error()
                         << "); the installed-program test needs root";
        // The copy and its permissions must be set before setReadOnly, because once the mount is
        // read-only neither can be written.
        ASSERT_TRUE(QFile::copy(test::ServerProcess::executable(), program));
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        ASSERT_TRUE(disk->setReadOnly(true));
        ASSERT_TRUE(QDir().mkpath(current));
        ASSERT_TRUE(QDir().mkpath(root.path(u("config/qelm"))));
    }

    // The server with its settings where an installed program looks for them.
    std::unique_ptr<test::ServerProcess> makeServer(const QStringList& arguments) {
        auto server = std::make_unique<test::ServerProcess>(root.path(u("config/qelm")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Display variables are removed so the child does not inherit the test session's display
        // settings.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        // Both XDG bases lie inside the temporary root, so whatever the server writes there is
        // removed with it and the tests can find it by path.
        env.insert(u("XDG_CONFIG_HOME"), root.path(u("config")));
        env.insert(u("XDG_STATE_HOME"), root.path(u("state")));
        server->process().setProcessEnvironment(env);
        server->process().setProgram(program);
        server->process().setArguments(arguments);
        // The working folder starts empty, so the first test can check that nothing was written
        // there and the second can find the log there.
        server->process().setWorkingDirectory(current);
        return server;
    }

    test::TempFolder root;
    std::unique_ptr<test::SmallFileSystem> disk;
    // root is declared before these two members and so is built first, which is why root.path can
    // be used in their initialisers.
    const QString program = root.path(u("bin/QelmServer"));
    const QString current = root.path(u("current"));
};

} // namespace

TEST_F(InstalledServerTest, KeepsSettingsInXdgConfigAndFilesInXdgState) {
    auto server = makeServer({u("--headless")});
    ASSERT_TRUE(server->start()) << server->standardError().toStdString();
    ASSERT_EQ(server->stop(), 0);

    // The trailing slash lets each file name be appended directly.
    const QString state = root.path(u("state/qelm/"));
    for (const char* name : {"qelm_data.txt", "qelm_backup.txt", "qelm_logfile.txt"})
        EXPECT_TRUE(QFile::exists(state + u(name))) << name;
    const QStringList log = text::readLines(state + u("qelm_logfile.txt"));
    ASSERT_FALSE(log.isEmpty());
    // section with start 4 and no end returns the fifth tab-separated field and everything after
    // it, the text of the log entry.
    EXPECT_EQ(log.first().section(u'\t', 4), u("<QelmServer start>"));
    EXPECT_EQ(log.last().section(u'\t', 4), u("<QelmServer end>"));
    // Every default key was added to the settings it was given.
    EXPECT_TRUE(test::readBytes(server->iniPath()).contains("rosterDays=30"));
    // Without --ini nothing is written to the working folder.
    EXPECT_TRUE(QDir(current).isEmpty());
    // Folders it makes under the XDG bases are the user's alone.
    for (const char* folder : {"state", "state/qelm"}) {
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // Any group or other bit fails the check; mode 0755, for example, has ReadGroup set.
        EXPECT_FALSE(QFileInfo(root.path(u(folder))).permissions() & others) << folder;
    }
}

TEST_F(InstalledServerTest, AnIniOptionKeepsTheCurrentFolder) {
    auto server =
        makeServer({u("--headless"), u("--ini"), root.path(u("config/qelm/QelmServer.ini"))});
    ASSERT_TRUE(server->start()) << server->standardError().toStdString();
    ASSERT_EQ(server->stop(), 0);
    EXPECT_TRUE(QFile::exists(current + u("/qelm_logfile.txt")));
    EXPECT_FALSE(QFileInfo::exists(root.path(u("state/qelm"))));
}
