/*
 * Tests the metrics text, the wrappers that count calls per RPC method, and the health and metrics
 * endpoints. ServerMetrics keeps per-method answer and error counters, a post counter and a
 * store-time histogram, and writes them out together with gauges the caller passes to exposition.
 * meteredMethods wraps a method table so that each handler, guard and deferred responder feeds
 * those counters through shared ownership of the metrics. ServiceEndpoints answers the health and
 * metrics paths before handing other paths to a resource source. Values are read back with
 * test::sampleValue, which yields an optional number for a named sample.
 */
#include "server/core/ServerMetrics.h"

#include "server/host/MeteredMethods.h"
#include "server/host/ServiceEndpoints.h"
#include "tests/support/ServerProcess.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace qelm;
using namespace std::chrono_literals;

TEST(ServerMetrics, EveryFamilyIsAnnouncedOnceAndCountersEndInTotal) {
    // The start time carries a half second, and the last check reads it back equal, fraction
    // included.
    ServerMetrics metrics(1765000000.5);
    metrics.addMethod(QStringLiteral("checkMessage"));
    metrics.addMethod(QStringLiteral("waitMessage"));
    const QByteArray text = metrics.exposition({});
    QMap<QByteArray, QByteArray> types;
    // Collects each '# TYPE name kind' line into a map, failing on a second announcement of the
    // same name.
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("# TYPE "))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        // A TYPE line splits on spaces into '#', 'TYPE', name and kind; any other count stops the
        // test at once.
        ASSERT_EQ(parts.size(), 4) << line.data();
        EXPECT_FALSE(types.contains(parts[2])) << "announced twice: " << parts[2].data();
        types[parts[2]] = parts[3];
    }
    // The check runs both ways: a family ends in _total exactly when its kind is counter.
    for (auto it = types.cbegin(); it != types.cend(); ++it)
        EXPECT_EQ(it.key().endsWith("_total"), it.value() == "counter") << it.key().data();
    // Each family has its help line, and every sample line belongs to an announced family.
    const QRegularExpression sample(QStringLiteral("^([a-z_]+?)(_bucket|_sum|_count)?(\\{|\\s)"));
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const auto match = sample.match(QString::fromUtf8(line));
        ASSERT_TRUE(match.hasMatch()) << line.data();
        const QByteArray name = match.captured(1).toUtf8();
        // Either the bare capture or the capture plus its suffix must be announced, so a family
        // whose own name ends in _count still passes.
        EXPECT_TRUE(types.contains(name) || types.contains(name + match.captured(2).toUtf8()))
            << line.data();
        // The HELP line is matched with a trailing space, so a shorter name that is a prefix of a
        // longer family cannot satisfy it.
        EXPECT_TRUE(text.contains("# HELP " + name + ' ')) << line.data();
    }
    EXPECT_TRUE(text.endsWith('\n'));
    EXPECT_EQ(test::sampleValue(text, "process_start_time_seconds"), 1765000000.5);
}

