#include "platform/dialogs/Dialogs.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/ScopedEnv.h"
#include "ui_common/StartupRegistration.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

// Both settings windows' button: success and failure are said, nothing else.
TEST(StartupButton, SaysWhetherTheRegistrationSucceeded) {
    test::TempFolder dir;
    ScriptedDialogs dialogs;
    {
        const test::ScopedEnv config("XDG_CONFIG_HOME", dir.path(u("config")).toUtf8());
        bt_startupClick(dialogs, nullptr);
        bt_startupClick(dialogs, nullptr);
        EXPECT_TRUE(QFile::exists(dir.path(u("config/autostart/test_startup_button.desktop"))));
    }
    {
        // A file where the autostart folder should be.
        const test::ScopedEnv config("XDG_CONFIG_HOME", dir.path(u("blocked")).toUtf8());
        test::writeBytes(dir.path(u("blocked")), "x");
        bt_startupClick(dialogs, nullptr);
    }

    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Information),
              (QStringList{u("登録成功"), u("登録成功"), u("登録失敗")}));
    EXPECT_EQ(dialogs.shown().size(), 3);
}
