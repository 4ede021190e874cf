/*
 * Tests the single-instance hand-over over a per-key socket placed under XDG_RUNTIME_DIR, which
 * each test points at a fresh temporary folder. The first instance finds nobody to hand over to,
 * then listens with a handler whose reply goes back to the later start. The later start runs on
 * another thread while this thread pumps events so the listener can answer.
 */
#include "platform/shell/SingleInstance.h"

#include "tests/support/TestFiles.h"
#include "tests/ui/ScopedEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <future>
#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

// A later start's hand-over, run beside this thread's event loop, where the serving instance
// answers.
std::optional<QString> handOverFromAnotherStart(const QString& key, const QString& request) {
    // The later instance blocks in handOver on a worker thread, while this thread processes events
    // so the listening instance can reply. The 10-second deadline bounds the loop, and get() then
    // waits for the worker's result.
    auto answer = std::async(std::launch::async, [&] {
        SingleInstance later(key);
        return later.handOver(request, 5000);
    });
    const QDeadlineTimer deadline(10000);
    while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           !deadline.hasExpired())
        QCoreApplication::processEvents();
    return answer.get();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    test::TempFolder runtime;
    // Declared after runtime so that the folder exists before the variable points at it; it is
    // restored when the test ends.
    test::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", runtime.dir().path().toUtf8()};
};

TEST_F(SingleInstanceTest, TheFirstServesAndLaterStartsGetItsAnswers) {
    SingleInstance first(u("/home/taro/.config/qelm/qelmClient.ini"));
    // No instance is serving yet, so the hand-over returns nullopt, marking this instance as the
    // first.
    ASSERT_EQ(first.handOver(u("start"), 1000), std::nullopt);
    QStringList heard;
    ASSERT_TRUE(first.listen([&heard](const QString& request) {
        heard << request;
        return u("ok ") + request;
    }));
    EXPECT_EQ(
        handOverFromAnotherStart(u("/home/taro/.config/qelm/qelmClient.ini"), u("show 履歴表示")),
        u("ok show 履歴表示"));
    EXPECT_EQ(heard, QStringList{u("show 履歴表示")});
    // Another settings file is another client.
    EXPECT_EQ(handOverFromAnotherStart(u("/srv/other.ini"), u("quit")), std::nullopt);
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedClientIsTakenOver) {
    const QString key = u("/home/taro/.config/qelm/qelmClient.ini");
    const QString path = SingleInstance::socketPath(key);
    EXPECT_TRUE(path.startsWith(runtime.dir().path() + u'/'));
    // A stale file at the socket path must not stop the first instance from listening there.
    test::writeBytes(path, "left over");
    SingleInstance first(key);
    ASSERT_EQ(first.handOver(u("start"), 1000), std::nullopt);
    ASSERT_TRUE(first.listen([](const QString&) { return u("ok"); }));
    EXPECT_EQ(handOverFromAnotherStart(key, u("start")), u("ok"));
}

} // namespace