TEST(ServerMetrics, CountsByMethodAndGaugesAsGiven) {
    ServerMetrics metrics(0);
    // addMethod returns a reference to counters held inside metrics, and the next check shows that
    // a repeated name returns the same object.
    ServerMetrics::MethodCounters& check = metrics.addMethod(QStringLiteral("checkMessage"));
    ServerMetrics::MethodCounters& post = metrics.addMethod(QStringLiteral("registMessage"));
    // The same name gives the same counters.
    EXPECT_EQ(&metrics.addMethod(QStringLiteral("checkMessage")), &check);
    check.answered();
    check.answered();
    check.failed();
    post.failed();
    metrics.posted();
    const QByteArray text =
        metrics.exposition({.heldCalls = 7, .knownPcs = 10000, .activePcs = 12});
    const struct {
        QByteArray sample;
        double value;
    } cases[] = {
        {R"(qelm_answers_total{method="checkMessage"})", 2},
        {R"(qelm_errors_total{method="checkMessage"})", 1},
        {R"(qelm_answers_total{method="registMessage"})", 0},
        {R"(qelm_errors_total{method="registMessage"})", 1},
        {"qelm_posts_total", 1},
        {"qelm_held_calls", 7},
        {"qelm_known_pcs", 10000},
        {"qelm_active_pcs", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::sampleValue(text, c.sample), c.value) << c.sample.data() << "\n"
                                                              << text.data();
}

TEST(ServerMetrics, StoreTimesFallIntoCumulativeBucketsWhoseLastIsTheCount) {
    ServerMetrics metrics(0);
    // On a bound counts in that bucket; above the last bound only in +Inf.
    for (const std::chrono::nanoseconds time : {200us, 1000us, 1001us, 30000us, 10000000us})
        metrics.storeCall(time);
    const QByteArray text = metrics.exposition({});
    const struct {
        QByteArray bound;
        double count;
    } cases[] = {{"0.0005", 1}, {"0.001", 2}, {"0.0025", 3}, {"0.025", 3},
                 {"0.05", 4},   {"2.5", 4},   {"+Inf", 5}};
    for (const auto& c : cases)
        EXPECT_EQ(test::sampleValue(text, "qelm_store_seconds_bucket{le=\"" + c.bound + "\"}"),
                  c.count)
            << c.bound.data();
    EXPECT_EQ(test::sampleValue(text, "qelm_store_seconds_count"), 5);
    // The sum is 0.0002 + 0.001 + 0.001001 + 0.03 + 10 = 10.032201 seconds; NEAR absorbs
    // floating-point rounding.
    EXPECT_NEAR(*test::sampleValue(text, "qelm_store_seconds_sum"), 10.032201, 1e-9);
}

TEST(ServerMetrics, ALabelValueIsEscaped) {
    ServerMetrics metrics(0);
    // The name holds a quote, a backslash and a newline. The expected text shows each one written
    // as a backslash escape inside the label value.
    metrics.addMethod(QStringLiteral("a\"b\\c\nd"));
    EXPECT_TRUE(metrics.exposition({}).contains(R"(qelm_answers_total{method="a\"b\\c\nd"} 0)"));
}

namespace {

struct Counted {
    std::uint64_t answers;
    std::uint64_t errors;
};
// addMethod serves as a lookup here: for a known name it returns the existing counters, whose
// atomic values are read with load().
Counted countsOf(ServerMetrics& metrics, const char* method) {
    const ServerMetrics::MethodCounters& c = metrics.addMethod(QString::fromLatin1(method));
    return {c.answers.load(), c.errors.load()};
}
// The histogram count, which is how many store calls the metrics recorded.
std::optional<double> storeCalls(const ServerMetrics& metrics) {
    return test::sampleValue(metrics.exposition({}), "qelm_store_seconds_count");
}

} // namespace

TEST(MeteredMethods, AnswersErrorsRefusalsAndPostsAreCountedPerMethod) {
    const auto shared = std::make_shared<ServerMetrics>(0);
    ServerMetrics& metrics = *shared;
    // registMessage takes one Bool and throws when it is false. Its guard refuses with 403 when
    // the parameter holds a qint32. The nullptr in fourth place leaves it without a deferred form.
    std::vector<rpc::Method> table{
        {QStringLiteral("registMessage"),
         {rpc::ValueType::Bool},
         [](const rpc::Params& p) -> rpc::Value {
             if (!std::get<bool>(p[0]))
                 throw std::runtime_error("refused by the store");
             return true;
         },
         nullptr,
         [](const rpc::RequestHeaders&, const rpc::Params& p) -> std::optional<rpc::Refusal> {
             if (std::holds_alternative<qint32>(p[0]))
                 return rpc::Refusal{403, QStringLiteral("no")};
             return std::nullopt;
         }},
        {QStringLiteral("deleteMessage"),
         {},
         [](const rpc::Params&) -> rpc::Value {
             return false;
         }},
        {QStringLiteral("getDateTime"),
         {},
         [](const rpc::Params&) -> rpc::Value {
             return QStringLiteral("now");
         }},
    };
    // The table is moved in and the metrics are shared. The checks below rely on the output
    // keeping the input order, so metered[0] is registMessage.
    std::vector<rpc::Method> metered = meteredMethods(std::move(table), shared);
    const rpc::Method& post = metered[0];
    EXPECT_EQ(std::get<bool>(post.handler({true})), true);
    EXPECT_THROW(post.handler({false}), std::runtime_error);
    // A guard returns the refusal, so a qint32 argument yields a value and counts an error, while
    // a bool passes with nullopt.
    EXPECT_TRUE(post.guard(rpc::RequestHeaders::none(), {qint32(1)}));
    EXPECT_FALSE(post.guard(rpc::RequestHeaders::none(), {true}));
    metered[1].handler({}); // answered false: no post
    metered[2].handler({});

    EXPECT_EQ(countsOf(metrics, "registMessage").answers, 1u);
    EXPECT_EQ(countsOf(metrics, "registMessage").errors, 2u); // thrown, refused
    EXPECT_EQ(countsOf(metrics, "deleteMessage").answers, 1u);
    EXPECT_EQ(countsOf(metrics, "getDateTime").answers, 1u);
    // One post in total, although three calls were answered.
    EXPECT_EQ(test::sampleValue(metrics.exposition({}), "qelm_posts_total"), 1);
    // registMessage (once answered) and deleteMessage reach the store; getDateTime does not.
    EXPECT_EQ(storeCalls(metrics), 2);
}

TEST(MeteredMethods, AHeldCallIsCountedByTheStatusItIsAnsweredWithLater) {
    auto shared = std::make_shared<ServerMetrics>(0);
    ServerMetrics& metrics = *shared;
    // The deferred handler only stores each responder, so nothing is answered until the test calls
    // one.
    std::vector<rpc::Responder> held;
    std::vector<rpc::Method> table{
        {QStringLiteral("waitMessage"), {}, nullptr, [&](const rpc::Params&, rpc::Responder r) {
             held.push_back(std::move(r));
         }}};
    std::vector<rpc::Method> metered = meteredMethods(std::move(table), shared);
    std::vector<unsigned> sent;
    for (int i = 0; i < 3; ++i)
        metered[0].deferred({}, rpc::Responder([&](rpc::Reply r) { sent.push_back(r.status); }));
    // Nothing is counted yet: a held call is counted when it is answered, not when it arrives.
    EXPECT_EQ(countsOf(metrics, "waitMessage").answers, 0u);
    held[0].result(QStringLiteral("cursor=1"));
    held[1].error(QStringLiteral("the data file cannot be read"));
    held[2].send({503, "{}"});
    // result sends 200, error sends 500, and a raw send keeps its 503. Only the 200 counts as an
    // answer; both of the others count as errors.
    EXPECT_EQ(sent, (std::vector<unsigned>{200, 500, 503}));
    EXPECT_EQ(countsOf(metrics, "waitMessage").answers, 1u);
    EXPECT_EQ(countsOf(metrics, "waitMessage").errors, 2u);
    // All three held calls are recorded as store calls, whatever status ended them.
    EXPECT_EQ(storeCalls(metrics), 3);

    // One answered after the service and its owner let go of the methods and the counters.
    metered[0].deferred({}, rpc::Responder([&](rpc::Reply r) { sent.push_back(r.status); }));
    // The weak pointer shows that the held responder alone keeps the metrics alive after the
    // shared pointer and the metered table are both dropped.
    const std::weak_ptr<ServerMetrics> gone = shared;
    shared.reset();
    metered.clear();
    EXPECT_FALSE(gone.expired());
    // Answering the fourth call still counts into the same metrics, bringing waitMessage answers
    // to 2.
    held[3].result(QStringLiteral("cursor=2"));
    EXPECT_EQ(sent.back(), 200u);
    EXPECT_TRUE(
        gone.lock()->exposition({}).contains(R"(qelm_answers_total{method="waitMessage"} 2)"));
    // Dropping the last responder releases the metrics, so ownership ends with the last held call.
    held.clear();
    EXPECT_TRUE(gone.expired());
}

TEST(ServiceEndpoints, HealthAndMetricsAnswerAheadOfThePageAndOnlyWhileOn) {
    // A resource source that answers only the root path with "page" and declines every other path.
    struct Page final : rpc::ResourceSource {
        std::optional<rpc::ResourceReply> get(const rpc::ResourceRequest& r) const override {
            if (r.path != "/")
                return std::nullopt;
            return rpc::ResourceReply{200, "page", {}};
        }
    } page;
    const struct {
        const char* name;
        bool healthy;
        bool metricsOn;
        const char* path;
        std::optional<unsigned> status; // nullopt: not found
        QByteArray body;
    } cases[] = {
        {"healthy", true, true, "/healthz", 200, "ok"},
        {"unhealthy", false, true, "/healthz", 503, "unavailable"},
        {"metrics", true, true, "/metrics", 200, "qelm_posts_total 0\n"},
        {"metrics off", true, false, "/metrics", std::nullopt, {}},
        {"metrics while unhealthy", false, true, "/metrics", 200, "qelm_posts_total 0\n"},
        {"the page behind", true, true, "/", 200, "page"},
        {"unknown", true, true, "/healthz/x", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The switches are lambdas capturing the current case, and a fresh ServiceEndpoints is
        // built for each case.
        const ServiceEndpoints endpoints({.healthy = [&] { return c.healthy; },
                                          .metricsOn = [&] { return c.metricsOn; },
                                          .metrics =
                                              [] {
                                                  return QByteArray("qelm_posts_total 0\n");
                                              }},
                                         &page);
        const auto reply = endpoints.get({c.path, {}, "127.0.0.1"});
        // A missing reply must match a case that expects not found, and the continue stops that
        // case before its status is read.
        ASSERT_EQ(reply.has_value(), c.status.has_value());
        if (!reply)
            continue;
        EXPECT_EQ(reply->status, *c.status);
        EXPECT_EQ(reply->body, c.body);
    }
}
