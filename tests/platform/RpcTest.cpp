/*
 * Tests the RPC layer end to end over loopback. An RpcServer exposes test methods under one class
 * name to an RpcConnection client, and raw sockets send requests the client never would. The raw
 * helpers connect, send bytes as given, read until a whole HTTP message arrives or kReplyTimeout
 * passes, and split the reply into status, head and body. The suites cover value round trips,
 * status codes for malformed requests and bodies, port handling, deferred and shared replies,
 * serialized methods, client timeouts and cancellation, bad server replies, concurrent calls and
 * guards. Most fixtures start the server on port 0 and read back the port it chose.
 */
#include "platform/rpc/client/RpcConnection.h"
#include "platform/rpc/server/RpcServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qelm::rpc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The remote class name that every server here is built with and that methodPath puts in its URLs.
const QString kClass = QStringLiteral("TServerMethods1");
// A non-ASCII error text, to check that error replies carry it through unchanged.
const QString kJapaneseError = QStringLiteral("データファイル「msg.dat」を開けません");
// The fixed answer of getDateTime, so replies can be compared as exact text.
const QString kServerTime = QStringLiteral("2025/12/08 12:00:00.000");
// Upper bound for a reply that should come at once; reached only when something hangs.
constexpr auto kReplyTimeout = 5s;

// ---------------------------------------------------------------------------------------
// Raw loopback sockets, to send requests the client would never send.

class Socket {
public:
    // Owns one file descriptor and closes it on destruction; -1 means none.
    explicit Socket(int fd = -1)
        : m_fd(fd) {}
    Socket(Socket&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)) {}
    // Move assignment swaps, so the old descriptor is closed when the moved-from object is
    // destroyed, not at once.
    Socket& operator=(Socket&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Socket() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// 0 when 127.0.0.1:port accepts a connection, else the errno of connect().
int connectError(quint16 port) {
    const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(port);
    return ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
               ? 0
               : errno;
}

// Gives an invalid Socket when connect fails; the half-made socket is closed by its own destructor
// on return.
Socket connectTo(quint16 port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Socket();
    }
    return socket;
}

// Reads the port the kernel gave a socket bound to port 0, for an IPv6 or an IPv4 address.
quint16 localPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// A plain listening socket standing for another process that holds a port.
struct Holder {
    const char* label;
    int family;
    bool loopbackOnly;
    bool reusePort; // SO_REUSEADDR and SO_REUSEPORT, as a sharing-minded program would set
};

// Binds the holder's family to the wildcard or the loopback address, optionally with port sharing,
// and listens with a backlog of 16. IPV6_V6ONLY is cleared so an IPv6 socket also holds the IPv4
// port. The result is an invalid Socket if bind or listen fails.
Socket listenOn(const Holder& holder, quint16 port = 0) {
    Socket socket(::socket(holder.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return socket;
    }
    if (holder.reusePort) {
        const int on = 1;
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    }
    int result = -1;
    if (holder.family == AF_INET6) {
        const int off = 0;
        ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = holder.loopbackOnly ? in6addr_loopback : in6addr_any;
        address.sin6_port = htons(port);
        result = ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address = loopback(port);
        if (!holder.loopbackOnly) {
            address.sin_addr.s_addr = htonl(INADDR_ANY);
        }
        result = ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (result != 0 || ::listen(socket.fd(), 16) != 0) {
        return Socket();
    }
    return socket;
}

Socket listenOnLoopback() {
    return listenOn({"loopback", AF_INET, true, false});
}

// A port nobody listens on: bound once by us, then released.
quint16 closedPort() {
    const Socket socket = listenOnLoopback();
    return localPort(socket.fd());
}

// True when a connection waits to be accepted on the listening socket.
bool hasPendingConnection(const Socket& listener) {
    // A zero timeout reports only a connection that is already queued, without waiting.
    pollfd event{listener.fd(), POLLIN, 0};
    return ::poll(&event, 1, 0) > 0;
}

// Reads into `data` until `done` says enough, the peer closes, or kReplyTimeout passes.
void receiveUntil(int fd, QByteArray& data, const std::function<bool(const QByteArray&)>& done) {
    const auto deadline = Clock::now() + kReplyTimeout;
    while (!done(data)) {
        // The remaining time is recomputed on every pass, so the whole wait never exceeds
        // kReplyTimeout however many reads it takes.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd event{fd, POLLIN, 0};
        // A timeout or a poll failure ends the read with whatever has arrived; callers judge the
        // data themselves.
        if (left.count() <= 0 || ::poll(&event, 1, static_cast<int>(left.count())) <= 0) {
            return;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // 0 is the peer's orderly close and a negative value is an error; either one ends the
        // loop.
        if (n <= 0) {
            return;
        }
        data.append(buffer, n);
    }
}

// Looks up a header by name, ignoring case, over lines split at LF. trimmed() removes the CR left
// at each line end, and a missing header gives an empty array.
QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

// True once `data` holds a whole HTTP message (head, then Content-Length bytes).
bool wholeMessage(const QByteArray& data) {
    const qsizetype end = data.indexOf("\r\n\r\n");
    // A missing Content-Length converts to 0, so a head alone counts as a whole message.
    return end >= 0 &&
           data.size() >= end + 4 + headerValue(data.left(end), "Content-Length").toInt();
}

struct RawReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Sends `request` as it stands and reads one reply.
RawReply exchange(quint16 port, const QByteArray& request) {
    const Socket socket = connectTo(port);
    // A short send counts as a failure; MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    if (!socket.valid() ||
        ::send(socket.fd(), request.constData(), request.size(), MSG_NOSIGNAL) != request.size()) {
        // A failed exchange gives status 0, which no expected status matches.
        return {};
    }
    QByteArray data;
    receiveUntil(socket.fd(), data, wholeMessage);
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0) {
        return {};
    }
    RawReply reply;
    reply.head = data.left(end);
    reply.body = data.mid(end + 4);
    // The status is the second space-separated field of the status line: "HTTP/1.1 404 Not Found"
    // gives 404.
    reply.status = reply.head.split(' ').value(1).toInt();
    return reply;
}

// For example, "echoInt" becomes "/datasnap/rest/TServerMethods1/echoInt".
QByteArray methodPath(const QByteArray& method) {
    return "/datasnap/rest/" + kClass.toUtf8() + "/" + method;
}

// A well-formed request; `body` absent means no body and no Content-Length.
QByteArray httpRequest(const QByteArray& verb, const QByteArray& path,
                       const std::optional<QByteArray>& body) {
    QByteArray request = verb + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // A present but empty body still sends "Content-Length: 0", which differs from sending no body
    // at all.
    if (body) {
        request += "Content-Type: application/json\r\nContent-Length: " +
                   QByteArray::number(body->size()) + "\r\n";
    }
    request += "\r\n";
    if (body) {
        request += *body;
    }
    return request;
}

// The text of an error reply, which must be exactly {"error":"<text>"}; nullopt otherwise.
std::optional<QString> errorText(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    // Anything other than an object with a single string "error" member counts as a malformed
    // error reply.
    if (!document.isObject() || object.size() != 1 || !object.value("error").isString()) {
        return std::nullopt;
    }
    return object.value("error").toString();
}

// Counts this process's threads as the directories under /proc/self/task, one per thread.
int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

// ---------------------------------------------------------------------------------------
// The service under test.

std::vector<Method> testMethods() {
    // Each echo method returns its single parameter; the declared ValueType makes the server check
    // the parameter's type before the lambda runs.
    const auto echo = [](const Params& p) {
        return p.at(0);
    };
    return {
        {"echoString", {ValueType::String}, echo},
        {"echoInt", {ValueType::Int}, echo},
        {"echoDouble", {ValueType::Double}, echo},
        {"echoBool", {ValueType::Bool}, echo},
        {"describe",
         {ValueType::Double, ValueType::String, ValueType::Int, ValueType::Bool},
         [](const Params& p) -> Value {
             // The double is printed with 17 significant digits, so it shows exactly; 46000.5
             // prints as "46000.5".
             return QStringLiteral("%1|%2|%3|%4")
                 .arg(std::get<double>(p[0]), 0, 'g', 17)
                 .arg(std::get<QString>(p[1]))
                 .arg(std::get<qint32>(p[2]))
                 .arg(std::get<bool>(p[3]) ? "true" : "false");
         }},
        {"getDateTime",
         {},
         [](const Params&) -> Value {
             return kServerTime;
         }},
        {"failWithError",
         {},
         [](const Params&) -> Value {
             throw Error(kJapaneseError);
         }},
        {"failWithStd",
         {},
         [](const Params&) -> Value {
             throw std::runtime_error("disk full");
         }},
        {"failWithOther",
         {},
         [](const Params&) -> Value {
             // Throws an int, not an exception object, to check that the server still answers 500.
             throw 42;
         }},
        {"notFinite",
         {},
         [](const Params&) -> Value {
             // NaN has no JSON text, and the status cases expect a 500 reply for it.
             return std::numeric_limits<double>::quiet_NaN();
         }},
    };
}

class RpcTest : public ::testing::Test {
protected:
    // Every RpcTest begins with a server on a chosen port and an open client; an ASSERT failure
    // here skips the test body.
    void SetUp() override {
        server.start(0);
        ASSERT_TRUE(server.isActive());
        ASSERT_NE(server.port(), 0);
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        ASSERT_TRUE(client.open());
    }

    RawReply send(const QByteArray& verb, const QByteArray& method,
                  const std::optional<QByteArray>& body) const {
        // Each send builds a well-formed request to this fixture's server and uses a fresh raw
        // connection.
        return exchange(server.port(), httpRequest(verb, methodPath(method), body));
    }

    Value echo(const QString& method, const Value& value, ValueType type) {
        return client.call(method, {value}, type);
    }

    // server is declared before client, so the client is destroyed first.
    RpcServer server{kClass, testMethods()};
    RpcConnection client;
};

// Cases print as their label in failure messages.
template <typename Case>
requires requires(const Case& c) {
    c.label;
}
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

// Makes a label a valid test name by replacing every character that is not a letter or digit with
// '_'; the cast keeps std::isalnum defined for negative chars.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.label;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// ---------------------------------------------------------------------------------------
// Values survive the round trip unchanged, doubles to the bit.

struct RoundTrip {
    std::string label;
    QString method;
    Value value;
    ValueType type;
};

class RoundTripTest : public RpcTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, ValueComesBackUnchanged) {
    const RoundTrip& c = GetParam();
    const Value back = echo(c.method, c.value, c.type);
    // The same variant alternative must come back before the values are compared.
    ASSERT_EQ(back.index(), c.value.index());
    // Doubles are compared by bit pattern, because == treats -0.0 and 0.0 as equal and would miss
    // a lost sign.
    if (const double* sent = std::get_if<double>(&c.value)) {
        EXPECT_EQ(std::bit_cast<quint64>(std::get<double>(back)), std::bit_cast<quint64>(*sent))
            << std::get<double>(back);
    } else {
        EXPECT_TRUE(back == c.value);
    }
}

