#include "common/RecordCodec.h"
#include "platform/text/FileIdentity.h"
#include "platform/text/TextFile.h"
#include "tests/server/ServerFixture.h"

#include <QFile>
#include <QSet>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace qelm;
using test::cp932Lines;
using test::readBytes;
using test::u;
using test::writeBytes;

namespace {

// The server keeps the data file parsed between calls. Whatever happens to the file - the
// server's own appends and rewrites, or edits by hand - every call must answer exactly as a
// server that reads the file afresh (`fresh`, a new core object per comparison).
class DataFileIndexTest : public ::testing::Test, protected test::ServerFixture {
protected:
    void SetUp() override { text::ensureExists(dataFile()); }

    QString record(const char* time, const char* text, const char* group = "", qint32 randam = 1) {
        return tabJoin({kRecordMarker, u(time), u("1"), u(text), u(group), QString(), u("3"),
                        QString::number(randam), u("PC01"), QString(), QString(), u("s")},
                       TabMode::Loose);
    }
    void post(const char* time, const char* text, const char* group = "", qint32 randam = 1) {
        ASSERT_TRUE(server.registMessage(request(u(time), u(text), u(group), randam)));
    }
    QStringList poll(TServerClass& s, const char* since = "2025/12/08 00:00:00",
                     const char* group = "グループＡ") {
        return s.getCheckMsgList(datetime::parse(u(since)), u(group), u("00-11-22-33-44-55"),
                                 u("10.0.0.5"), u("PC01"), u("taro"));
    }

    // Every reading of the data file agrees with a server that reads the file afresh.
    void expectSameAsFresh(const std::string& step) {
        SCOPED_TRACE(step);
        TServerClass fresh(dir.path(u("fresh.ini")), clock, host);
        fresh.setSettings(server.settings());
        for (const bool reduce : {false, true})
            EXPECT_EQ(server.getFullMsgList(reduce), fresh.getFullMsgList(reduce));
        for (const char* group : {"", "グループＡ", "グループＢ"}) {
            for (const char* since : {"2025/12/08 00:00:00", "2025/12/08 11:00:00"})
                EXPECT_EQ(poll(server, since, group), poll(fresh, since, group))
                    << group << " " << since;
        }
    }
    QByteArray bytes() { return readBytes(dataFile()); }
    // Edits another program makes, including one that keeps the file's size and inode.
    struct Edit {
        const char* name;
        std::function<void()> apply;
    };
    std::vector<Edit> handEdits() {
        return {
            {"same size, same inode",
             [&] {
                 QByteArray b = bytes();
                 const qsizetype at = b.indexOf("first");
                 ASSERT_GE(at, 0);
                 b.replace(at, 5, "FIRST");
                 writeBytes(dataFile(), b);
             }},
            {"line appended by hand",
             [&] {
                 writeBytes(dataFile(),
                            bytes() + cp932Lines({record("2025/12/08 11:30:00", "by hand")}));
             }},
            {"two lines appended by hand, then one more",
             [&] {
                 writeBytes(dataFile(), bytes() + cp932Lines({record("2025/12/08 11:30:00", "a"),
                                                              record("2025/12/08 11:31:00", "b")}));
                 poll(server);
                 writeBytes(dataFile(), bytes() + cp932Lines({record("2025/12/08 11:32:00", "c")}));
             }},
            {"a last line without line end continued by hand",
             [&] {
                 QByteArray b = bytes();
                 b.chop(2);
                 writeBytes(dataFile(), b);
                 poll(server);
                 writeBytes(dataFile(), bytes() + "X\r\n" +
                                            cp932Lines({record("2025/12/08 11:30:00", "after")}));
             }},
            {"rewritten with the same content",
             [&] {
                 writeBytes(dataFile(), bytes());
                 writeBytes(dataFile(),
                            bytes() + cp932Lines({record("2025/12/08 11:30:00", "more")}));
             }},
            {"replaced through rename",
             [&] {
                 text::writeBytesAtomically(
                     dataFile(),
                     cp932Lines({record("2025/12/08 09:00:00", "renamed", "グループＡ")}));
             }},
            {"record dated in the future made current",
             [&] {
                 QByteArray b = bytes();
                 b.replace("2025/12/08 13:00:00", "2025/12/08 11:11:11");
                 writeBytes(dataFile(), b);
             }},
            {"emptied",
             [&] {
                 writeBytes(dataFile(), {});
             }},
            {"removed",
             [&] {
                 QFile::remove(dataFile());
             }},
        };
    }
    // Returns once the kernel's file stamp clock has passed the data file's last change
    // (within one of its ticks, a few milliseconds): a later change then shows in the file's
    // identity.
    void untilStampsPassedTheLastChange() {
        const std::optional<FileIdentity> last = FileIdentity::of(dataFile());
        ASSERT_TRUE(last);
        while (!last->settledBy(fileStampClockNs()))
            std::this_thread::yield();
    }
    // The data file with records of the past, for all groups, and of the future.
    void postThree() {
        writeBytes(dataFile(), {});
        post("2025/12/08 10:00:00", "first", "グループＡ", 1);
        post("2025/12/08 10:30:00", "second", "", 2);
        post("2025/12/08 13:00:00", "future", "", 3);
    }
};

} // namespace

