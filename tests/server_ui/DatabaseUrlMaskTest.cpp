#include "server/ui/DatabaseUrlMask.h"

#include <gtest/gtest.h>

using qelm::server::maskedDatabaseUrl;

TEST(DatabaseUrlMask, HidesEveryPasswordAndKeepsTheRest) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"", ""},
        // Connection strings.
        {"host=db1 dbname=qelm user=qelm", "host=db1 dbname=qelm user=qelm"},
        {"host=db1 password=s3cret dbname=qelm", "host=db1 password=**** dbname=qelm"},
        {"password = 'it\\'s s3cret' host=db1", "password = **** host=db1"},
        {"host=db1 password='s3cret never closed", "host=db1 password=****"},
        {"host=db1 password=s3\\ cret user=qelm", "host=db1 password=**** user=qelm"},
        {"host=db1\tPASSWORD=s3cret", "host=db1\tPASSWORD=****"},
        {"password=s3cret password=other", "password=**** password=****"},
        {"passfile=/etc/qelm/pgpass host=db1", "passfile=/etc/qelm/pgpass host=db1"},
        // URIs.
        {"postgresql://qelm@db1/qelm", "postgresql://qelm@db1/qelm"},
        {"postgresql://db1:5432/qelm", "postgresql://db1:5432/qelm"},
        {"postgresql://qelm:s3cret@db1:5432,db2:5432/qelm?target_session_attrs=read-write",
         "postgresql://qelm:****@db1:5432,db2:5432/qelm?target_session_attrs=read-write"},
        {"postgres://db1/qelm?user=qelm&password=s3cret&sslmode=require",
         "postgres://db1/qelm?user=qelm&password=****&sslmode=require"},
        {"postgresql://qelm:s3/cr@et@db1/qelm", "postgresql://qelm:****@db1/qelm"},
        {"postgresql://qelm:s3%40cret@db1/qelm?password=s3cret",
         "postgresql://qelm:****@db1/qelm?password=****"},
    };
    for (const auto& c : cases) {
        const QString shown = maskedDatabaseUrl(QString::fromUtf8(c.url));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.url;
        EXPECT_FALSE(shown.contains(QStringLiteral("s3"))) << c.url;
    }
}