std::vector<RoundTrip> roundTrips() {
    const auto text = [](std::string label, const QString& s) {
        return RoundTrip{std::move(label), "echoString", s, ValueType::String};
    };
    const auto integer = [](std::string label, qint32 v) {
        return RoundTrip{std::move(label), "echoInt", v, ValueType::Int};
    };
    const auto number = [](std::string label, double v) {
        return RoundTrip{std::move(label), "echoDouble", v, ValueType::Double};
    };
    return {
        text("japanese", QStringLiteral("グループＡ：本日１７時に停電します■～")),
        text("form_feed", QStringLiteral("一行目\f二行目\f")),
        text("cr_lf", QStringLiteral("a\r\nb\r\n")),
        text("empty", QString()),
        text("json_specials", QStringLiteral("\"quoted\" \\ / \t \x01 </script>")),
        text("surrogate_pair", QStringLiteral("𠮷野家 😀")),
        text("long_text", QString(60000, QChar(u'あ'))), // 180 KB of UTF-8 in one body
        integer("int_min", std::numeric_limits<qint32>::min()),
        integer("int_max", std::numeric_limits<qint32>::max()),
        integer("int_zero", 0),
        integer("int_minus_one", -1),
        number("day_and_half", 46000.5),
        number("day_with_fraction", 46000.123456789),
        number("whole_day", 46000.0),
        number("one_tenth", 0.1),
        number("one_third", 1.0 / 3.0),
        number("negative_zero", -0.0),
        number("smallest_denormal", std::numeric_limits<double>::denorm_min()),
        number("largest", std::numeric_limits<double>::max()),
        number("negative", -693594.999988426),
        {"bool_true", "echoBool", true, ValueType::Bool},
        {"bool_false", "echoBool", false, ValueType::Bool},
    };
}

// Each RoundTrip becomes its own test, named by caseName from its label.
INSTANTIATE_TEST_SUITE_P(RpcValues, RoundTripTest, ::testing::ValuesIn(roundTrips()),
                         caseName<RoundTrip>);

TEST_F(RpcTest, ParametersArriveInWireOrder) {
    // describe joins its four parameters in declared order, so swapping any two would change the
    // text.
    const Value result =
        client.call("describe", {46000.5, QStringLiteral("名前"), -7, true}, ValueType::String);
    EXPECT_EQ(std::get<QString>(result), QStringLiteral("46000.5|名前|-7|true"));
}

// ---------------------------------------------------------------------------------------
// Status and body of the server's replies, by hand-made requests.

struct StatusCase {
    std::string label;
    QByteArray verb;
    QByteArray method;
    std::optional<QByteArray> body;
    int status;
    QString expected; // 200: the whole body; otherwise the error text; empty: not checked
};

class StatusTest : public RpcTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, ServerAnswers) {
    const StatusCase& c = GetParam();
    const RawReply reply = send(c.verb, c.method, c.body);
    // Every reply, success or failure, must carry Content-Type application/json, and an error body
    // must be a one-key object with non-empty text.
    ASSERT_EQ(reply.status, c.status) << reply.body.toStdString();
    EXPECT_EQ(headerValue(reply.head, "Content-Type"), "application/json");
    // For 200 with an empty expected text, only the status and the content type are checked.
    if (c.status == 200) {
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(QString::fromUtf8(reply.body), c.expected);
        }
        return;
    }
    const std::optional<QString> text = errorText(reply.body);
    ASSERT_TRUE(text.has_value()) << reply.body.toStdString();
    EXPECT_FALSE(text->isEmpty());
    if (!c.expected.isEmpty()) {
        EXPECT_EQ(*text, c.expected);
    }
}

// For example, parameters("[1]") gives {"_parameters":[1]}.
QByteArray parameters(const QByteArray& list) {
    return R"({"_parameters":)" + list + "}";
}

