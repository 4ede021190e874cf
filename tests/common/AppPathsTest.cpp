#include "common/AppPaths.h"

#include <gtest/gtest.h>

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
