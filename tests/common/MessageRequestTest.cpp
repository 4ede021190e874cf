/*
 * Checks the message_request functions against a shared JSON case file and against table-driven
 * cases: the key list and length limits, build turning Fields into name=value lines, read
 * splitting raw request text into lines, check refusing bad values by throwing InvalidRequest, and
 * recordLine turning lines into a twelve-field tab-separated record. refusalOf turns a thrown
 * InvalidRequest into its message, so every case compares refusals as optional strings. Each built
 * request is also fed back through read and check, so what build makes must survive the server's
 * own parsing unchanged.
 */
#include "common/MessageRequest.h"

#include "platform/errors/Errors.h"
#include "tests/support/TestFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <optional>

using namespace qelm;
using test::u;
namespace request = qelm::message_request;

namespace {

// The cases every sender of the request is checked against, the web page included.
QJsonObject sharedCases() {
    // The path comes from the QELM_MESSAGE_REQUEST_CASES macro; a file that cannot be opened
    // throws instead of returning an empty object, which would leave the loops over the cases with
    // nothing to run.
    QFile file(QStringLiteral(QELM_MESSAGE_REQUEST_CASES));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the shared request cases cannot be read");
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Turns a JSON array into a QStringList; a value that is not an array gives an empty list, and
// elements that are not strings become empty strings.
QStringList strings(const QJsonValue& array) {
    QStringList out;
    for (const QJsonValue& v : array.toArray())
        out << v.toString();
    return out;
}

// The message of the InvalidRequest that `run` throws; nullopt when it throws none.
template <typename Run> std::optional<QString> refusalOf(Run run) {
    // Only InvalidRequest is caught; any other exception leaves the test as a failure.
    try {
        run();
    } catch (const InvalidRequest& e) {
        return e.message();
    }
    return std::nullopt;
}

// Eleven lines, one for each key. Only the dateTime value can be swapped, so the date cases change
// that one field while every other line stays valid.
QStringList fullRequest(const QString& dateTime = u("2025/12/08 12:00:00")) {
    return {u("dateTime=") + dateTime,
            u("dataType=1"),
            u("messageText=本文"),
            u("groupName=グループＡ"),
            u("keyword=kw"),
            u("level=3"),
            u("randam=42"),
            u("pcName=PC01"),
            u("macAddr=00-1A-2B-3C-4D-5E"),
            u("ipAddr=10.0.0.5"),
            u("senderName=山田")};
}

} // namespace

// kKeys must match the shared file's keys in the same order, and both limits must equal its
// numbers.
TEST(MessageRequest, KeysAndLimitsAreTheOnesEverySenderUses) {
    const QJsonObject cases = sharedCases();
    QStringList keys;
    for (const QLatin1StringView key : request::kKeys)
        keys << key;
    EXPECT_EQ(keys, strings(cases[u("keys")]));
    EXPECT_EQ(request::kMaxText, cases[u("maxText")].toInt());
    EXPECT_EQ(request::kMaxMessageText, cases[u("maxMessageText")].toInt());
    // isKey matches whole names regardless of letter case, so MESSAGETEXT is a key but the prefix
    // message is not.
    EXPECT_TRUE(request::isKey(u("MESSAGETEXT")));
    EXPECT_FALSE(request::isKey(u("message")));
}

TEST(MessageRequest, BuildsTheLinesOfEveryCaseInKeyOrderLeavingOutEmptyValues) {
    for (const QJsonValue& value : sharedCases()[u("build")].toArray()) {
        const QJsonObject c = value.toObject();
        const QJsonObject f = c[u("fields")].toObject();
        // A field missing from a case reads as an empty string or 0, and the case's expected lines
        // show build leaving such values out.
        const request::Fields fields{
            .dateTime = f[u("dateTime")].toString(),
            .messageText = f[u("messageText")].toString(),
            .groupName = f[u("groupName")].toString(),
            .keyword = f[u("keyword")].toString(),
            .level = f[u("level")].toInt(),
            .randam = f[u("randam")].toInt(),
            .pcName = f[u("pcName")].toString(),
            .macAddr = f[u("macAddr")].toString(),
            .ipAddr = f[u("ipAddr")].toString(),
            .senderName = f[u("senderName")].toString(),
        };
        const QStringList lines = request::build(fields);
        EXPECT_EQ(lines, strings(c[u("request")])) << c[u("what")].toString().toStdString();
        // What a sender builds, the server reads back as it was and accepts.
        EXPECT_EQ(request::read(lines.join(u("\r\n"))), lines);
        EXPECT_FALSE(refusalOf([&] { request::check(lines); }));
    }
}

TEST(MessageRequest, ReadsLinesAfterTheMessageTextAsItsContinuation) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<QStringList> lines; // nullopt: refused
    };
    // Traced rules: after messageText, each line that is not name=value with a known key (in any
    // letter case) joins the text after an LF, whatever break came before it. So
    // messageText=a\nb\rc gives the single line messageText=a\nb\nc. Before any text, blank lines
    // are skipped and a line without = is refused.
    const Case cases[] = {
        {"form feeds stay in the value", "dateTime=d\r\nmessageText=一\f二\r\nlevel=1\r\n",
         QStringList{u("dateTime=d"), u("messageText=一\f二"), u("level=1")}},
        {"CR LF continuation", "messageText=一\r\n二\r\n\r\n三\r\nlevel=1",
         QStringList{u("messageText=一\n二\n\n三"), u("level=1")}},
        {"lone LF and lone CR continue too", "messageText=a\nb\rc",
         QStringList{u("messageText=a\nb\nc")}},
        {"a line of another key ends the text, in any letter case",
         "messageText=a\r\nKEYWORD=k\r\nb=c",
         QStringList{u("messageText=a"), u("KEYWORD=k"), u("b=c")}},
        {"an unknown name with = after the text is part of it", "messageText=式\r\nx = 1 + 2",
         QStringList{u("messageText=式\nx = 1 + 2")}},
        {"a second messageText line starts its own (ignored) text",
         "messageText=a\r\nmessageText=b\r\nc",
         QStringList{u("messageText=a"), u("messageText=b\nc")}},
        {"blank lines elsewhere are skipped", "\r\ndateTime=d\r\n  \r\nlevel=1\r\n",
         QStringList{u("dateTime=d"), u("level=1")}},
        {"unknown names are kept (and ignored by readers)", "color=red\r\nlevel=1",
         QStringList{u("color=red"), u("level=1")}},
        {"a line without = before any text is refused", "dateTime=d\r\nhello\r\nmessageText=a",
         std::nullopt},
        {"a first line without = is refused", "こんにちは", std::nullopt},
        {"the empty request has no lines", "", QStringList{}},
    };
    for (const Case& c : cases) {
        std::optional<QStringList> lines;
        const std::optional<QString> refusal =
            refusalOf([&] { lines = request::read(QString::fromUtf8(c.text)); });
        if (!c.lines) {
            EXPECT_TRUE(refusal) << c.what;
            continue;
        }
        // ASSERT ends the test on an unexpected refusal, before *lines below would be read while
        // empty.
        ASSERT_FALSE(refusal) << c.what << ": " << refusal->toStdString();
        EXPECT_EQ(*lines, *c.lines) << c.what;
    }
    // The message counts lines from 1 and quotes the line that was refused; hello is the second
    // line here.
    const std::optional<QString> said = refusalOf([] { request::read(u("level=1\r\nhello")); });
    EXPECT_EQ(said, u("line 2 of the request is not name=value: \"hello\""));
}