std::vector<StatusCase> statusCases() {
    // deep is 100000 '[' and 100000 ']' plus 5 + 19 frame bytes, 200024 in all. That is below the
    // 256 KiB body limit, so its 400 comes from the nesting, not from the size.
    const QByteArray deep =
        R"({"x":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + R"(,"_parameters":[1]})";
    // An empty body is a 400 for a method that needs parameters but is accepted by parameterless
    // methods, which is how the failWith cases reach their 500.
    return {
        {"unknown_method", "POST", "noSuchMethod", parameters("[]"), 404, {}},
        {"method_name_in_other_case", "POST", "EchoInt", parameters("[1]"), 404, {}},
        {"malformed_json", "POST", "echoInt", R"({"_parameters":[1,)", 400, {}},
        {"text_after_the_object", "POST", "echoInt", parameters("[1]") + " x", 400, {}},
        {"body_not_an_object", "POST", "echoInt", "[1]", 400, {}},
        {"parameters_not_an_array", "POST", "echoInt", parameters("1"), 400, {}},
        {"parameters_twice",
         "POST",
         "echoInt",
         R"({"_parameters":[1],"_parameters":[2]})",
         400,
         {}},
        {"empty_body_where_parameters_needed", "POST", "echoInt", QByteArray(), 400, {}},
        {"too_few_parameters", "POST", "echoInt", parameters("[]"), 400, {}},
        {"too_many_parameters", "POST", "echoInt", parameters("[1,2]"), 400, {}},
        {"parameter_for_parameterless_method", "POST", "getDateTime", parameters("[1]"), 400, {}},
        {"string_for_int", "POST", "echoInt", parameters(R"(["1"])"), 400, {}},
        {"fraction_for_int", "POST", "echoInt", parameters("[1.5]"), 400, {}},
        {"int_above_int32", "POST", "echoInt", parameters("[2147483648]"), 400, {}},
        {"int_below_int32", "POST", "echoInt", parameters("[-2147483649]"), 400, {}},
        {"number_for_string", "POST", "echoString", parameters("[1]"), 400, {}},
        {"null_for_string", "POST", "echoString", parameters("[null]"), 400, {}},
        {"array_for_string", "POST", "echoString", parameters(R"([["a"]])"), 400, {}},
        {"number_for_bool", "POST", "echoBool", parameters("[1]"), 400, {}},
        {"string_for_double", "POST", "echoDouble", parameters(R"(["1"])"), 400, {}},
        {"invalid_utf8", "POST", "echoString", parameters("[\"\xff\xfe\"]"), 400, {}},
        {"lone_surrogate_escape", "POST", "echoString", parameters(R"(["\ud800"])"), 400, {}},
        {"deeply_nested_other_key", "POST", "echoInt", deep, 400, {}},
        {"get_on_method_with_parameters", "GET", "echoInt", std::nullopt, 405, {}},
        {"put", "PUT", "getDateTime", std::nullopt, 405, {}},
        {"largest_int", "POST", "echoInt", parameters("[2147483647]"), 200,
         R"({"result":[2147483647]})"},
        {"smallest_int", "POST", "echoInt", parameters("[-2147483648]"), 200,
         R"({"result":[-2147483648]})"},
        {"integer_for_double", "POST", "echoDouble", parameters("[46000]"), 200,
         R"({"result":[46000.0]})"},
        {"other_keys_ignored", "POST", "echoInt",
         R"({"note":{"a":[1,{"b":null}]},"_parameters":[5],"more":"x"})", 200, R"({"result":[5]})"},
        {"parameters_key_inside_other_key", "POST", "echoInt",
         R"({"note":{"_parameters":[1,2,3]},"_parameters":[5]})", 200, R"({"result":[5]})"},
        {"only_nested_parameters_key",
         "POST",
         "echoInt",
         R"({"note":{"_parameters":[7]}})",
         400,
         {}},
        {"escapes_decoded", "POST", "echoString", parameters(R"(["\u3042\n\f"])"), 200,
         QStringLiteral("{\"result\":[\"あ\\n\\f\"]}")},
        // Number forms, read as the JSON grammar has them; an integer is taken as a whole
        // number first ("-0" is zero), one beyond 64 bits as a double.
        {"exponent_for_double", "POST", "echoDouble", parameters("[4.6E4]"), 200,
         R"({"result":[46000.0]})"},
        {"negative_exponent", "POST", "echoDouble", parameters("[1e-2]"), 200,
         R"({"result":[0.01]})"},
        {"integer_minus_zero_for_double", "POST", "echoDouble", parameters("[-0]"), 200,
         R"({"result":[0.0]})"},
        {"fraction_minus_zero_for_double", "POST", "echoDouble", parameters("[-0.0]"), 200,
         R"({"result":[-0.0]})"},
        {"integer_beyond_64_bits_for_double", "POST", "echoDouble",
         parameters("[18446744073709551616]"), 200, R"({"result":[1.8446744073709552e+19]})"},
        {"negative_beyond_64_bits_for_double", "POST", "echoDouble",
         parameters("[-9223372036854775809]"), 200, R"({"result":[-9.223372036854776e+18]})"},
        {"minus_zero_for_int", "POST", "echoInt", parameters("[-0]"), 200, R"({"result":[0]})"},
        {"exponent_for_int", "POST", "echoInt", parameters("[1e2]"), 400, {}},
        {"leading_zero", "POST", "echoInt", parameters("[01]"), 400, {}},
        {"point_without_digits", "POST", "echoDouble", parameters("[1.]"), 400, {}},
        {"fraction_without_integer", "POST", "echoDouble", parameters("[.5]"), 400, {}},
        {"plus_sign", "POST", "echoDouble", parameters("[+1]"), 400, {}},
        {"lone_minus", "POST", "echoDouble", parameters("[-]"), 400, {}},
        {"exponent_without_digits", "POST", "echoDouble", parameters("[1e+]"), 400, {}},
        {"double_overflow", "POST", "echoDouble", parameters("[1e400]"), 400, {}},
        {"double_overflow_in_other_key",
         "POST",
         "echoInt",
         R"({"x":1e400,"_parameters":[1]})",
         400,
         {}},
        // Layout and keys.
        {"whitespace_everywhere", "POST", "echoInt",
         " \t\r\n{ \"_parameters\" :\n[ 7 ] , \"x\" : \"y\" }\r\n", 200, R"({"result":[7]})"},
        {"byte_order_mark", "POST", "echoInt", "\xEF\xBB\xBF" + parameters("[4]"), 200,
         R"({"result":[4]})"},
        {"escaped_parameters_key", "POST", "echoInt", R"({"\u005fparameters":[3]})", 200,
         R"({"result":[3]})"},
        {"scalar_other_keys", "POST", "echoInt",
         R"({"a":true,"b":false,"c":null,"d":-1.5e3,"e":"\u00e9\n","_parameters":[2]})", 200,
         R"({"result":[2]})"},
        {"trailing_comma_in_parameters", "POST", "echoInt", parameters("[1,]"), 400, {}},
        {"trailing_comma_in_object", "POST", "echoInt", R"({"_parameters":[1],})", 400, {}},
        {"unterminated_string", "POST", "echoString", R"({"_parameters":["abc)", 400, {}},
        {"invalid_utf8_in_other_key",
         "POST",
         "echoInt",
         "{\"x\":\"\xC3\",\"_parameters\":[1]}",
         400,
         {}},
        // Text: every escape, and what is refused.
        {"every_escape_decoded", "POST", "echoString",
         parameters(R"(["\"\\\/\b\f\n\r\t\u00e9\u00C9\ud842\uDFB7"])"), 200,
         QStringLiteral("{\"result\":[\"\\\"\\\\/\\b\\f\\n\\r\\téÉ𠮷\"]}")},
        // No text the service takes may hold a NUL, escaped or not.
        {"nul_refused", "POST", "echoString", parameters(R"(["a\u0000b"])"), 400, {}},
        {"control_characters_written_escaped", "POST", "echoString",
         parameters(R"(["\u0001\u001f\u007f"])"), 200,
         QStringLiteral("{\"result\":[\"\\u0001\\u001f\x7f\"]}")},
        // UTF-8 decoding drops a byte-order mark that opens a text (and only that one).
        {"byte_order_mark_opening_text", "POST", "echoString",
         parameters(R"(["\ufeff\ufeffa\ufeff"])"), 200,
         QStringLiteral("{\"result\":[\"\uFEFFa\uFEFF\"]}")},
        {"raw_control_character", "POST", "echoString", parameters("[\"a\tb\"]"), 400, {}},
        {"overlong_utf8", "POST", "echoString", parameters("[\"\xC0\xAF\"]"), 400, {}},
        {"utf8_encoded_surrogate", "POST", "echoString", parameters("[\"\xED\xA0\x80\"]"), 400, {}},
        {"utf8_above_unicode", "POST", "echoString", parameters("[\"\xF4\x90\x80\x80\"]"), 400, {}},
        {"truncated_utf8", "POST", "echoString", parameters("[\"\xE3\x81\"]"), 400, {}},
        {"high_surrogate_then_other_escape",
         "POST",
         "echoString",
         parameters(R"(["\ud800\u0041"])"),
         400,
         {}},
        {"lone_low_surrogate_escape", "POST", "echoString", parameters(R"(["\udc00"])"), 400, {}},
        {"unknown_escape", "POST", "echoString", parameters(R"(["\x41"])"), 400, {}},
        {"bad_hex_in_escape", "POST", "echoString", parameters(R"(["\u12g4"])"), 400, {}},
        {"qelm_error", "POST", "failWithError", QByteArray(), 500, kJapaneseError},
        {"std_exception", "POST", "failWithStd", QByteArray(), 500, "disk full"},
        {"other_exception", "POST", "failWithOther", QByteArray(), 500, {}},
        {"result_not_finite", "POST", "notFinite", QByteArray(), 500, {}},
    };
}

