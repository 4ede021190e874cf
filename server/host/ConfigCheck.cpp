#include "server/host/ConfigCheck.h"

#include "server/core/ServerClass.h"
#include "server/host/DataLock.h"
#include "server/host/ServerContainer.h"
#include "server/pgstore/PgServerStore.h"

#include <QFileInfo>

namespace qelm {

QStringList configurationProblems(const QString& iniPath) {
    const QFileInfo ini(iniPath);
    if (ini.exists() && !ini.isReadable())
        return {QStringLiteral("設定ファイル %1 を読めません").arg(iniPath)};
    TServerClass server(iniPath);
    server.iniFileRead();
    const ServerSettings settings = server.settings();
    // On a database the server writes none of the data and backup files. The database is
    // not asked: the server starts while it is down, and serves once it is up.
    if (!settings.sc_databaseUrl.isEmpty())
        server.useStore(
            std::make_unique<PgServerStore>(settings.sc_databaseUrl, SystemClock::instance()));
    QStringList problems;
    const auto check = [&problems](const auto& step) {
        try {
            step();
        } catch (const std::exception& e) {
            problems << reasonOf(e);
        }
    };
    check([&] { settings.portNumber(); });
    check([&] { TServerContainer1::tlsCredentials(settings); });
    problems += server.unwritableFiles();
    check([&] { const DataLock lock(settings); });
    return problems;
}

} // namespace qelm