TEST(MessageRequest, RefusesLongValuesAndUnpaddedDatesButNotALongMessage) {
    struct Case {
        const char* what;
        QStringList request;
        const char* refusal; // nullptr: accepted
    };
    // 256 is one past the 255-character limit, and left(255) gives the longest value that is still
    // accepted.
    const QString long256(256, u'x');
    // Each extra line goes before fullRequest's lines, so it is the occurrence of the key that
    // check reads. Added after them, as in the KEYWORD case, it is not read, and groupname matches
    // in any letter case. messageText is exempt from the 255 limit.
    const Case cases[] = {
        {"a full request", fullRequest(), nullptr},
        {"255 characters of a value",
         QStringList{u("senderName=") + long256.left(255)} + fullRequest(), nullptr},
        {"a message of 5000 characters (cut when stored)",
         QStringList{u("messageText=") + QString(5000, u'm')} + fullRequest(), nullptr},
        {"a sender of 256 characters", QStringList{u("senderName=") + long256} + fullRequest(),
         "senderName is longer than 255 characters"},
        {"a later keyword line of 256 characters is not read",
         fullRequest() << u("KEYWORD=") + long256, nullptr},
        {"a group of 256 characters", QStringList{u("groupname=") + long256} + fullRequest(),
         "groupName is longer than 255 characters"},
        {"no dateTime", fullRequest().mid(1),
         "dateTime must be \"yyyy/mm/dd hh:mm:ss\" with a valid date: \"\""},
        {"a date without leading zeros", fullRequest(u("2025/1/2 3:04:05")),
         "dateTime must be \"yyyy/mm/dd hh:mm:ss\" with a valid date: \"2025/1/2 3:04:05\""},
        {"no such day", fullRequest(u("2025/02/30 00:00:00")),
         "dateTime must be \"yyyy/mm/dd hh:mm:ss\" with a valid date: \"2025/02/30 00:00:00\""},
    };
    for (const Case& c : cases) {
        const std::optional<QString> refusal = refusalOf([&] { request::check(c.request); });
        // A nullptr refusal expects no exception; any other value expects exactly that message.
        EXPECT_EQ(refusal, c.refusal ? std::optional(u(c.refusal)) : std::nullopt) << c.what;
    }
}

TEST(MessageRequest, BecomesTheRecordLineOfTwelveFields) {
    struct Case {
        const char* what;
        QStringList request;
        QString record;
    };
    // Fields run as the marker, dateTime, dataType, messageText, groupName, keyword, level,
    // randam, pcName, macAddr, ipAddr and senderName. A field with a space or a form feed is
    // quoted, and quotes inside it are doubled. In the third case, 3997 a's plus CR LF plus b make
    // 4000 characters, so c is cut off, and the break then folds to \f.
    const Case cases[] = {
        {"only the date-time quoted", fullRequest(),
         u("■\t\"2025/12/08 "
           "12:00:00\"\t1\t本文\tグループＡ\tkw\t3\t42\tPC01\t00-1A-2B-3C-4D-5E\t10."
           "0.0.5\t山田")},
        {"missing keys give empty fields; line breaks fold, trailing ones go",
         QStringList{u("dateTime=2025/12/08 12:00:00"), u("messageText=一\r\n二\n\n"),
                     u("senderName=鈴木 \"一郎\"")},
         u("■\t\"2025/12/08 12:00:00\"\t\t\"一\f二\"\t\t\t\t\t\t\t\t\"鈴木 \"\"一郎\"\"\"")},
        {"the text is cut to 4000 characters before it is folded",
         QStringList{u("messageText=") + QString(3997, u'a') + u("\r\nbc")},
         u("■\t\t\t\"") + QString(3997, u'a') + u("\fb\"\t\t\t\t\t\t\t\t")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(request::recordLine(c.request), c.record) << c.what;
}