INSTANTIATE_TEST_SUITE_P(RpcRequests, StatusTest, ::testing::ValuesIn(statusCases()),
                         caseName<StatusCase>);

// Only the exact methodPath form resolves. Another class, a missing segment, a trailing slash or
// the root gives 404 with a proper error body.
TEST_F(RpcTest, UnknownClassOrPathIsNotFound) {
    for (const QByteArray path :
         {"/datasnap/rest/TOtherMethods/echoInt", "/datasnap/TServerMethods1/echoInt",
          "/datasnap/rest/TServerMethods1/echoInt/", "/"}) {
        const RawReply reply =
            exchange(server.port(), httpRequest("POST", path, parameters("[1]")));
        EXPECT_EQ(reply.status, 404) << path.toStdString();
        EXPECT_TRUE(errorText(reply.body).has_value()) << path.toStdString();
    }
}

// A parameterless method accepts GET with or without a body, and POST with no body, an empty list
// or an object that has no _parameters.
TEST_F(RpcTest, ParameterlessMethodAnswersEveryForm) {
    const struct {
        const char* label;
        QByteArray verb;
        std::optional<QByteArray> body;
    } forms[] = {
        {"GET without body", "GET", std::nullopt},
        {"GET with body", "GET", parameters("[]")},
        {"POST with empty body", "POST", QByteArray()},
        {"POST with empty list", "POST", parameters("[]")},
        {"POST with empty object", "POST", "{}"},
    };
    const QString expected = R"({"result":[")" + kServerTime + R"("]})";
    for (const auto& form : forms) {
        const RawReply reply = send(form.verb, "getDateTime", form.body);
        EXPECT_EQ(reply.status, 200) << form.label;
        EXPECT_EQ(QString::fromUtf8(reply.body), expected) << form.label;
    }
}

// Thousands of clients poll every few seconds: a connection must serve call after call.
TEST_F(RpcTest, ConnectionStaysOpenBetweenCalls) {
    const struct {
        const char* label;
        QByteArray request;
    } forms[] = {
        {"GET", httpRequest("GET", methodPath("getDateTime"), std::nullopt)},
        {"POST without parameters", httpRequest("POST", methodPath("getDateTime"), QByteArray())},
        {"POST with parameters", httpRequest("POST", methodPath("echoInt"), parameters("[1]"))},
    };
    // Each form is sent twice on one socket; the second reply can only come if the server kept the
    // connection, and no Connection header such as close may be sent.
    for (const auto& form : forms) {
        const Socket socket = connectTo(server.port());
        ASSERT_TRUE(socket.valid());
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(
                ::send(socket.fd(), form.request.constData(), form.request.size(), MSG_NOSIGNAL),
                form.request.size())
                << form.label << " round " << round;
            QByteArray reply;
            receiveUntil(socket.fd(), reply, wholeMessage);
            EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << form.label << " round " << round;
            EXPECT_TRUE(headerValue(reply, "Connection").isEmpty()) << form.label;
        }
    }
}

// A client that asks before sending its body (libcurl does for large ones) is told at once to
// go on, with an interim response that has no length, and then answered.
TEST_F(RpcTest, AClientAskingBeforeItSendsItsBodyIsToldToGoOn) {
    // Only the head goes out first. The 100 reply has to come before any body is sent, or
    // receiveUntil would wait the full kReplyTimeout.
    const QByteArray body = parameters(R"(["asked first"])");
    const QByteArray head = "POST " + methodPath("echoString") +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            "Expect: 100-continue\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n";
    const Socket socket = connectTo(server.port());
    ASSERT_TRUE(socket.valid());
    ASSERT_EQ(::send(socket.fd(), head.constData(), head.size(), MSG_NOSIGNAL), head.size());
    QByteArray interim;
    // Reads just the interim head, up to its blank line, since a 100 response has no body.
    receiveUntil(socket.fd(), interim,
                 [](const QByteArray& data) { return data.contains("\r\n\r\n"); });
    EXPECT_TRUE(interim.startsWith("HTTP/1.1 100 ")) << interim.toStdString();
    EXPECT_TRUE(headerValue(interim, "Content-Length").isEmpty()) << interim.toStdString();
    ASSERT_EQ(::send(socket.fd(), body.constData(), body.size(), MSG_NOSIGNAL), body.size());
    QByteArray reply;
    receiveUntil(socket.fd(), reply, wholeMessage);
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 200 ")) << reply.toStdString();
    EXPECT_TRUE(reply.endsWith(R"({"result":["asked first"]})")) << reply.toStdString();
}

// ---------------------------------------------------------------------------------------
// Bodies the server refuses before reading them: only the head is sent, so a reply at all
// shows the server did not wait for the body.

struct Refusal {
    std::string label;
    QByteArray headers;
    int status;
};

class RefusalTest : public RpcTest, public ::testing::WithParamInterface<Refusal> {};

// Each refusal is checked on its own request, and a normal call afterwards shows that the refused
// request did not leave the server stuck.
TEST_P(RefusalTest, AnsweredFromTheHeadAlone) {
    const Refusal& c = GetParam();
    const QByteArray head = "POST " + methodPath("echoString") +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                            c.headers + "\r\n";
    const RawReply reply = exchange(server.port(), head);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(errorText(reply.body).has_value()) << reply.body.toStdString();
    // The service goes on answering.
    EXPECT_EQ(std::get<qint32>(echo("echoInt", 7, ValueType::Int)), 7);
}

// A chunked body or a missing length gives 411, a body over 256 KiB gives 413, and a compressed
// body gives 415. A chunked request is refused even when it also has a Content-Length.
INSTANTIATE_TEST_SUITE_P(
    RpcBodies, RefusalTest,
    ::testing::Values(Refusal{"chunked", "Transfer-Encoding: chunked\r\n", 411},
                      Refusal{"chunked_with_content_length",
                              "Transfer-Encoding: chunked\r\nContent-Length: 20\r\n", 411},
                      Refusal{"no_content_length", "", 411},
                      Refusal{"larger_than_256_KiB", "Content-Length: 307200\r\n", 413},
                      Refusal{"gzip", "Content-Encoding: gzip\r\nContent-Length: 20\r\n", 415},
                      Refusal{"deflate", "Content-Encoding: deflate\r\nContent-Length: 20\r\n",
                              415}),
    caseName<Refusal>);

TEST_F(RpcTest, BodyOfExactly256KiBIsServed) {
    const qsizetype limit = 256 * 1024;
    const QByteArray frame = parameters(R"([""])");
    // The frame {"_parameters":[""]} is 20 bytes, so 262144 - 20 = 262124 'a' characters fill the
    // limit exactly; one more makes 262145 bytes and a 413.
    const QByteArray atLimit = parameters("[\"" + QByteArray(limit - frame.size(), 'a') + "\"]");
    ASSERT_EQ(atLimit.size(), limit);
    EXPECT_EQ(send("POST", "echoString", atLimit).status, 200);
    const QByteArray overLimit =
        parameters("[\"" + QByteArray(limit - frame.size() + 1, 'a') + "\"]");
    EXPECT_EQ(send("POST", "echoString", overLimit).status, 413);
}

// ---------------------------------------------------------------------------------------
// Ports: taken ports fail loudly, a port change moves the service.

class PortTakenTest : public RpcTest, public ::testing::WithParamInterface<Holder> {};