// Edits by hand between two polls, including one that keeps the file's size and inode.
TEST_F(DataFileIndexTest, HandEditsAreSeenByTheNextCall) {
    for (const Edit& edit : handEdits()) {
        SCOPED_TRACE(edit.name);
        postThree();
        const QStringList before = poll(server);
        poll(server);
        edit.apply();
        EXPECT_NE(poll(server), before);
        expectSameAsFresh(edit.name);
    }
}

// While a watcher tells of changes, the file is looked at once per instant of the clock and
// after each notice: an edit made in the instant of the last look is seen by the first call
// after the watcher told of it, and by the first call of a later instant when the watcher
// missed it; the calls of that instant before the notice go by what the store holds.
TEST_F(DataFileIndexTest, WatchedHandEditsAreSeenAfterTheNoticeOrInTheNextInstant) {
    server.dataFileWatched(true);
    for (const bool told : {true, false}) {
        for (const Edit& edit : handEdits()) {
            SCOPED_TRACE(std::string(edit.name) + (told ? ", told" : ", missed"));
            postThree();
            // A file changed within the current tick of the kernel's file stamps is compared
            // whole at every call, watched or not: the looks below trust its identity.
            untilStampsPassedTheLastChange();
            clock.advanceMSecs(1);
            const QStringList before = poll(server);
            poll(server);
            edit.apply();
            EXPECT_EQ(poll(server), before) << "same instant, not told";
            if (told)
                server.dataFileNoticed();
            else
                clock.advanceMSecs(1);
            EXPECT_NE(poll(server), before);
            expectSameAsFresh(edit.name);
        }
    }
    // Without the watcher every call looks again.
    server.dataFileWatched(false);
    postThree();
    const QStringList before = poll(server);
    writeBytes(dataFile(), {});
    EXPECT_NE(poll(server), before);
}

// The index follows the server's own appends and rewrites without reading the file again;
// each step must leave it equal to the file.
TEST_F(DataFileIndexTest, ServerWritesKeepTheIndexEqualToTheFile) {
    const QByteArray invalidCp932 = QByteArray::fromHex("81A1") +
                                    "\t\"2025/12/08 09:30:00\"\t1\tbad" +
                                    QByteArray::fromHex("FF") + "byte\t\t\t3\t9\r\n";
    struct Step {
        const char* name;
        std::function<void()> apply;
    };
    const Step steps[] = {
        {"first posts",
         [&] {
             post("2025/12/08 10:00:00", "a", "グループＡ", 1);
             post("2025/12/08 10:00:00", "b", "グループＢ", 1);
         }},
        {"post dated before the others",
         [&] {
             post("2025/12/08 08:00:00", "early", "", 2);
         }},
        {"post dated in the future",
         [&] {
             post("2025/12/08 12:00:01", "later", "", 3);
         }},
        {"clock reaches it",
         [&] {
             clock.advanceSecs(1);
         }},
        {"delete the first of two equal keys",
         [&] {
             EXPECT_TRUE(server.DeleteMsg(datetime::parse(u("2025/12/08 10:00:00")), 1));
         }},
        {"delete without a match",
         [&] {
             EXPECT_FALSE(server.DeleteMsg(datetime::parse(u("2025/12/08 10:00:00")), 5));
         }},
        {"last line without line end, then a post",
         [&] {
             writeBytes(dataFile(),
                        bytes() + text::encodeCp932(record("2025/12/08 11:00:00", "open")));
             poll(server);
             post("2025/12/08 11:00:01", "joined", "", 4);
         }},
        {"unreadable records by hand, then posts",
         [&] {
             writeBytes(dataFile(), bytes() + "\r\n" +
                                        cp932Lines({u("■\tnot a time\t1\tx"), u("junk")}) +
                                        invalidCp932);
             post("2025/12/08 11:00:02", "after junk", "グループＡ", 5);
             post("2025/12/08 11:00:03", "again", "", 6);
         }},
        {"delete in a file holding an undecodable byte",
         [&] {
             EXPECT_TRUE(server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:03")), 6));
         }},
        {"delete the record holding it",
         [&] {
             EXPECT_TRUE(server.DeleteMsg(datetime::parse(u("2025/12/08 09:30:00")), 9));
         }},
        {"data file name changed",
         [&] {
             ServerSettings s = server.settings();
             s.sc_dataFileName = file(u("other.txt"));
             server.setSettings(s);
             writeBytes(dataFile(), cp932Lines({record("2025/12/08 07:00:00", "other", "")}));
         }},
    };
    for (const Step& step : steps) {
        step.apply();
        expectSameAsFresh(step.name);
    }
}

TEST_F(DataFileIndexTest, ConcurrentPostsPollsAndDeletesLeaveTheIndexEqualToTheFile) {
    constexpr int kPosters = 3;
    constexpr int kPerPoster = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerPoster; ++i) {
                const qint32 randam = t * 1000 + i;
                server.registMessage(request(u("2025/12/08 11:00:00"), u("m"), QString(), randam));
                if (i % 3 == 0)
                    server.DeleteMsg(datetime::parse(u("2025/12/08 11:00:00")), randam);
            }
        });
    }
    std::atomic<bool> done = false;
    std::thread poller([&] {
        while (!done) {
            const QStringList seen = poll(server);
            // Each answer is one consistent state of the file: no record twice.
            EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), seen.size());
        }
    });
    for (auto& th : threads)
        th.join();
    done = true;
    poller.join();
    EXPECT_EQ(server.getFullMsgList(false).size(), kPosters * (kPerPoster - kPerPoster / 3));
    expectSameAsFresh("after the threads");
}
