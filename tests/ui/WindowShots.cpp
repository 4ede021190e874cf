// Fills the client's history, send and settings windows with sample messages from a headless
// server and saves a picture of each for the README (not a test):
//   qelm_window_shots <output folder>
// Run it on a display, for example under `xvfb-run -a`.

#include "client/core/RemoteThread.h"
#include "client/ui/ClientConfig.h"
#include "client/ui/ClientMsgList.h"
#include "client/ui/ClientSendMsg.h"
#include "common/RecordCodec.h"
#include "platform/dialogs/Dialogs.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowShot.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <cstdio>
#include <optional>

using namespace qelm;
using test::u;

namespace {

struct Sample {
    int minutesAgo;
    const char* group;
    const char* keyword;
    int level;
    const char* sender;
    const char* text;
};

const Sample kSamples[] = {
    {95, "全グループ", "", 0, "総務部 山田",
     "おはようございます。\n本日10時から全体朝礼を行います。"},
    {80, "営業部", "", 3, "鈴木", "午後の定例会議は第2会議室に変更になりました。"},
    {52, "営業部", "見積", 7, "佐藤",
     "A社向けの見積書を共有フォルダに置きました。\n金額の確認をお願いします。\n期限は明日の正午です"
     "。"},
    {30, "全グループ", "", 12, "情報システム課",
     "18時からサーバーのメンテナンスを行います。\n作業中はファイルサーバーに接続できません。"},
    {12, "営業部", "", 1, "高橋", "来客のため、15時まで応接室を使用します。"},
    {3, "全グループ", "", 13, "総務部 山田", "本日の退館時刻は19時です。"},
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u("qelmClient"));
    // Absolute, as the current folder changes below.
    const QString out =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath()).absolutePath();

    test::TempFolder serverDir;
    test::ServerProcess server(serverDir.dir().path(),
                               u("groupName=営業部\t総務部\t開発部\n").toUtf8());
    if (!server.start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }

    // The client's log lands in its own folder under the default name.
    test::TempFolder clientDir;
    QDir::setCurrent(clientDir.dir().path());
    const QString ini = clientDir.path(u("qelmClient.ini"));
    test::writeBytes(ini,
                     "[qelmClient]\nHostName=127.0.0.1\nPort=" + QByteArray::number(server.port()) +
                         u("\nGroupName=営業部\nKeyword=見積\f至急\nsender=鈴木\n").toUtf8());
    const FixedHostInfo host(u("PC-EIGYO-07"), u("192.168.10.57"), u("00-1A-2B-3C-4D-5E"));
    RemoteThread thread(u("calls"));
    ServerConnection& connection = thread.connection(); // touched here while no job runs
    TClientLogic logic(thread, ini, SystemClock::instance(), host);
    logic.iniFileRead();
    connection.setHostName(logic.cc_HostName);
    connection.setPort(logic.cc_Port);
    connection.open();

    const DateTimeValue now = SystemClock::instance().nowValue();
    // PCs of the group known to the server before the messages come (this one too), so that
    // the row of the message sent from this PC shows how far it got.
    struct ShotPc {
        const char* mac;
        const char* host;
        const char* sender;
        bool pollsAfter;
        bool reads;
    };
    const ShotPc pcs[] = {
        {"00-1A-2B-3C-4D-5E", "PC-EIGYO-07", "鈴木", true, false},
        {"00-1A-2B-3C-4D-03", "PC-EIGYO-03", "佐藤", true, true},
        {"00-1A-2B-3C-4D-01", "PC-EIGYO-01", "田中", true, false},
        {"00-1A-2B-3C-4D-02", "PC-EIGYO-02", "伊藤", false, false},
    };
    const auto poll = [&](const ShotPc& pc) {
        logic.getCheckMsgList(now - datetime::seconds(2 * 3600), u("営業部"), u(pc.mac),
                              u("192.168.10.57"), u(pc.host), u(pc.sender));
    };
    for (const ShotPc& pc : pcs)
        poll(pc);

    int randam = 1000;
    std::optional<MessageKey> own;
    for (const Sample& s : kSamples) {
        // The user of this PC sent the message signed 鈴木.
        const bool here = u(s.sender) == logic.cc_sender;
        const QString time = datetime::format(now - datetime::seconds(60 * s.minutesAgo));
        logic.registMessage(
            {u("dateTime=") + time, u("dataType=1"), u("messageText=") + MemoToText(u(s.text)),
             u("groupName=") + u(s.group), u("keyword=") + u(s.keyword),
             u("level=") + QString::number(s.level), u("randam=") + QString::number(++randam),
             u("pcName=") + (here ? host.hostName() : u("PC01")),
             u("macAddr=") + (here ? host.macAddress({}) : u("00-11-22-33-44-55")),
             u("ipAddr=192.168.10.21"), u("senderName=") + u(s.sender)});
        if (here)
            own = MessageKey{datetime::parse(time), randam};
    }
    RemoteCalls calls(connection);
    for (const ShotPc& pc : pcs) {
        if (pc.pollsAfter)
            poll(pc);
        if (pc.reads && own)
            calls.ackMessage(*own, {u(pc.host), u("192.168.10.57"), u(pc.mac)}, u(pc.sender));
    }

    MessageBoxDialogs dialogs;
    bool ok = true;

    Tfm_msgList history(logic, dialogs);
    history.resize(560, 420);
    history.show();
    history.activateWindow();
    (void)QTest::qWaitForWindowActive(&history);
    history.grid().setCurrentRow(1);
    history.grid().setFocus();
    ok = test::saveWindowShot(history, out + u("/client-history.png")) && ok;
    history.hide();

    Tfm_sendMsg2 send(logic, dialogs);
    send.show();
    (void)QTest::qWaitForWindowExposed(&send);
    send.mm_msg().setPlainText(u("明日の営業会議は10時からです。\n資料は共有フォルダにあります。"));
    send.cb_keyword().setEditText(u("至急"));
    send.lv_icon().selectIcon(1);
    ok = test::saveWindowShot(send, out + u("/client-send.png")) && ok;
    send.hide();

    Tfm_config2 config(logic, dialogs);
    config.show();
    (void)QTest::qWaitForWindowExposed(&config);
    ok = test::saveWindowShot(config, out + u("/client-settings.png")) && ok;
    config.hide();

    server.stop();
    return ok ? 0 : 1;
}