// A port held by another socket, in any Holder form including dual-stack and port-sharing ones,
// makes start throw an RpcError. The message names the port and the system's error text. The
// running server keeps its old port and goes on answering.
TEST_P(PortTakenTest, StartFailsAndOldServiceGoesOn) {
    const Socket holder = listenOn(GetParam());
    if (!holder.valid()) {
        // Skipped where a holder cannot listen, for example without IPv6.
        GTEST_SKIP() << "cannot listen as " << GetParam().label;
    }
    const quint16 taken = localPort(holder.fd());
    const quint16 before = server.port();
    try {
        server.start(taken);
        FAIL() << "started on a port another socket listens on";
    } catch (const RpcError& e) {
        EXPECT_TRUE(e.message().contains(QString::number(taken))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("Address already in use")) << e.message().toStdString();
    }
    EXPECT_TRUE(server.isActive());
    EXPECT_EQ(server.port(), before);
    EXPECT_EQ(std::get<qint32>(echo("echoInt", 8, ValueType::Int)), 8);
}

INSTANTIATE_TEST_SUITE_P(RpcHolders, PortTakenTest,
                         ::testing::Values(Holder{"ipv4_any", AF_INET, false, false},
                                           Holder{"ipv4_loopback", AF_INET, true, false},
                                           Holder{"ipv6_any", AF_INET6, false, false},
                                           Holder{"ipv4_any_reuseport", AF_INET, false, true},
                                           Holder{"ipv6_any_reuseport", AF_INET6, false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A second server on the running port throws, stays inactive and reports port 0, while the first
// one goes on serving.
TEST_F(RpcTest, SecondServerCannotShareThePort) {
    RpcServer second(kClass, testMethods());
    EXPECT_THROW(second.start(server.port()), RpcError);
    EXPECT_FALSE(second.isActive());
    EXPECT_EQ(second.port(), 0);
    EXPECT_EQ(std::get<qint32>(echo("echoInt", 9, ValueType::Int)), 9);
}

TEST_F(RpcTest, StartOnNewPortMovesTheService) {
    const quint16 oldPort = server.port();
    // start while running moves the service: afterwards the old port refuses connections.
    server.start(0);
    const quint16 newPort = server.port();
    ASSERT_NE(newPort, oldPort);
    EXPECT_EQ(connectError(oldPort), ECONNREFUSED);
    // The client's open connection to the old port ended with the old daemon.
    EXPECT_THROW(echo("echoInt", 1, ValueType::Int), RpcError);
    client.setPort(newPort);
    EXPECT_EQ(std::get<qint32>(echo("echoInt", 2, ValueType::Int)), 2);
}

TEST_F(RpcTest, StartOnTheServedPortKeepsServing) {
    const quint16 port = server.port();
    // Restarting on the port already served must not fail on the server's own socket, and calls
    // still succeed afterwards.
    EXPECT_NO_THROW(server.start(port));
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(std::get<qint32>(echo("echoInt", 3, ValueType::Int)), 3);
}

TEST_F(RpcTest, StopThenStartAgainOnTheSamePort) {
    EXPECT_EQ(std::get<qint32>(echo("echoInt", 4, ValueType::Int)), 4);
    const quint16 port = server.port();
    server.stop(); // closes the client's connection from this side: TIME_WAIT on the port
    EXPECT_FALSE(server.isActive());
    EXPECT_EQ(server.port(), 0);
    EXPECT_THROW(echo("echoInt", 5, ValueType::Int), RpcError);
    // start on the same port must succeed even while that TIME_WAIT remains.
    server.start(port);
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(std::get<qint32>(echo("echoInt", 6, ValueType::Int)), 6);
}

TEST(RpcServerTest, StopEndsEveryThread) {
    // The thread count must rise once the server starts and return to its starting value when
    // server and client are destroyed at the end of the block.
    const int before = threadCount();
    {
        RpcServer server(kClass, testMethods());
        server.start(0);
        EXPECT_GT(threadCount(), before);
        RpcConnection client;
        client.setHost("127.0.0.1");
        client.setPort(server.port());
        ASSERT_TRUE(client.open());
        EXPECT_EQ(std::get<qint32>(client.call("echoInt", {1}, ValueType::Int)), 1);
    }
    EXPECT_EQ(threadCount(), before);
}

// ---------------------------------------------------------------------------------------
// Calls answered later: the connection waits, suspended, until the method answers.

// Sends a call on its own connection; the reply is read by the returned future.
std::future<RawReply> postAsync(quint16 port, const QByteArray& method, const QByteArray& body) {
    const QByteArray request = httpRequest("POST", methodPath(method), body);
    return std::async(std::launch::async, [port, request] { return exchange(port, request); });
}

// A remote class whose "hold" calls are kept until the test answers them; "now" answers at
// once through the same path, "throws" fails before answering.
class HeldCalls {
public:
    // These methods have no plain handler (nullptr) and a handler that takes a Responder, so they
    // answer through it, at once or later.
    std::vector<Method> methods() {
        return {
            {"hold",
             {ValueType::String},
             nullptr,
             [this](const Params& p, Responder r) {
                 const std::lock_guard lock(m_mutex);
                 // Stores the call under the lock and notifies, because calls arrive on server
                 // threads while the test waits in awaitHeld.
                 m_held.emplace_back(std::get<QString>(p[0]), std::move(r));
                 m_changed.notify_all();
             }},
            {"now",
             {ValueType::String},
             nullptr,
             [](const Params& p, Responder r) {
                 r.result(std::get<QString>(p[0]));
             }},
            {"throws",
             {},
             nullptr,
             [](const Params&, Responder) {
                 // Throws before using the Responder; the server then answers 500 with the
                 // message.
                 throw std::runtime_error("cannot wait");
             }},
        };
    }
    // Waits until `count` calls are held.
    bool awaitHeld(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kReplyTimeout, [&] { return m_held.size() >= count; });
    }
    // Answers the held call with this tag with its tag reversed; false when there is none.
    bool answer(const QString& tag) {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_held.begin(); it != m_held.end(); ++it) {
            if (it->first == tag) {
                QString reversed = tag;
                std::reverse(reversed.begin(), reversed.end());
                it->second.result(reversed);
                m_held.erase(it);
                return true;
            }
        }
        return false;
    }
    std::vector<std::pair<QString, Responder>> takeAll() {
        const std::lock_guard lock(m_mutex);
        // Hands over every held Responder and empties the list in one step under the lock.
        return std::exchange(m_held, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<QString, Responder>> m_held;
};

class DeferredCallTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(0); }
    std::future<RawReply> callAsync(const QByteArray& method, const QByteArray& body) {
        return postAsync(server.port(), method, body);
    }

    // calls is declared before server, so the server is destroyed first, while the methods'
    // captured this is still valid.
    HeldCalls calls;
    RpcServer server{kClass, calls.methods()};
};

TEST_F(DeferredCallTest, HeldCallsAreAnsweredInAnyOrderFromAnotherThread) {
    auto first = callAsync("hold", R"({"_parameters":["abc"]})");
    auto second = callAsync("hold", R"({"_parameters":["xyz"]})");
    ASSERT_TRUE(calls.awaitHeld(2));
    // wait_for(0s) checks, without waiting, that the held call has no reply yet.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "held, not answered";

    // Other calls go on while two wait (the pool has a thread per core, fewer than this).
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(exchange(server.port(), httpRequest("POST", methodPath("now"),
                                                      QByteArray(R"({"_parameters":["n"]})")))
                      .status,
                  200);

    // The call is answered from a thread of its own, and xyz is answered first although it was
    // held second.
    std::thread([&] { EXPECT_TRUE(calls.answer("xyz")); }).join();
    const RawReply two = second.get();
    EXPECT_EQ(two.status, 200);
    EXPECT_EQ(two.body, R"({"result":["zyx"]})");
    ASSERT_TRUE(calls.answer("abc"));
    EXPECT_EQ(first.get().body, R"({"result":["cba"]})");
}

// After a post, thousands of held calls are answered with one selection: the reply is made
// once per key and every call still gets its own key's bytes, whatever the order.
TEST_F(DeferredCallTest, CallsAnsweredWithOneKeyShareOneReplyMadeOnce) {
    const std::vector<QByteArray> tags{"a", "b", "a", "b", "a"};
    std::vector<std::future<RawReply>> replies;
    for (const QByteArray& tag : tags)
        replies.push_back(callAsync("hold", R"({"_parameters":[")" + tag + R"("]})"));
    ASSERT_TRUE(calls.awaitHeld(tags.size()));
    // Keys from far above any other test's, so that no reply made before is found.
    const quint64 base = quint64(1) << 62;
    std::map<QString, int> made;
    // Three "a" calls and two "b" calls share two keys, so the lambda runs only when its key has
    // no reply yet, once per key.
    std::thread([&] {
        for (const auto& [tag, responder] : calls.takeAll()) {
            responder.share(base + (tag == u"a" ? 1 : 2), [&, tag = tag] {
                ++made[tag];
                return Responder::resultReply(tag + u'!');
            });
        }
    }).join();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const RawReply reply = replies[i].get();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, R"({"result":[")" + tags[i] + R"(!"]})") << i;
    }
    EXPECT_EQ(made, (std::map<QString, int>{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 1}}));

    // Key 0 shares nothing; a key pushed out by many others is made again, the same.
    int again = 0;
    std::vector<Reply> sent;
    // A Responder built from a function hands its replies to that function, here collecting them
    // in sent, instead of answering a connection.
    const Responder collect([&](Reply r) { sent.push_back(std::move(r)); });
    const auto make = [&] {
        ++again;
        return Responder::resultReply(QStringLiteral("x"));
    };
    collect.share(0, make);
    collect.share(0, make);
    // 64 new keys push base+101 out again, so the count is 2 for key 0, plus 64, plus 1 for
    // base+101 again: 67.
    for (quint64 k = 1; k <= 64; ++k)
        collect.share(base + 100 + k, make);
    collect.share(base + 101, make);
    EXPECT_EQ(again, 2 + 64 + 1);
    for (const Reply& r : sent)
        EXPECT_EQ(r.text(), R"({"result":["x"]})");
}

