#pragma once

#include "server/core/ServerClass.h"
#include "tests/support/FixedHostInfo.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"

namespace qelm::test {

// A TServerClass whose files all lie in a temporary folder, with a settable clock and a
// fixed host identity.
class ServerFixture {
public:
    ServerFixture();

    QString file(const QString& name) const { return dir.path(name); }
    QString dataFile() const { return server.settings().sc_dataFileName; }
    QString logFile() const { return server.settings().sc_logFileName; }

    // A request as the send windows build it; `overrides` replace or add name=value lines.
    static QStringList request(const QString& dateTime,
                               const QString& text = QStringLiteral("本文"),
                               const QString& group = QString(), qint32 randam = 1,
                               const QStringList& overrides = {});

    TempFolder dir;
    ManualClock clock{QDateTime(QDate(2025, 12, 8), QTime(12, 0))};
    FixedHostInfo host{QStringLiteral("SERVER1"), QStringLiteral("10.0.0.1"),
                       QStringLiteral("00-1A-2B-3C-4D-5E")};
    TServerClass server;
};

} // namespace qelm::test
