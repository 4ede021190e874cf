// Fills the operator's history, send and settings windows with sample messages and connected
// PCs and saves a picture of each for the README (not a test):
//   qelm_server_window_shots <output folder>
// Run it on a display, for example under `xvfb-run -a`.

#include "common/RecordCodec.h"
#include "platform/dialogs/Dialogs.h"
#include "server/host/ServerContainer.h"
#include "server/ui/ServerConfig.h"
#include "server/ui/ServerMsgList.h"
#include "server/ui/ServerSendMsg.h"
#include "tests/server/ServerFixture.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/WindowShot.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdio>
#include <functional>
#include <vector>

using namespace qelm;
using test::u;

namespace {

// One sample message, posted minutesAgo minutes before the clock's present; level is the icon
// number.
struct Sample {
    int minutesAgo;
    const char* group;
    const char* keyword;
    int level;
    const char* pc;
    const char* sender;
    const char* text;
};

const Sample kSamples[] = {
    {95, "全グループ", "", 0, "SERVER1", "管理者",
     "おはようございます。\n本日10時から全体朝礼を行います。"},
    {80, "営業部", "", 3, "PC-EIGYO-07", "鈴木", "午後の定例会議は第2会議室に変更になりました。"},
    {52, "営業部", "見積", 7, "PC-EIGYO-03", "佐藤",
     "A社向けの見積書を共有フォルダに置きました。\n金額の確認をお願いします。"},
    {30, "全グループ", "", 12, "SERVER1", "情報システム課",
     "18時からサーバーのメンテナンスを行います。\n作業中はファイルサーバーに接続できません。"},
    {12, "総務部", "", 1, "PC-SOUMU-02", "高橋", "来客のため、15時まで応接室を使用します。"},
    {3, "全グループ", "", 13, "SERVER1", "管理者", "本日の退館時刻は19時です。"},
};

} // namespace

// Builds a server core in a temporary fixture, registers PCs, posts the samples, replays second
// polls and reads, then shows each window and saves a picture; returns 1 when any picture fails to
// save.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u("QelmServer"));
    // The output folder is the first argument, otherwise the current directory, made absolute.
    const QString out =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath()).absolutePath();

    test::ServerFixture f;
    ServerSettings settings = f.server.settings();
    settings.sc_groupName = u("営業部\t総務部\t開発部");
    // A free loopback port, so starting the container does not collide with another service.
    settings.sc_port = test::freeLoopbackPort();
    f.server.setSettings(settings);
    f.server.backup(); // as at start-up: creates the data file

    // PCs known to the server before the messages come, so that the rows show how far each
    // message got: some poll again afterwards (delivered), some of their users read it.
    struct ShotPc {
        const char* mac;
        const char* host;
        const char* sender;
        const char* group;
        // pollsAfter polls again after the messages are posted; reads also acknowledges every
        // message for all groups or its own group.
        bool pollsAfter;
        bool reads;
    };
    const ShotPc pcs[] = {
        {"00-1A-2B-3C-4D-01", "PC-EIGYO-07", "鈴木", "営業部", true, true},
        {"00-1A-2B-3C-4D-02", "PC-EIGYO-03", "佐藤", "営業部", true, true},
        {"00-1A-2B-3C-4D-04", "PC-EIGYO-01", "田中", "営業部", true, false},
        {"00-1A-2B-3C-4D-05", "PC-EIGYO-02", "伊藤", "営業部", false, false},
        {"00-1A-2B-3C-4D-03", "PC-SOUMU-02", "高橋", "総務部", true, true},
        {"00-1A-2B-3C-4D-06", "PC-SOUMU-01", "渡辺", "総務部", true, false},
        {"00-1A-2B-3C-4D-07", "PC-KAIHATSU-01", "山本", "開発部", true, true},
        {"00-1A-2B-3C-4D-08", "PC-KAIHATSU-02", "中村", "開発部", false, false},
    };
    // The window of two hours reaches back past the oldest sample at 95 minutes.
    const DateTimeValue now = f.clock.nowValue();
    const DateTimeValue since = now - datetime::seconds(2 * 3600);
    // Each poll makes the PC known under its group, MAC, host and sender, with one shared address.
    const auto poll = [&](const ShotPc& pc) {
        f.server.getCheckMsgList(since, u(pc.group), u(pc.mac), u("192.168.10.30"), u(pc.host),
                                 u(pc.sender));
    };
    for (const ShotPc& pc : pcs)
        poll(pc);
    // One second on, so the messages come after the first polls.
    f.clock.advanceSecs(1);

    // Pre-incremented below, so the samples get 1001 to 1006.
    int randam = 1000;
    struct Posted {
        DateTimeValue time;
        int randam;
        QString group;
    };
    std::vector<Posted> posted;
    for (const Sample& s : kSamples) {
        // Formatted for the record, then parsed back for the acknowledgement key, so both carry
        // the same time at the format's precision.
        const QString time = datetime::format(now - datetime::seconds(60 * s.minutesAgo));
        f.server.registMessage(
            {u("dateTime=") + time, u("dataType=1"), u("messageText=") + u(s.text),
             u("groupName=") + u(s.group), u("keyword=") + u(s.keyword),
             u("level=") + QString::number(s.level), u("randam=") + QString::number(++randam),
             u("pcName=") + u(s.pc), u("macAddr=00-11-22-33-44-55"), u("ipAddr=192.168.10.21"),
             u("senderName=") + u(s.sender)});
        posted.push_back({datetime::parse(time), randam, u(s.group)});
    }
    // The second polls come twenty seconds after the posts.
    f.clock.advanceSecs(20);
    for (const ShotPc& pc : pcs) {
        if (!pc.pollsAfter)
            continue;
        poll(pc);
        for (const Posted& p : posted) {
            // A PC that does not poll again never acknowledges anything.
            if (pc.reads && (p.group == kAllGroups || p.group == u(pc.group)))
                f.server.ackMessage(p.time, p.randam, u(pc.mac), u(pc.host), u(pc.sender));
        }
    }

    TServerContainer1 container(f.server);
    container.start();
    MessageBoxDialogs dialogs;
    // Each shot is taken before ok is tested, so a failed picture does not skip the rest.
    bool ok = true;

    server::Tfm_msgList history(f.server, dialogs);
    history.resize(history.width(), 420);
    history.show();
    history.activateWindow();
    (void)QTest::qWaitForWindowActive(&history);
    // Selects the second row so the picture shows a selection.
    history.grid().setCurrentRow(1);
    history.grid().setFocus();
    ok = test::saveWindowShot(history, out + u("/server-history.png")) && ok;
    history.hide();

    server::Tfm_sendMsg send(f.server, dialogs, nullptr, f.clock);
    send.show();
    (void)QTest::qWaitForWindowExposed(&send);
    send.mm_msg().setPlainText(
        u("本日17時から全館の避難訓練を行います。\n放送の指示に従ってください。"));
    send.lv_icon().selectIcon(12);
    ok = test::saveWindowShot(send, out + u("/server-send.png")) && ok;
    send.hide();

    // The settings as an installation keeps them: names beside the program, port 8070.
    ServerSettings shown;
    shown.sc_groupName = settings.sc_groupName;
    shown.sc_macAddrCheck = 1;
    server::Tfm_ServerConfig config(
        f.server, std::bind_front(&TServerContainer1::moveTo, &container), dialogs);
    config.setFields(server::configFieldsOf(shown));
    config.show();
    (void)QTest::qWaitForWindowExposed(&config);
    ok = test::saveWindowShot(config, out + u("/server-settings.png")) && ok;
    config.hide();

    return ok ? 0 : 1;
}