TEST_F(DeferredCallTest, AnAnswerGivenAtOnceNeedsNoWait) {
    const RawReply reply =
        exchange(server.port(),
                 httpRequest("POST", methodPath("now"), QByteArray(R"({"_parameters":["x"]})")));
    EXPECT_EQ(reply.status, 200);
    // now answers inside its handler before the handler returns, and the reply comes without any
    // wait.
    EXPECT_EQ(reply.body, R"({"result":["x"]})");
}

TEST_F(DeferredCallTest, BadParametersAndThrowingMethodsAreAnsweredLikeOtherCalls) {
    // A deferred method still gets its parameter types checked: a number for its string parameter
    // gives 400.
    EXPECT_EQ(exchange(server.port(), httpRequest("POST", methodPath("hold"),
                                                  QByteArray(R"({"_parameters":[1]})")))
                  .status,
              400);
    const RawReply thrown =
        exchange(server.port(), httpRequest("POST", methodPath("throws"), QByteArray("{}")));
    EXPECT_EQ(thrown.status, 500);
    // An exception thrown before answering becomes a 500 that carries its message.
    EXPECT_EQ(errorText(thrown.body), QStringLiteral("cannot wait"));
}

TEST_F(DeferredCallTest, StoppingAnswersHeldCallsAndDropsLaterAnswers) {
    auto held = callAsync("hold", R"({"_parameters":["abc"]})");
    ASSERT_TRUE(calls.awaitHeld(1));
    const auto started = Clock::now();
    server.stop();
    // stop must answer the held call itself, with 503 and a message, within 2 seconds, instead of
    // waiting for the test to answer it.
    EXPECT_LT(Clock::now() - started, 2s);
    const RawReply reply = held.get();
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(errorText(reply.body), QStringLiteral("the service is stopping"));
    // The responder outlives the service: answering now does nothing.
    for (auto& [tag, responder] : calls.takeAll())
        responder.result(tag);
}

// Calls that wait for the disk run one at a time on a thread of their own.

// A remote class whose "write" calls wait until the test opens the gate; "fails" throws on
// the same thread, and "read" answers at once on a worker.
class GatedWrites {
public:
    std::vector<Method> methods() {
        // Each write counts itself, records its peak concurrency and its thread id, then blocks
        // until open(). The serialized flag set below makes the server run such methods one at a
        // time.
        Method write{"write", {ValueType::String}, [this](const Params& p) -> Value {
                         std::unique_lock lock(m_mutex);
                         ++m_started;
                         m_maxRunning = std::max(m_maxRunning, ++m_running);
                         m_threads.push_back(std::this_thread::get_id());
                         m_changed.notify_all();
                         m_changed.wait(lock, [this] { return m_open; });
                         --m_running;
                         m_written.push_back(std::get<QString>(p[0]));
                         return std::get<QString>(p[0]);
                     }};
        write.serialized = true;
        Method fails{"fails", {}, [](const Params&) -> Value {
                         throw std::runtime_error("the disk is full");
                     }};
        // fails is serialized too, so its exception goes through the same one-at-a-time path.
        fails.serialized = true;
        Method read{"read", {}, [](const Params&) -> Value {
                        return QStringLiteral("r");
                    }};
        // read is not serialized, so it can be answered while the writes are blocked.
        return {write, fails, read};
    }
    bool awaitStarted(int count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kReplyTimeout, [&] { return m_started >= count; });
    }
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int maxRunning() {
        const std::lock_guard lock(m_mutex);
        return m_maxRunning;
    }
    std::vector<std::thread::id> threads() {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }
    bool written(const QString& tag) {
        const std::lock_guard lock(m_mutex);
        return std::find(m_written.begin(), m_written.end(), tag) != m_written.end();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    // m_running counts writes inside the method at the same moment, and m_maxRunning keeps its
    // peak.
    int m_started = 0, m_running = 0, m_maxRunning = 0;
    std::vector<std::thread::id> m_threads;
    std::vector<QString> m_written;
};

class SerializedCallTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(0); }
    std::future<RawReply> callAsync(const QByteArray& method, const QByteArray& body) {
        return postAsync(server.port(), method, body);
    }
    // For example, tagged("a") gives {"_parameters":["a"]}.
    static QByteArray tagged(const char* tag) {
        return QByteArray(R"({"_parameters":[")") + tag + R"("]})";
    }

    GatedWrites writes;
    RpcServer server{kClass, writes.methods()};
};

TEST_F(SerializedCallTest, RunOneAtATimeInOrderWhileOtherCallsGoOn) {
    // More waiting writes than the daemon has worker threads.
    const unsigned count = std::max(4u, 2 * std::thread::hardware_concurrency());
    std::vector<std::future<RawReply>> replies;
    for (unsigned i = 0; i < count; ++i)
        replies.push_back(callAsync("write", tagged(std::to_string(i).c_str())));
    // Only the first write needs to have started; the others wait behind it.
    ASSERT_TRUE(writes.awaitStarted(1));

    // The workers are free: other calls are answered while every write waits.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(exchange(server.port(), httpRequest("POST", methodPath("read"), "{}")).status,
                  200);

    writes.open();
    for (unsigned i = 0; i < count; ++i) {
        const RawReply reply = replies[i].get();
        EXPECT_EQ(reply.status, 200) << i;
        EXPECT_EQ(reply.body, R"({"result":[")" + QByteArray::number(i) + R"("]})");
    }
    // A peak of one and a single thread id over all count writes show that they ran one at a time
    // on one thread.
    EXPECT_EQ(writes.maxRunning(), 1);
    const std::vector<std::thread::id> threads = writes.threads();
    ASSERT_EQ(threads.size(), count);
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(),
                            [&](std::thread::id id) { return id == threads.front(); }));

    const RawReply failed = exchange(server.port(), httpRequest("POST", methodPath("fails"), "{}"));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(errorText(failed.body), QStringLiteral("the disk is full"));
    // Bad parameters are answered before anything is queued.
    EXPECT_EQ(
        exchange(server.port(), httpRequest("POST", methodPath("write"), tagged("a") + "x")).status,
        400);
}

