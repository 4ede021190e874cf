/*
 * Exercises the server's security behaviour end to end: HTTPS with certificates made for the test,
 * refusal of clients that cannot verify the server or that speak plain HTTP, the TLS versions and
 * suites accepted, held waits over TLS, start-up failures on unusable certificate or key settings,
 * and the posting checks (send token, PC name and MAC access check, PC keys, cross-site refusal).
 * Each TlsService test first makes fresh certificates with openssl. Each test then starts its own
 * server process in a temporary folder from a settings text. Calls go out three ways: through the
 * client's own RemoteCalls over ServerConnection, as hand-built HTTP through post(), or over the
 * raw GnuTLS TlsConnection when a test must choose the records and how the client leaves.
 */
#include "client/core/RemoteCalls.h"
#include "common/NameValueList.h"
#include "platform/datetime/DateTime.h"
#include "platform/text/TextFile.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <limits>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qelm;
using test::u;

namespace {

// Certificates made for the tests by openssl: a private CA, a server certificate it signed
// for 127.0.0.1 and localhost, and a second CA that signed nothing.
struct Certificates {
    // Paths inside the test's temporary folder, filled by makeCertificates; cert and key are the
    // pair handed to the server, ca is what a trusting client loads.
    QString ca, caKey, otherCa, cert, key;
};

// True only if openssl finishes within 30 seconds with a normal exit and code 0, so a missing
// binary, a hang or any openssl error all count as failure.
bool runOpenssl(const QStringList& arguments) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// Makes a P-256 EC key, left unencrypted by -nodes so the server reads it without a passphrase,
// and a certificate valid for two days with subject `subject`. With -CA and -CAkey passed in
// `more`, the certificate is signed by that CA instead of by its own key.
bool makeSelfSigned(const QString& cert, const QString& key, const QString& subject,
                    const QStringList& more = {}) {
    return runOpenssl(QStringList{u("req"), u("-x509"), u("-newkey"), u("ec"), u("-pkeyopt"),
                                  u("ec_paramgen_curve:prime256v1"), u("-nodes"), u("-days"),
                                  u("2"), u("-subj"), subject, u("-keyout"), key, u("-out"), cert} +
                      more);
}

bool makeCertificates(const test::TempFolder& dir, Certificates& c) {
    // The other CA's key path is passed to openssl but not kept, since nothing signs with it.
    c = {dir.path(u("ca.pem")), dir.path(u("ca.key")), dir.path(u("other-ca.pem")),
         dir.path(u("server.pem")), dir.path(u("server.key"))};
    // Order matters: the private CA must exist before the server certificate is signed with it.
    // The && chain stops at the first openssl failure.
    return makeSelfSigned(c.ca, c.caKey, u("/CN=Qelm test CA")) &&
           makeSelfSigned(c.otherCa, dir.path(u("other-ca.key")), u("/CN=Another CA")) &&
           makeSelfSigned(c.cert, c.key, u("/CN=127.0.0.1"),
                          {u("-addext"), u("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                           u("-addext"), u("basicConstraints=critical,CA:FALSE"), u("-CA"), c.ca,
                           u("-CAkey"), c.caKey});
}

QByteArray tlsSettings(const Certificates& c) {
    // The two ini lines naming certificate and key, each newline-ended; the server needs both, as
    // the "only the certificate" case below shows.
    return "tlsCertFile=" + c.cert.toUtf8() + "\ntlsKeyFile=" + c.key.toUtf8() + "\n";
}

// The client's own connection layer, pointed at the server.
struct Client {
    // Applies the security settings before any call is made. `calls` is declared after
    // `connection`, so the connection is already built when RemoteCalls is constructed on it.
    explicit Client(quint16 port, const ConnectionSecurity& security = {})
        : port(port) {
        connection.setSecurity(security);
    }
    bool reach() { return calls.reconnect(u("127.0.0.1"), port, true); }

    quint16 port;
    ServerConnection connection;
    RemoteCalls calls{connection};
};

// A message record as name=value lines joined by listText. Its dateTime is the 45999.5 day count
// that the delete and acknowledgement bodies below use, and randam tells apart messages of the
// same time, so a delete names one of them.
QString requestText(const QString& pcName, const QString& macAddr, int randam) {
    return listText({u("dateTime=2025/12/08 12:00:00"), u("dataType=1"), u("messageText=本文"),
                     u("level=3"), u("randam=") + QString::number(randam), u("pcName=") + pcName,
                     u("macAddr=") + macAddr, u("senderName=山田")});
}

// Wraps the values as {"_parameters":[...]} in compact JSON, the body shape every server method
// here takes; for example {45999.5, 1} becomes {"_parameters":[45999.5,1]}.
QByteArray parameters(const QJsonArray& values) {
    return QJsonDocument(QJsonObject{{u("_parameters"), values}}).toJson(QJsonDocument::Compact);
}

// One POST with extra header lines ("Name: value\r\n" each), its body of `contentType` (none
// when empty).
test::HttpReply post(quint16 port, const char* method, const QByteArray& body,
                     const QByteArray& headers,
                     const QByteArray& contentType = "application/json") {
    // An empty `contentType` sends no Content-Type line at all, which the cross-site case "a post
    // without a type" relies on.
    const QByteArray typeLine =
        contentType.isEmpty() ? QByteArray() : "Content-Type: " + contentType + "\r\n";
    // Connection: close lets httpExchange read one answer until the server closes; Content-Length
    // is taken from the body as sent.
    return test::httpExchange(port, QByteArray("POST /datasnap/rest/TServerMethods1/") + method +
                                        " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                        "\r\nConnection: close\r\n" + typeLine + headers +
                                        "Content-Length: " + QByteArray::number(body.size()) +
                                        "\r\n\r\n" + body);
}

// Whether `openssl s_client` with these options completes a handshake with the server.
bool opensslHandshakes(quint16 port, const QStringList& options) {
    // stderr is merged into stdout; neither is read, only the exit status decides.
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(u("openssl"),
                 QStringList{u("s_client"), u("-connect"), u("127.0.0.1:") + QString::number(port),
                             u("-servername"), u("localhost")} +
                     options);
    // Closing stdin makes s_client quit once connected instead of waiting for input to send, so
    // exit code 0 means the handshake completed.
    client.closeWriteChannel();
    // A run still going after 30 seconds is killed and reaped so no child outlives the test, and
    // it counts as no handshake.
    if (!client.waitForFinished(30000)) {
        client.kill();
        client.waitForFinished(5000);
        return false;
    }
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

QString errorOf(const test::HttpReply& reply) {
    // The "error" text of a JSON answer; empty when the body is not a JSON object holding a string
    // error.
    return QJsonDocument::fromJson(reply.body).object().value(u("error")).toString();
}

// An HTTPS connection of the test's own (GnuTLS, any certificate taken), so that the test
// chooses what goes out in which record and how the client leaves.
class TlsConnection {
public:
    // A failure in socket, connect, credential allocation or session setup returns early with
    // m_ready still false. The destructor then frees only what was made, since the members start
    // at -1 and nullptr.
    explicit TlsConnection(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 ||
            ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            gnutls_certificate_allocate_credentials(&m_credentials) != GNUTLS_E_SUCCESS ||
            gnutls_init(&m_session, GNUTLS_CLIENT) != GNUTLS_E_SUCCESS)
            return;
        // The credentials hold no trust store and no verification is asked for, so whatever
        // certificate the server shows is taken.
        gnutls_set_default_priority(m_session);
        gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
        // GnuTLS reads and writes the socket descriptor directly.
        gnutls_transport_set_int(m_session, m_fd);
        gnutls_handshake_set_timeout(m_session, 10000);
        // Retries while the handshake returns a non-fatal code such as GNUTLS_E_AGAIN or
        // GNUTLS_E_INTERRUPTED; it stops at success or at the first fatal error or timeout.
        int result = 0;
        do
            result = gnutls_handshake(m_session);
        while (result < 0 && gnutls_error_is_fatal(result) == 0);
        m_ready = result == GNUTLS_E_SUCCESS;
    }
    ~TlsConnection() {
        // The session is freed before the credentials it refers to, and the socket is closed last.
        // Nothing is sent here, so destruction leaves without a closing alert.
        if (m_session != nullptr)
            gnutls_deinit(m_session);
        if (m_credentials != nullptr)
            gnutls_certificate_free_credentials(m_credentials);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    bool ready() const { return m_ready; }
    // The bytes as one record.
    bool send(const QByteArray& bytes) {
        // One gnutls_record_send call. True only when the whole buffer went in that call, and
        // false on a connection that never became ready.
        return m_ready && gnutls_record_send(m_session, bytes.constData(),
                                             std::size_t(bytes.size())) == bytes.size();
    }
    // What arrives until `replies` whole HTTP answers are here, the server ends the
    // connection, or `limit` passes.
    QByteArray receive(int replies, std::chrono::milliseconds limit) {
        // Bytes accumulate across reads so answers() can count whole replies even when one reply
        // arrives split over several records.
        QByteArray received;
        const QDeadlineTimer deadline(limit);
        // m_ended persists, so once the server has ended the connection every later receive
        // returns at once with nothing.
        while (m_ready && !m_ended && answers(received) < replies) {
            // Data already decrypted and waiting inside GnuTLS would not show on the socket, so
            // poll is used only when nothing is pending.
            if (gnutls_record_check_pending(m_session) == 0) {
                pollfd readable{m_fd, POLLIN, 0};
                // Waits at most the time left; a timeout (0) or a poll error ends the loop and
                // returns what arrived so far.
                if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
                    break;
            }
            char buffer[4096];
            const ssize_t n = gnutls_record_recv(m_session, buffer, sizeof buffer);
            // Transient codes are retried within the same deadline.
            if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED)
                continue;
            // Zero is the server's orderly end and a negative code is a fatal error; both mark the
            // connection ended.
            if (n <= 0) {
                m_ended = true;
                break;
            }
            received.append(buffer, n);
        }
        return received;
    }
    // Whether the server ends the connection within `limit` (whatever it sends before).
    bool endedWithin(std::chrono::milliseconds limit) {
        // Asks for unlimited answers, so only the server's end or the deadline stops the read; the
        // bytes themselves are discarded.
        receive(std::numeric_limits<int>::max(), limit);
        return m_ended;
    }
    // Ends sending, as a client going away does: with a closing alert, or (`alert` false)
    // with the end of the TCP stream only; what the server sends is still read.
    void leave(bool alert) {
        // gnutls_bye with GNUTLS_SHUT_WR sends the closing alert without waiting for the server's.
        // The following TCP half-close keeps the read side open, so endedWithin can still see the
        // server end.
        if (alert)
            gnutls_bye(m_session, GNUTLS_SHUT_WR);
        ::shutdown(m_fd, SHUT_WR);
    }

private:
    // How many whole answers (head and Content-Length bytes of body) `bytes` holds.
    static int answers(const QByteArray& bytes) {
        // Walks the bytes answer by answer from offset `at`, each answer being a head ended by a
        // blank line plus its body.
        int count = 0;
        qsizetype at = 0;
        for (;;) {
            const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
            // No complete head from `at` on means no further whole answer yet.
            if (headEnd < 0)
                return count;
            // The head is lower-cased, so the header name matches in any letter case.
            const QByteArray head = bytes.mid(at, headEnd - at).toLower();
            const qsizetype field = head.indexOf("content-length:");
            // 15 is the length of "content-length:", so the digits start right after it and run to
            // the next '\r'. A head with no such field counts as having an empty body.
            const qsizetype length =
                field < 0 ? 0
                          : head.mid(field + 15, head.indexOf('\r', field) - field - 15)
                                .trimmed()
                                .toLongLong();
            // An incomplete body stops the count. For example, a head ending at index 100 with
            // Content-Length 17 needs at least 121 bytes, and the next answer then starts at 121.
            if (bytes.size() < headEnd + 4 + length)
                return count;
            ++count;
            at = headEnd + 4 + length;
        }
    }

    // -1 until a socket is made; the destructor closes it only when it is not negative.
    int m_fd = -1;
    gnutls_certificate_credentials_t m_credentials = nullptr;
    gnutls_session_t m_session = nullptr;
    // True only after a handshake that succeeded; send and receive do nothing without it.
    bool m_ready = false;
    // Set once the server ended the connection or a read failed fatally; it never resets.
    bool m_ended = false;
};

// The server's held waits, from GET /metrics over HTTPS; nullopt when it did not answer.
std::optional<double> heldWaits(quint16 port) {
    // A fresh TLS connection for each reading, closed by the server after its one answer.
    TlsConnection connection(port);
    connection.send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const QByteArray reply = connection.receive(1, std::chrono::seconds(10));
    // Only the body after the head is handed to sampleValue, which looks up the qelm_held_calls
    // sample.
    return test::sampleValue(reply.mid(reply.indexOf("\r\n\r\n") + 4), "qelm_held_calls");
}

// A wait of PC number `pc` for `seconds`, on a connection kept open.
QByteArray waitCall(int pc, int seconds) {
    // PC number n gets MAC 00-11-22-33-44-n, address 10.0.0.n and host PCn, so each wait comes
    // from a distinct PC. The last value is the wait in seconds, and close false keeps the
    // connection open for what follows.
    const QString n = QString::number(pc);
    return test::callRequest("waitMessage",
                             QJsonArray{0.0, u(""), u("00-11-22-33-44-") + n, u("10.0.0.") + n,
                                        u("PC") + n, u("hanako"), u(""), seconds},
                             false);
}

class TlsService : public ::testing::Test {
protected:
    // Every test of the fixture makes its own certificates in its own folder; an openssl failure
    // aborts the test.
    void SetUp() override { ASSERT_TRUE(makeCertificates(dir, certs)) << "openssl failed"; }

    // A headless server over HTTPS, ready once a client that trusts the CA reaches it.
    void startTlsServer() {
        server = std::make_unique<test::ServerProcess>(dir.dir().path(), tlsSettings(certs));
        // The readiness probe is a reach by the trusting client, so the server counts as started
        // only once HTTPS with the private CA works.
        ASSERT_TRUE(server->startUntil([&] { return trusting().reach(); }))
            << server->standardError().toStdString();
    }
    Client& trusting() {
        // Made on first use and kept for the test, so later calls reuse one connection. It reads
        // server->port(), so `server` must be set before the first call.
        if (!trustingClient)
            trustingClient = std::make_unique<Client>(
                server->port(), ConnectionSecurity{.useTls = true, .caFile = certs.ca});
        return *trustingClient;
    }

    test::TempFolder dir;
    Certificates certs;
    std::unique_ptr<test::ServerProcess> server;
    std::unique_ptr<Client> trustingClient;
};

} // namespace

TEST_F(TlsService, AClientThatTrustsThePrivateCaPostsAndReadsOverHttps) {
    startTlsServer();
    Client& client = trusting();
    // Posts one message with randam 7, then reads all records back (an empty filter) and expects
    // exactly that one.
    EXPECT_TRUE(client.calls.registMessage(splitLines(requestText(u("PC01"), u(""), 7))));
    const QStringList records = client.calls.fullMessages(QString());
    ASSERT_EQ(records.size(), 1);
    EXPECT_TRUE(records.front().contains(u("本文")));
    EXPECT_TRUE(client.calls.serverTime().has_value());
    // stop() gives the server's exit code; 0 means a clean shutdown.
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(TlsService, ClientsThatCannotVerifyTheServerOrSpeakPlainHttpAreTurnedAway) {
    startTlsServer();
    struct Case {
        const char* name;
        ConnectionSecurity security;
    };
    // The system store lacks the private CA, another CA cannot verify the chain, a missing CA file
    // cannot be loaded, and plain HTTP meets a TLS port.
    const Case cases[] = {
        {"https without the private CA (the system's store)", {.useTls = true}},
        {"https trusting another CA", {.useTls = true, .caFile = certs.otherCa}},
        {"a CA file that does not exist", {.useTls = true, .caFile = dir.path(u("none.pem"))}},
        {"plain http", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server->port(), c.security);
        // Neither reaching nor posting works, so nothing gets stored; the empty message list
        // checked below confirms it.
        EXPECT_FALSE(client.reach());
        EXPECT_FALSE(client.calls.registMessage(splitLines(requestText(u("PC01"), u(""), 1))));
    }
    // Plain HTTP by hand gets a short 400 that says why, each time, and the service goes on.
    for (int i = 0; i < 3; ++i) {
        // postJson speaks plain HTTP to the TLS port, three times, to show each attempt gets its
        // own 400.
        const test::HttpReply plain = test::postJson(server->port(), "getDateTime", "");
        EXPECT_EQ(plain.status, 400);
        EXPECT_TRUE(errorOf(plain).contains(u("HTTPS"))) << plain.body.toStdString();
    }
    // After all the refusals the trusting client is still served.
    EXPECT_TRUE(trusting().calls.serverTime().has_value());
    EXPECT_TRUE(trusting().calls.fullMessages(QString()).isEmpty());
    EXPECT_EQ(server->stop(), 0);
    // Noted once: a misconfigured office does not fill the journal.
    EXPECT_EQ(QString::fromUtf8(server->standardError()).count(u("plain HTTP request")), 1);
}

TEST_F(TlsService, OnlyTls12And13WithForwardSecretAeadSuitesAreSpoken) {
    startTlsServer();
    // The client side of openssl allows everything (security level 0), so that only the
    // server decides.
    struct Case {
        const char* name;
        QStringList options;
        bool handshakes;
    };
    // Each case names the protocol and suite offered by the client; `handshakes` is whether the
    // server must accept it.
    const Case cases[] = {
        {"TLS 1.3", {u("-tls1_3")}, true},
        {"TLS 1.2, ECDHE and AES-GCM",
         {u("-tls1_2"), u("-cipher"), u("ECDHE-ECDSA-AES128-GCM-SHA256")},
         true},
        {"TLS 1.2, ECDHE and ChaCha20-Poly1305",
         {u("-tls1_2"), u("-cipher"), u("ECDHE-ECDSA-CHACHA20-POLY1305")},
         true},
        {"TLS 1.1", {u("-tls1_1"), u("-cipher"), u("ALL@SECLEVEL=0")}, false},
        {"TLS 1.0", {u("-tls1"), u("-cipher"), u("ALL@SECLEVEL=0")}, false},
        {"TLS 1.2 with a CBC suite",
         {u("-tls1_2"), u("-cipher"), u("ECDHE-ECDSA-AES128-SHA@SECLEVEL=0")},
         false},
        {"TLS 1.2 with a CBC suite (SHA-256)",
         {u("-tls1_2"), u("-cipher"), u("ECDHE-ECDSA-AES128-SHA256@SECLEVEL=0")},
         false},
    };
    // Each case runs its own openssl process against the same server.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(opensslHandshakes(server->port(), c.options), c.handshakes);
    }
    // The refused handshakes leave the service working for a proper client.
    EXPECT_TRUE(trusting().calls.serverTime().has_value());
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(TlsService, TheHttpLibrarysLineForAFailedHandshakeIsLoggedOnceAMinute) {
    startTlsServer();
    // Three TLS 1.1 attempts, each refused by the server.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(opensslHandshakes(server->port(), {u("-tls1_1")}));
    // Served as before meanwhile.
    Client client(server->port(), ConnectionSecurity{.useTls = true, .caFile = certs.ca});
    ASSERT_TRUE(client.reach());
    EXPECT_EQ(server->stop(), 0);
    // Three failed handshakes, one line; the next minute's line says how many were held back.
    const QStringList lines = QString::fromUtf8(server->standardError()).split(u'\n');
    // Only standard-error lines holding "handshake" are counted; three failures within the minute
    // give one.
    EXPECT_EQ(lines.filter(u("handshake")).size(), 1) << lines.join(QChar(u'\n')).toStdString();
}

TEST_F(TlsService, TlsPrioritiesSetsOtherSuites) {
    // The priority string keeps only TLS 1.2; the trusting client still reaches the server, so the
    // readiness probe works.
    server = std::make_unique<test::ServerProcess>(
        dir.dir().path(), tlsSettings(certs) + "tlsPriorities=NORMAL:-VERS-ALL:+VERS-TLS1.2\n");
    ASSERT_TRUE(server->startUntil([&] { return trusting().reach(); }))
        << server->standardError().toStdString();
    // The client offers TLS 1.3 only, which the narrowed server must refuse.
    EXPECT_FALSE(opensslHandshakes(server->port(), {u("-tls1_3")}))
        << "TLS 1.3 was taken although only 1.2 was set";
    EXPECT_EQ(server->stop(), 0);

    // An unknown priority word must make the server fail at start rather than serve with default
    // suites.
    test::ServerProcess wrong(dir.dir().path(),
                              tlsSettings(certs) + "tlsPriorities=NO-SUCH-WORD\n");
    // Started through its QProcess and waited on, since this server is expected to end, not to
    // serve.
    wrong.process().start();
    ASSERT_TRUE(wrong.process().waitForFinished(20000));
    // Exit code 1 and the setting's name on stderr tell the operator what to change.
    EXPECT_EQ(wrong.process().exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(wrong.standardError()).contains(u("tlsPriorities")));
}

TEST_F(TlsService, AnHttpsClientDoesNotFallBackToAPlainServer) {
    // A server without TLS settings, serving plain HTTP.
    server = std::make_unique<test::ServerProcess>(dir.dir().path());
    ASSERT_TRUE(server->start());
    // The HTTPS client fails here instead of switching to plain HTTP.
    EXPECT_FALSE(trusting().reach());
    // A client with default, plain settings reaches the same server.
    EXPECT_TRUE(Client(server->port()).reach());
}

// A wait held over HTTPS ends when its client leaves, with a closing alert or without one
// (held for a minute otherwise); a request sent behind a held wait, in a record of its own,
// is answered after it on the same connection.
TEST_F(TlsService, AHeldWaitEndsWithItsClientAndARequestBehindItIsAnsweredAfterIt) {
    startTlsServer();
    // The port is read once because several connections and metric readings use it.
    const quint16 port = server->port();
    int pc = 0;
    // Sends the wait of one more PC on `client`: true once the server holds it.
    const auto hold = [&](TlsConnection& client, int seconds) {
        const std::optional<double> before = heldWaits(port);
        return client.ready() && before && client.send(waitCall(++pc, seconds)) &&
               test::eventually([&] { return heldWaits(port) == *before + 1; });
    };
    // Once leaving with a closing alert and once with only the TCP half-close.
    for (const bool alert : {true, false}) {
        SCOPED_TRACE(alert ? "closing alert" : "no closing alert");
        TlsConnection client(port);
        // Held for 60 seconds, far beyond the 3-second limit below, so an end within 3 seconds
        // comes from the client leaving and not from the wait's own time.
        ASSERT_TRUE(hold(client, 60));
        client.leave(alert);
        EXPECT_TRUE(client.endedWithin(std::chrono::seconds(3)));
    }
    // A new connection whose wait lasts 2 seconds, with a date-time call sent behind it in a
    // record of its own.
    TlsConnection client(port);
    ASSERT_TRUE(hold(client, 2));
    ASSERT_TRUE(client.send(test::callRequest("getDateTime", QByteArray(), true)));
    // The wait ends at its own time (two seconds), then the call behind it is answered.
    const QByteArray replies = client.receive(2, std::chrono::seconds(20));
    // Both the wait and the call behind it must be answered 200 on the same connection.
    EXPECT_EQ(replies.count("HTTP/1.1 200"), 2) << replies.toStdString();
    EXPECT_TRUE(replies.contains("\"result\"")) << replies.toStdString();
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(TlsService, CertificateOrKeyThatCannotBeUsedEndsTheHeadlessStartWithAClearError) {
    const QString garbage = dir.path(u("garbage.pem"));
    // A file that exists but is no PEM.
    test::writeBytes(garbage, "not a certificate\n");
    // The right key, but readable by everyone.
    const QString openKey = dir.path(u("open.key"));
    // A copy of the right key made readable by group and others (mode 0644), so only its
    // permissions are wrong.
    ASSERT_TRUE(QFile::copy(certs.key, openKey));
    ASSERT_TRUE(QFile(openKey).setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                              QFile::ReadGroup | QFile::ReadOther));
    struct Case {
        const char* name;
        QString cert, key;
        const char* said; // part of the message on stderr
    };
    // Each case pairs certificate and key settings with the part of the stderr message that must
    // name the problem.
    const Case cases[] = {
        {"missing certificate", dir.path(u("none.pem")), certs.key, "none.pem を読めません"},
        {"unreadable key", certs.cert, dir.path(u("none.key")), "none.key を読めません"},
        {"certificate that is no PEM", garbage, certs.key, "garbage.pem は PEM 形式ではありません"},
        {"key given as certificate", certs.key, certs.key, "server.key は PEM 形式ではありません"},
        {"key of another certificate", certs.cert, certs.caKey, "HTTPS サービスを開始できません"},
        {"only the certificate", certs.cert, QString(), "tlsCertFile と tlsKeyFile の両方"},
        {"key that others can read", certs.cert, openKey, "open.key はほかのユーザーが読めます"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ini text is built here rather than with tlsSettings because the key may be empty, as
        // in "only the certificate".
        test::ServerProcess process(dir.dir().path(), "tlsCertFile=" + c.cert.toUtf8() +
                                                          "\ntlsKeyFile=" + c.key.toUtf8() + "\n");
        // Started through its QProcess and waited on, since each of these servers must end instead
        // of serving.
        process.process().start();
        ASSERT_TRUE(process.process().waitForFinished(20000));
        // Exit code 1 for each unusable setting.
        EXPECT_EQ(process.process().exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(process.standardError()).contains(u(c.said)));
        // Nothing half-started: no plain service took its place.
        EXPECT_EQ(test::postJson(process.port(), "getDateTime", "").status, 0);
    }
}

namespace {

// A plain server with the posting checks of `settings`, called by hand with chosen headers.
class PostingChecks : public ::testing::Test {
protected:
    void startServer(const QByteArray& settings) {
        // The server runs in the fixture's temporary folder with the given ini text; start failure
        // aborts the test with the server's stderr.
        server = std::make_unique<test::ServerProcess>(dir.dir().path(), settings);
        ASSERT_TRUE(server->start()) << server->standardError().toStdString();
    }

    // One hand-made call and the answer expected for it; a null `refusal` skips the error-text
    // check.
    struct Call {
        const char* name;
        const char* method;
        QByteArray body;
        QByteArray headers;
        int status;          // expected
        const char* refusal; // part of the error text of a 403
    };
    // Each call goes out with a JSON content type and the call's extra header lines; the status is
    // always checked, the error text only when `refusal` is set.
    void expectAnswers(std::initializer_list<Call> calls) {
        for (const Call& c : calls) {
            SCOPED_TRACE(c.name);
            const test::HttpReply reply = post(server->port(), c.method, c.body, c.headers);
            EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
            if (c.refusal != nullptr) {
                EXPECT_TRUE(errorOf(reply).contains(u(c.refusal))) << reply.body.toStdString();
            }
        }
    }
    // A post of one message record naming `pcName` and `macAddr`; randam defaults to 1.
    static QByteArray regist(const char* pcName, const char* macAddr, int randam = 1) {
        return parameters({requestText(u(pcName), u(macAddr), randam)});
    }
    // A delete of the message of day count 45999.5 with that randam.
    static QByteArray remove(int randam) { return parameters({45999.5, randam}); }
    // An acknowledgement of the message 45999.5 with randam 1 from the PC of that MAC and host
    // name.
    static QByteArray ack(const char* macAddr, const char* hostName) {
        return parameters({45999.5, 1, u(macAddr), u(hostName), u("taro")});
    }
    static QByteArray poll(const char* macAddr = "00-11-22-33-44-55",
                           const char* hostName = "PC01") {
        return parameters({0.0, u(""), u(macAddr), u("10.0.0.5"), u(hostName), u("taro")});
    }
    // A waiting poll from `macAddr` whose last value asks for a one-second wait.
    static QByteArray wait(const char* macAddr) {
        return parameters({0.0, u(""), u(macAddr), u("10.0.0.5"), u("PC01"), u("taro"), u(""), 1});
    }
    // The PC key header line that signs a call with `key`.
    static QByteArray signedBy(const char* key) {
        return QByteArray("X-Qelm-Pc-Key: ") + key + "\r\n";
    }
    // The result of a call answered 200.
    static QJsonValue resultOf(const test::HttpReply& reply) {
        // The first element of the "result" array; an undefined value when the body holds none.
        return QJsonDocument::fromJson(reply.body).object().value(u("result")).toArray().at(0);
    }

    test::TempFolder dir;
    std::unique_ptr<test::ServerProcess> server;
};

} // namespace

TEST_F(PostingChecks, WithoutTheNewSettingsEveryCallIsServedAsBefore) {
    // No posting settings at all, so the calls below show the plain behaviour.
    startServer({});
    // The poll earlier in the list puts 00-11-22-33-44-55 in the roster, so its acknowledgement is
    // taken while the one with an empty MAC is refused.
    expectAnswers({
        {"post naming no PC", "registMessage", regist("", ""), {}, 200, nullptr},
        {"delete without headers", "deleteMessage", remove(1), {}, 200, nullptr},
        {"a poll", "checkMessage", poll(), {}, 200, nullptr},
        {"ack of a PC that polled",
         "ackMessage",
         ack("00-11-22-33-44-55", "ANY"),
         {},
         200,
         nullptr},
        // Whatever the settings: a PC outside the roster keeps no acknowledgement.
        {"ack of a PC that never polled", "ackMessage", ack("", "ANY"), {}, 403, "roster"},
        {"a token nobody asked for", "registMessage", regist("", "", 2), "X-Qelm-Token: x\r\n", 200,
         nullptr},
        {"a poll signed with a key", "checkMessage", poll(), "X-Qelm-Pc-Key: first\r\n", 200,
         nullptr},
        {"an ack of the same PC with another key", "ackMessage", ack("00-11-22-33-44-55", "PC01"),
         "X-Qelm-Pc-Key: second\r\n", 200, nullptr},
    });
    // Keys are not looked at, nor kept.
    EXPECT_FALSE(QFile::exists(dir.path(u("qelm_pcs_keys.txt"))));
}

TEST_F(PostingChecks, ASendTokenGuardsPostingAndDeletingButNotPollsOrAcknowledgements) {
    // Any text can be the token: it travels percent-encoded.
    startServer("sendToken=s3cret トークン\n");
    // The same token in percent-encoded UTF-8, with the space as %20; the header holding only
    // "s3cret" is the wrong token in the list.
    const QByteArray right = "X-Qelm-Token: s3cret%20%E3%83%88%E3%83%BC%E3%82%AF%E3%83%B3\r\n";
    // The message posted with the token is deleted with it, so no message is left before the
    // client part below.
    expectAnswers({
        {"post without token", "registMessage", regist("PC01", ""), {}, 403, "X-Qelm-Token"},
        {"post with a wrong token", "registMessage", regist("PC01", ""), "X-Qelm-Token: s3cret\r\n",
         403, "not this server's"},
        {"post with the token", "registMessage", regist("PC01", ""), right, 200, nullptr},
        {"delete without token", "deleteMessage", remove(1), {}, 403, "X-Qelm-Token"},
        {"delete with the token", "deleteMessage", remove(1), right, 200, nullptr},
        {"poll without token", "checkMessage", poll(), {}, 200, nullptr},
        {"ack without token", "ackMessage", ack("00-11-22-33-44-55", "PC01"), {}, 200, nullptr},
    });

    // The client sends the token of its settings.
    Client with(server->port(), {.sendToken = u("s3cret トークン")});
    // `with` carries the token of its settings and `without` carries none; both reach the server
    // because reaching is not guarded.
    Client without(server->port());
    ASSERT_TRUE(with.reach());
    ASSERT_TRUE(without.reach());
    // Only the post from `with` (randam 5) is stored, and the failed delete from `without` leaves
    // it, so one message remains.
    EXPECT_FALSE(without.calls.registMessage(splitLines(requestText(u("PC01"), u(""), 5))));
    EXPECT_TRUE(with.calls.registMessage(splitLines(requestText(u("PC01"), u(""), 5))));
    EXPECT_FALSE(without.calls.deleteMessage(45999.5, 5));
    EXPECT_EQ(without.calls.fullMessages(QString()).size(), 1);
    // At least the two refused posts of the list are logged as refusals.
    const QStringList log = text::readLines(server->logPath());
    EXPECT_TRUE(log.filter(u("registMessage refused: ")).size() >= 2);
    // Neither the token nor a wrong guess of it is written anywhere.
    EXPECT_TRUE(log.filter(u("s3cret")).isEmpty());
    // The token must not reach stderr either.
    EXPECT_FALSE(server->standardError().contains("s3cret"));
}

TEST_F(PostingChecks, WithAnAccessCheckOnOnlyAdmittedPcsPostDeleteAndAcknowledge) {
    // The name list holds PC01 and the MAC list holds 00-11-22-33-44-55 for user taro; both checks
    // are switched on below.
    test::writeBytes(dir.path(u("qelm_pccheck.txt")), "PC01\r\n");
    test::writeBytes(dir.path(u("qelm_macaddr.txt")), "00-11-22-33-44-55 taro\r\n");
    startServer("pcNameCheck=1\nmacAddrCheck=1\n");
    // The headers name the PC as pc01-a in lower case with the admitted MAC, and the record as
    // PC01-A; both are expected to be admitted.
    const QByteArray admitted = "X-Qelm-Pc: pc01-a\r\nX-Qelm-Mac: 00-11-22-33-44-55\r\n";
    // A post is judged by the PC and MAC in its record and by its headers; a delete carries no PC
    // in its body, so it needs the headers.
    expectAnswers({
        {"post from an admitted PC",
         "registMessage",
         regist("PC01-A", "00-11-22-33-44-55"),
         {},
         200,
         nullptr},
        {"post naming a refused name",
         "registMessage",
         regist("EVIL", "00-11-22-33-44-55"),
         {},
         403,
         "code 4"},
        {"post naming a refused MAC",
         "registMessage",
         regist("PC01", "00-00-00-00-00-00"),
         {},
         403,
         "code 8"},
        {"admitted record, refused headers", "registMessage", regist("PC01", "00-11-22-33-44-55"),
         "X-Qelm-Pc: EVIL\r\nX-Qelm-Mac: 00-11-22-33-44-55\r\n", 403, "EVIL"},
        {"delete naming no PC", "deleteMessage", remove(1), {}, 403, "X-Qelm-Pc"},
        {"delete from a refused PC", "deleteMessage", remove(1),
         "X-Qelm-Pc: EVIL\r\nX-Qelm-Mac: 00-11-22-33-44-55\r\n", 403, "code 4"},
        {"delete from an admitted PC", "deleteMessage", remove(1), admitted, 200, nullptr},
        {"polls are not checked", "checkMessage", poll(), {}, 200, nullptr},
        {"ack from a refused PC",
         "ackMessage",
         ack("00-11-22-33-44-55", "EVIL"),
         {},
         403,
         "code 4"},
        {"ack from an admitted PC",
         "ackMessage",
         ack("00-11-22-33-44-55", "PC01"),
         {},
         200,
         nullptr},
    });

    // The client names its PC on every call.
    Client admittedClient(server->port(), {.pcName = u("PC01"), .macAddr = u("00-11-22-33-44-55")});
    // Both clients name their PC and MAC on every call; only the PC name differs.
    Client refusedClient(server->port(), {.pcName = u("EVIL"), .macAddr = u("00-11-22-33-44-55")});
    ASSERT_TRUE(admittedClient.reach());
    ASSERT_TRUE(refusedClient.reach());
    EXPECT_TRUE(admittedClient.calls.registMessage(
        splitLines(requestText(u("PC01"), u("00-11-22-33-44-55"), 9))));
    // The refused client's delete fails, so the admitted client's own delete of the same message
    // (randam 9) still finds it.
    EXPECT_FALSE(refusedClient.calls.deleteMessage(datetime::parse(u("2025/12/08 12:00:00")), 9));
    EXPECT_TRUE(admittedClient.calls.deleteMessage(datetime::parse(u("2025/12/08 12:00:00")), 9));
}

TEST_F(PostingChecks, WithPcKeysOnAPcSpeaksOnlyWithTheKeyItFirstShowed) {
    startServer("pcKeys=1\n");
    const char* victim = "00-11-22-33-44-55";
    // A message from another PC, posted before any binding, is what getFullMessage later counts as
    // the only one.
    ASSERT_EQ(post(server->port(), "registMessage", regist("PC09", "00-99-99-99-99-99"), {}).status,
              200);
    // The victim's first signed poll binds key "right" to its MAC and host name, and every later
    // call naming that PC with no key or another key is refused. Letter case in the host name and
    // MAC does not matter, while a PC that never signed is still served.
    expectAnswers({
        {"the victim's first poll binds its key", "checkMessage", poll(victim), signedBy("right"),
         200, nullptr},
        {"forged ack without a key", "ackMessage", ack(victim, "PC01"), {}, 403, "X-Qelm-Pc-Key"},
        {"forged ack with another key", "ackMessage", ack(victim, "PC01"), signedBy("wrong"), 403,
         "another key"},
        {"forged ack by host name and MAC in other letter case", "ackMessage",
         ack("00-11-22-33-44-55", "pc01"), signedBy("wrong"), 403, "another key"},
        {"forged poll", "checkMessage", poll(victim), signedBy("wrong"), 403, "another key"},
        {"forged waiting poll", "waitMessage", wait(victim), {}, 403, "X-Qelm-Pc-Key"},
        {"forged post", "registMessage", regist("PC01", victim, 7), signedBy("wrong"), 403,
         "another key"},
        {"forged delete naming the PC in its headers", "deleteMessage", remove(1),
         "X-Qelm-Pc: PC01\r\nX-Qelm-Mac: 00-11-22-33-44-55\r\n" + signedBy("wrong"), 403,
         "another key"},
        {"a PC whose calls carry no key is served",
         "checkMessage",
         poll("00-AA-AA-AA-AA-AA"),
         {},
         200,
         nullptr},
        {"a PC without MAC is bound by its host name", "checkMessage", poll("", "NOMAC"),
         signedBy("its own"), 200, nullptr},
        {"another PC takes the name of that one", "ackMessage", ack("", "nomac"), signedBy("x"),
         403, "another key"},
        {"the victim's own waiting poll", "waitMessage", wait(victim), signedBy("right"), 200,
         nullptr},
    });
    // The forged calls stored nothing; the victim's own ack is stored.
    const QString ackFile = dir.path(u("qelm_pcs_ack.txt"));
    // Either no acknowledgement file exists yet or it holds nothing for the victim.
    EXPECT_FALSE(QFile::exists(ackFile) && test::readBytes(ackFile).contains(victim));
    // An unsigned post naming the bound PC is still refused after the forged calls.
    EXPECT_EQ(post(server->port(), "registMessage", regist("PC01", victim, 7), {}).status, 403);
    // The victim's own signed acknowledgement is taken and stored.
    const test::HttpReply own =
        post(server->port(), "ackMessage", ack(victim, "PC01"), signedBy("right"));
    ASSERT_EQ(own.status, 200) << own.body.toStdString();
    EXPECT_TRUE(resultOf(own).toBool());
    EXPECT_TRUE(test::readBytes(ackFile).contains(victim));
    // One line in the full message list: the forged post was not stored.
    EXPECT_EQ(resultOf(post(server->port(), "getFullMessage", "", {})).toString().count(u'\n'), 1);

    // One log line per PC within the minute, naming no key.
    const QStringList log = text::readLines(server->logPath());
    // Several refusals for the victim within the minute give one log line, and the same holds for
    // NOMAC in any letter case.
    EXPECT_EQ(log.filter(u("refused")).filter(u(victim)).size(), 1)
        << log.join(QChar(u'\n')).toStdString();
    EXPECT_EQ(log.filter(u("refused")).filter(u("NOMAC"), Qt::CaseInsensitive).size(), 1);
    // No key text appears in the log or on stderr.
    for (const char* key : {"right", "wrong", "its own"}) {
        EXPECT_TRUE(log.filter(u(key)).isEmpty()) << key;
        EXPECT_FALSE(server->standardError().contains(key)) << key;
    }
    // The key file is the owner's only and holds digests, not keys.
    const QString keys = dir.path(u("qelm_pcs_keys.txt"));
    // Every group and other permission bit; none may be set on the key file.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFile::permissions(keys) & others);
    EXPECT_FALSE(test::readBytes(keys).contains("right"));

    // The client signs every call with the key of its settings.
    const PcIdentity me{u("PC01"), u("10.0.0.5"), u(victim)};
    // Same PC in its settings, two keys: only the bound one is answered.
    Client signer(server->port(),
                  {.pcName = me.hostName, .macAddr = me.macAddr, .pcKey = u("right")});
    Client forger(server->port(),
                  {.pcName = me.hostName, .macAddr = me.macAddr, .pcKey = u("wrong")});
    ASSERT_TRUE(signer.reach());
    ASSERT_TRUE(forger.reach());
    EXPECT_TRUE(signer.calls.checkMessage(0.0, QString(), me, u("taro")));
    EXPECT_FALSE(forger.calls.checkMessage(0.0, QString(), me, u("taro")));

    // The web page is no PC: a host signing as it binds nothing, so the page still posts.
    expectAnswers({
        {"a host signs as the web page", "registMessage", regist("WEB", "", 8),
         signedBy("squatter"), 200, nullptr},
        {"the page's own post, unsigned", "registMessage", regist("web", "", 9), {}, 200, nullptr},
    });
    // Neither a signed nor an unsigned post as the web page left a tab-delimited web entry in the
    // key file, so the page stays unbound.
    EXPECT_FALSE(test::readBytes(keys).toLower().contains("\tweb\t"));
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(PostingChecks, ABindingOutlivesARestartUntilTheOperatorForgetsIt) {
    startServer("pcKeys=1\n");
    const char* pc = "00-11-22-33-44-55";
    // Status of a poll of this PC signed with `key`.
    const auto answersTo = [&](const char* key) {
        return post(server->port(), "checkMessage", poll(pc), signedBy(key)).status;
    };
    ASSERT_EQ(answersTo("old"), 200);

    // Forgetting needs the server stopped: the running one says so and keeps the key.
    const auto forget = [&](const QString& which, QByteArray* said) {
        QProcess tool;
        tool.setWorkingDirectory(dir.dir().path());
        tool.start(test::ServerProcess::executable(),
                   {u("--ini"), server->iniPath(), u("--forget-pc-key"), which});
        if (!tool.waitForFinished(20000))
            return -1;
        *said = tool.readAllStandardError() + tool.readAllStandardOutput();
        return tool.exitCode();
    };
    QByteArray said;
    // While the server runs the tool refuses with exit code 1 and says to stop the server.
    EXPECT_EQ(forget(u("00:11:22:33:44:55"), &said), 1);
    EXPECT_TRUE(said.contains("stop that server first")) << said.toStdString();
    EXPECT_EQ(server->stop(), 0);

    // After a restart the binding is still there: the old key is answered and a new one refused.
    ASSERT_TRUE(server->start());
    EXPECT_EQ(answersTo("new"), 403);
    EXPECT_EQ(answersTo("old"), 200);
    EXPECT_EQ(server->stop(), 0);

    // A MAC with colons and in lower case names the same PC; one with no key is reported.
    EXPECT_EQ(forget(u("00:11:22:33:44:55").toLower(), &said), 0) << said.toStdString();
    // The same PC again has no key left, which gives exit code 1 and "no key".
    EXPECT_EQ(forget(u("00-11-22-33-44-55"), &said), 1);
    EXPECT_TRUE(said.contains("no key")) << said.toStdString();
    // The successful forget writes one log line.
    EXPECT_EQ(text::readLines(server->logPath()).filter(u("PC key forgotten")).size(), 1);

    // The first poll after forgetting binds the new key, so the old one is now the refused one.
    ASSERT_TRUE(server->start());
    EXPECT_EQ(answersTo("new"), 200);
    EXPECT_EQ(answersTo("old"), 403);
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(PostingChecks, CallsThatChangeDataAreRefusedFromAnotherSitesPageAndStoreNothing) {
    startServer({});
    // An Origin header naming the server itself, as its own page sends it.
    const QByteArray own =
        "Origin: http://127.0.0.1:" + QByteArray::number(server->port()) + "\r\n";
    struct Case {
        const char* name;
        const char* method;
        QByteArray body;
        QByteArray headers;
        QByteArray contentType;
        int status;
    };
    // Calls that change data are refused when they come from another origin, are marked
    // cross-site, have an origin of null, are typed as a form or carry no type. A poll from
    // another origin is still answered.
    const Case cases[] = {
        {"text/plain post from another origin", "registMessage", regist("PC01", "", 1),
         "Origin: http://evil.example\r\n", "text/plain;charset=UTF-8", 403},
        {"post a browser marks cross-site", "registMessage", regist("PC01", "", 2),
         "Sec-Fetch-Site: cross-site\r\n", "application/json", 403},
        {"post from a page without an origin of its own", "registMessage", regist("PC01", "", 3),
         "Origin: null\r\n", "text/plain;charset=UTF-8", 403},
        {"a form's post",
         "registMessage",
         regist("PC01", "", 4),
         {},
         "application/x-www-form-urlencoded",
         403},
        {"a post without a type", "registMessage", regist("PC01", "", 5), {}, {}, 403},
        {"delete from another origin", "deleteMessage", remove(7),
         "Origin: http://evil.example\r\n", "text/plain;charset=UTF-8", 403},
        {"ack from another origin", "ackMessage", ack("00-11-22-33-44-55", "PC01"),
         "Origin: http://evil.example\r\n", "text/plain;charset=UTF-8", 403},
        // Reads are not guarded: a page of another site cannot read their answers.
        {"poll from another origin", "checkMessage", poll(), "Origin: http://evil.example\r\n",
         "text/plain;charset=UTF-8", 200},
        // What the clients and the web page send.
        {"the web page's post", "registMessage", regist("PC01", "", 7),
         own + "Sec-Fetch-Site: same-origin\r\n", "application/json", 200},
        {"an older client's text/plain post",
         "registMessage",
         regist("PC01", "", 8),
         {},
         "text/plain; charset=utf-8",
         200},
    };
    // Each case names its own content type, so post() gets it explicitly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::HttpReply reply =
            post(server->port(), c.method, c.body, c.headers, c.contentType);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
    }
    // Only the two allowed posts are stored.
    EXPECT_EQ(text::readLines(dir.path(u("qelm_data.txt"))).size(), 2);
    // The client posts as ever.
    Client client(server->port());
    ASSERT_TRUE(client.reach());
    EXPECT_TRUE(client.calls.registMessage(splitLines(requestText(u("PC01"), u(""), 9))));
}
