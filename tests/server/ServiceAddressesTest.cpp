#include "server/host/ServiceAddresses.h"

#include "common/HostIdentity.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace qelm;
using test::u;

namespace {

TEST(ServiceAddresses, OneLinePerAddressWithTheWebPageWhereItIsServed) {
    struct Case {
        const char* name;
        qint32 webPage;
        const char* certificate;
        QStringList hosts;
        QStringList lines;
    };
    const Case cases[] = {
        {"web page",
         1,
         "",
         {u("pc01"), u("10.0.0.5")},
         {u("QelmServer: http://pc01:8071/ (web page), port 8071"),
          u("QelmServer: http://10.0.0.5:8071/ (web page), port 8071")}},
        {"https",
         1,
         "/etc/qelm/cert.pem",
         {u("pc01")},
         {u("QelmServer: https://pc01:8071/ (web page), port 8071")}},
        {"no web page", 0, "", {u("pc01")}, {u("QelmServer: pc01, port 8071")}},
        {"unknown and repeated addresses left out",
         1,
         "",
         {u(""), u("PC01"), u("pc01")},
         {u("QelmServer: http://PC01:8071/ (web page), port 8071")}},
    };
    for (const Case& c : cases) {
        ServerSettings settings;
        settings.sc_webPage = c.webPage;
        settings.sc_tlsCertFile = QString::fromUtf8(c.certificate);
        EXPECT_EQ(serviceAddressLines(settings, 8071, c.hosts), c.lines) << c.name;
    }
}

TEST(ServiceAddresses, AHeadlessServerPrintsWhereItListensOnceItServes) {
    test::TempFolder folder;
    test::ServerProcess server(folder.dir().path());
    ASSERT_TRUE(server.start()) << server.standardError().data();
    const QString expected =
        u("QelmServer: http://%1:%2/ (web page), port %2").arg(GetHostName()).arg(server.port());
    // Read by start(), which waited for the end of the start-up backup: printed after them.
    const QByteArray out = server.standardOutput();
    EXPECT_TRUE(out.startsWith(expected.toUtf8() + '\n')) << out.data();
    EXPECT_TRUE(out.endsWith("\nQelmServer: start-up backup done\n")) << out.data();
}

} // namespace