TEST_F(SerializedCallTest, AStopNeverAnswersAWriteThatWasCarriedOutAsFailed) {
    std::vector<std::pair<QString, std::future<RawReply>>> replies;
    replies.emplace_back(QStringLiteral("a"), callAsync("write", tagged("a")));
    ASSERT_TRUE(writes.awaitStarted(1));
    for (const char* tag : {"b", "c", "d"})
        replies.emplace_back(QString::fromLatin1(tag), callAsync("write", tagged(tag)));
    // stop runs on its own thread because the first write is still blocked in the gate when it is
    // called; open() then lets that write finish.
    auto stopped = std::async(std::launch::async, [&] { server.stop(); });
    writes.open();
    stopped.get();
    // Writes queued before the stop are carried out and answered; one that came after it is
    // refused (503, or no service at all) and not carried out.
    for (auto& [tag, reply] : replies) {
        const RawReply r = reply.get();
        // A 200 reply and the value being written must go together: no write is carried out
        // without a 200, and no 200 is given for a write that was not carried out.
        EXPECT_EQ(r.status == 200, writes.written(tag)) << tag.toStdString() << " " << r.status;
        if (r.status != 200) {
            // A refusal shows as 503, or as status 0 when no service answers at all, but never as
            // 500.
            EXPECT_NE(r.status, 500) << tag.toStdString();
        }
    }
    EXPECT_TRUE(writes.written(QStringLiteral("a")));
}

// ---------------------------------------------------------------------------------------
// The client side.

TEST(RpcConnectionTest, OpenFailsQuicklyOnClosedPort) {
    RpcConnection client;
    client.setHost("127.0.0.1");
    // Nothing listens on the port, so the connect is refused at once and open must fail well under
    // 2 seconds.
    client.setPort(closedPort());
    const auto started = Clock::now();
    EXPECT_FALSE(client.open());
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_FALSE(client.connected());
}

// Office machines often have a proxy in the environment; calls must never go through it.
TEST_F(RpcTest, EnvironmentProxyIsBypassed) {
    const QByteArray proxy = "http://127.0.0.1:" + QByteArray::number(closedPort());
    // Both spellings of the proxy variable point at a closed port and no_proxy is cleared, so open
    // can only succeed if the client ignores them.
    qputenv("http_proxy", proxy);
    qputenv("HTTP_PROXY", proxy);
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    RpcConnection viaEnvironment;
    viaEnvironment.setHost("127.0.0.1");
    viaEnvironment.setPort(server.port());
    const bool opened = viaEnvironment.open();
    // The variables are removed before the check, so later tests run without them whatever the
    // outcome.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    EXPECT_TRUE(opened);
}

// A call to a server that takes the connection in and never answers (the connection is
// opened on the real server, then pointed at a listener that never accepts).
class HangingCallTest : public RpcTest {
protected:
    void SetUp() override {
        RpcTest::SetUp();
        // open() ran against the real server in RpcTest::SetUp, so only afterwards is the client
        // pointed at silent, whose connections queue but are never accepted.
        client.setPort(localPort(silent.fd()));
    }
    Socket silent = listenOnLoopback();
};

TEST_F(HangingCallTest, EndsAtItsOwnTimeout) {
    const auto started = Clock::now();
    // With a 300 ms call timeout, the call must fail between 250 ms and 2 s.
    EXPECT_THROW(client.call("echoInt", {1}, ValueType::Int, 300ms), RpcError);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 2s);
}

TEST_F(HangingCallTest, EndsAtOnceWhenCancelledFromAnotherThread) {
    // cancel ends the call in flight and holds back later calls until resume(), after which they
    // go out again. cancelAll holds them back even after resume().
    const struct {
        const char* label;
        void (RpcConnection::*cancel)();
        bool laterCallsGoOut;
    } cases[] = {
        {"the call in flight, until resumed", &RpcConnection::cancel, true},
        {"every call", &RpcConnection::cancelAll, false},
    };
    for (const auto& c : cases) {
        RpcConnection caller;
        caller.setHost("127.0.0.1");
        caller.setPort(server.port());
        ASSERT_TRUE(caller.open()) << c.label;
        const Socket listener = listenOnLoopback();
        caller.setPort(localPort(listener.fd()));
        auto call = std::async(std::launch::async, [&] {
            const auto started = Clock::now();
            EXPECT_THROW(caller.call("echoInt", {1}, ValueType::Int), RpcError) << c.label;
            return Clock::now() - started;
        });
        // Cancelled once the call's connection has reached the listener.
        const auto deadline = Clock::now() + kReplyTimeout;
        // Spins until the call's connection sits in the listener's queue, so the cancel hits a
        // call that is already in flight.
        while (!hasPendingConnection(listener) && Clock::now() < deadline)
            std::this_thread::yield();
        (caller.*c.cancel)();
        EXPECT_LT(call.get(), 1s) << c.label;

        const Socket next = listenOnLoopback();
        caller.setPort(localPort(next.fd()));
        EXPECT_THROW(caller.call("echoInt", {1}, ValueType::Int, 200ms), RpcError) << c.label;
        // After either cancel, a call fails without any connection reaching the new listener.
        EXPECT_FALSE(hasPendingConnection(next)) << c.label << ": no later call goes out";
        caller.resume();
        EXPECT_THROW(caller.call("echoInt", {1}, ValueType::Int, 200ms), RpcError) << c.label;
        EXPECT_EQ(hasPendingConnection(next), c.laterCallsGoOut) << c.label << ", resumed";
    }
}

// open checks that the server serves the connection's class; failing it leaves only that
// connection closed, and the fixture's client stays connected.
TEST_F(RpcTest, OpenNeedsTheServedClass) {
    RpcConnection other(QStringLiteral("TOtherMethods"));
    other.setHost("127.0.0.1");
    other.setPort(server.port());
    EXPECT_FALSE(other.open());
    EXPECT_FALSE(other.connected());
    EXPECT_TRUE(client.connected());
}

TEST_F(RpcTest, ClosedConnectionCallsNothing) {
    const Socket listener = listenOnLoopback();
    RpcConnection never;
    never.setHost("127.0.0.1");
    never.setPort(localPort(listener.fd()));
    EXPECT_THROW(never.call("echoInt", {1}, ValueType::Int), RpcError);

    client.close();
    EXPECT_FALSE(client.connected());
    client.setPort(localPort(listener.fd()));
    EXPECT_THROW(echo("echoInt", 1, ValueType::Int), RpcError);
    // No connection reached the listener, so neither the never-opened connection nor the closed
    // one tried to connect.
    EXPECT_FALSE(hasPendingConnection(listener));
}

struct CallFailure {
    std::string label;
    QString method;
    Params params;
    ValueType resultType;
    QString message; // empty: any
};

class CallFailureTest : public RpcTest, public ::testing::WithParamInterface<CallFailure> {};

