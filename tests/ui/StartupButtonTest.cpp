#include "platform/dialogs/Dialogs.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/ScopedEnv.h"
#include "ui_common/StartupRegistration.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

// Both settings windows' button: success and failure are said; once registered, it asks
// whether to turn the registration off.
TEST(StartupButton, SaysWhetherTheRegistrationSucceeded) {
    test::TempFolder dir;
    const test::ScopedEnv system("XDG_CONFIG_DIRS", dir.path(u("etc")).toUtf8());
    ScriptedDialogs dialogs;
    const QString entry = dir.path(u("config/autostart/test_startup_button.desktop"));
    {
        const test::ScopedEnv config("XDG_CONFIG_HOME", dir.path(u("config")).toUtf8());
        dialogs.answer({false, true});
        bt_startupClick(dialogs, nullptr); // registers
        bt_startupClick(dialogs, nullptr); // keeps it: registers again
        EXPECT_TRUE(QFile::exists(entry));
        bt_startupClick(dialogs, nullptr); // turns it off
        EXPECT_FALSE(QFile::exists(entry));
    }
    {
        // A file where the autostart folder should be.
        const test::ScopedEnv config("XDG_CONFIG_HOME", dir.path(u("blocked")).toUtf8());
        test::writeBytes(dir.path(u("blocked")), "x");
        bt_startupClick(dialogs, nullptr);
    }

    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Information),
              (QStringList{u("登録成功"), u("登録成功"), u("登録解除成功"), u("登録失敗")}));
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Question),
              (QStringList{u("スタートアップ登録を解除しますか？"),
                           u("スタートアップ登録を解除しますか？")}));
    EXPECT_EQ(dialogs.unansweredQuestions(), 0);
}