// Each failing call raises an RpcError with a non-empty message, server error texts come through
// as written, and the connection stays usable afterwards.
TEST_P(CallFailureTest, RaisesRpcError) {
    const CallFailure& c = GetParam();
    try {
        client.call(c.method, c.params, c.resultType);
        FAIL() << "no error raised";
    } catch (const RpcError& e) {
        EXPECT_FALSE(e.message().isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    EXPECT_TRUE(client.connected());
}

INSTANTIATE_TEST_SUITE_P(
    RpcCalls, CallFailureTest,
    ::testing::Values(
        CallFailure{"qelm_error", "failWithError", {}, ValueType::String, kJapaneseError},
        CallFailure{"std_exception", "failWithStd", {}, ValueType::String, "disk full"},
        CallFailure{"unknown_method", "noSuchMethod", {}, ValueType::String, {}},
        CallFailure{"wrong_parameter_type", "echoInt", {QStringLiteral("1")}, ValueType::Int, {}},
        CallFailure{"wrong_parameter_count", "echoInt", {1, 2}, ValueType::Int, {}},
        CallFailure{"result_of_other_type", "echoInt", {1}, ValueType::String, {}},
        CallFailure{"int_result_read_as_bool", "echoInt", {1}, ValueType::Bool, {}},
        CallFailure{"nan_parameter",
                    "echoDouble",
                    {std::numeric_limits<double>::quiet_NaN()},
                    ValueType::Double,
                    {}}),
    caseName<CallFailure>);

// Answers each request with a fixed HTTP message (GET getDateTime with 200, so the client
// can open), one connection at a time; for replies the real server never sends.
class FakeServer {
public:
    // The pipe lets the destructor wake run() out of poll with a single byte, so the thread can be
    // joined.
    explicit FakeServer(QByteArray reply)
        : m_listener(listenOnLoopback())
        , m_reply(std::move(reply)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            m_wakeRead = Socket(fds[0]);
            m_wakeWrite = Socket(fds[1]);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~FakeServer() {
        ::write(m_wakeWrite.fd(), "x", 1);
        m_thread.join();
    }
    quint16 port() const { return localPort(m_listener.fd()); }

private:
    // GET gets an empty 200 so open() succeeds, and every other request gets m_reply. Each loop
    // serves one connection, which closes when its Socket leaves scope.
    void run() {
        for (;;) {
            pollfd events[2] = {{m_listener.fd(), POLLIN, 0}, {m_wakeRead.fd(), POLLIN, 0}};
            // A poll failure or a wake byte ends the loop.
            if (::poll(events, 2, -1) <= 0 || (events[1].revents & POLLIN) != 0) {
                return;
            }
            const Socket connection(::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
            QByteArray request;
            receiveUntil(connection.fd(), request, wholeMessage);
            const QByteArray answer =
                request.startsWith("GET ")
                    ? QByteArray(
                          "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    : m_reply;
            ::send(connection.fd(), answer.constData(), answer.size(), MSG_NOSIGNAL);
        }
    }

    Socket m_listener;
    QByteArray m_reply;
    Socket m_wakeRead;
    Socket m_wakeWrite;
    std::thread m_thread;
};

struct BadReply {
    std::string label;
    // The status line after "HTTP/1.1 ", for example "200 OK".
    QByteArray status;
    QByteArray body;
    QString message; // empty: any
};

class BadReplyTest : public ::testing::TestWithParam<BadReply> {};

// Each malformed 200 reply or error status must raise RpcError. A non-JSON error body still leaves
// the status number in the message, and a JSON error text is passed through.
TEST_P(BadReplyTest, CountsAsFailedCall) {
    const BadReply& c = GetParam();
    FakeServer fake("HTTP/1.1 " + c.status +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(c.body.size()) + "\r\nConnection: close\r\n\r\n" + c.body);
    RpcConnection client;
    client.setHost("127.0.0.1");
    client.setPort(fake.port());
    ASSERT_TRUE(client.open());
    try {
        client.call("echoInt", {1}, ValueType::Int);
        FAIL() << "no error raised";
    } catch (const RpcError& e) {
        EXPECT_FALSE(e.message().isEmpty());
        if (!c.message.isEmpty()) {
            EXPECT_TRUE(e.message().contains(c.message)) << e.message().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RpcReplies, BadReplyTest,
    ::testing::Values(BadReply{"not_json", "200 OK", "<html>hello</html>", {}},
                      BadReply{"empty_body", "200 OK", "", {}},
                      BadReply{"empty_result", "200 OK", R"({"result":[]})", {}},
                      BadReply{"two_results", "200 OK", R"({"result":[1,2]})", {}},
                      BadReply{"result_not_a_list", "200 OK", R"({"result":1})", {}},
                      BadReply{"error_with_200", "200 OK", R"({"error":"x"})", {}},
                      BadReply{"int_out_of_range", "200 OK", R"({"result":[2147483648]})", {}},
                      BadReply{"fraction_for_int", "200 OK", R"({"result":[1.5]})", {}},
                      BadReply{"status_without_error_text", "503 Service Unavailable", "busy",
                               "503"},
                      BadReply{"status_with_error_text", "500 Internal Server Error",
                               R"({"error":"停止中です"})", QStringLiteral("停止中です")},
                      BadReply{"redirect", "302 Found", "", "302"}),
    caseName<BadReply>);

TEST_F(RpcTest, CallsFromManyThreadsAllSucceed) {
    // 8 threads with their own connections make 50 calls each, and all 400 must echo their own
    // text, so replies never cross between threads.
    constexpr int kThreads = 8;
    constexpr int kCalls = 50;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            RpcConnection own;
            own.setHost("127.0.0.1");
            own.setPort(server.port());
            // A failed open ends the thread early, so good falls short of 400 and the test fails.
            if (!own.open()) {
                return;
            }
            for (int i = 0; i < kCalls; ++i) {
                const QString text = QStringLiteral("スレッド%1-%2").arg(t).arg(i);
                try {
                    if (std::get<QString>(own.call("echoString", {text}, ValueType::String)) ==
                        text) {
                        ++good;
                    }
                } catch (const RpcError&) {
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good.load(), kThreads * kCalls);
}

// ---------------------------------------------------------------------------------------
// Guards: they see the request's headers and the call's parameters, and a refusal answers
// the call before the method runs, for methods answered at once and later alike.

TEST(GuardTest, ARefusalAnswersTheCallAndTheMethodDoesNotRun) {
    std::atomic<int> runs{0};
    // The guard admits a call only when the header is "yes" and the parameter is not "bad". The
    // lowercase lookup finds the header the client sends as X-Qelm-Test.
    const auto guard = [](const RequestHeaders& headers,
                          const Params& params) -> std::optional<qelm::rpc::Refusal> {
        if (headers.value("x-qelm-test") == std::optional<std::string>("yes") &&
            std::get<QString>(params[0]) != QStringLiteral("bad"))
            return std::nullopt;
        // A refusal carries status 403 and a message naming the parameter, and the client raises
        // RpcStatusError with both.
        return qelm::rpc::Refusal{403,
                                  QStringLiteral("拒否: %1").arg(std::get<QString>(params[0]))};
    };
    // getDateTime has no guard, so open() succeeds in every case; now answers at once and later
    // through a Responder, and both are guarded.
    RpcServer server{kClass,
                     {{"getDateTime",
                       {},
                       [](const Params&) -> Value {
                           return QString();
                       }},
                      {"now",
                       {ValueType::String},
                       [&](const Params& p) -> Value {
                           ++runs;
                           return p[0];
                       },
                       nullptr,
                       guard},
                      {"later",
                       {ValueType::String},
                       nullptr,
                       [&](const Params& p, Responder responder) {
                           ++runs;
                           responder.result(p[0]);
                       },
                       guard}}};
    server.start(0);
    struct Case {
        const char* label;
        const char* header; // nullptr: none sent
        const char* value;
        int runs; // 0: refused
    };
    const Case cases[] = {
        {"no header", nullptr, "ok", 0},
        {"another value", "no", "ok", 0},
        {"refused parameter", "yes", "bad", 0},
        {"admitted", "yes", "ok", 1},
    };
    for (const char* method : {"now", "later"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(method) + ": " + c.label);
            // runs is reset for each case, since both methods increment the same counter.
            runs = 0;
            RpcConnection client;
            client.setHost(QStringLiteral("127.0.0.1"));
            client.setPort(server.port());
            if (c.header != nullptr)
                client.setHeaders({{"X-Qelm-Test", c.header}});
            ASSERT_TRUE(client.open());
            try {
                const Value v = client.call(QString::fromLatin1(method),
                                            {QString::fromLatin1(c.value)}, ValueType::String);
                EXPECT_EQ(c.runs, 1);
                EXPECT_EQ(std::get<QString>(v), QString::fromLatin1(c.value));
            } catch (const RpcStatusError& e) {
                EXPECT_EQ(c.runs, 0);
                EXPECT_EQ(e.status(), 403);
                EXPECT_EQ(e.message(), QStringLiteral("拒否: ") + QString::fromLatin1(c.value));
            }
            // runs stays 0 for every refused case, which shows the method body never ran.
            EXPECT_EQ(runs.load(), c.runs);
        }
    }
}

} // namespace
} // namespace qelm::rpc
