/*
 * Reads and writes the server settings in section "qelmServer" through one key table, so both
 * directions handle the same keys in the same order. databaseUrl is outside the table: read reads
 * it separately and write never writes it.
 */
#include "server/core/ServerSettings.h"

#include "platform/ini/IniKeyTable.h"

namespace qelm {

const QString ServerSettings::kSection = QStringLiteral("qelmServer");

namespace {

// The keys in the order both reading and writing handle them.
const IniKey<ServerSettings> kKeys[] = {
    {"dataFileName", &ServerSettings::sc_dataFileName},
    {"backupFileName", &ServerSettings::sc_backupFileName},
    {"backupIntervalTime", nullptr, &ServerSettings::sc_backupIntervalTime},
    {"dataPreservationDays", nullptr, &ServerSettings::sc_dataPreservationDays},
    {"backupPreservationDays", nullptr, &ServerSettings::sc_backupPreservationDays},
    {"groupName", &ServerSettings::sc_groupName},
    {"pcNameCheck", nullptr, &ServerSettings::sc_pcNameCheck},
    {"macAddrCheck", nullptr, &ServerSettings::sc_macAddrCheck},
    {"logDeleteDays", nullptr, &ServerSettings::sc_logDeleteDays},
    {"autoStart", nullptr, &ServerSettings::sc_autoStart},
    {"pcCheckFileName", &ServerSettings::sc_pcCheckFileName},
    {"macAddrCheckFileName", &ServerSettings::sc_macAddrCheckFileName},
    {"logFileName", &ServerSettings::sc_logFileName},
    {"port", nullptr, &ServerSettings::sc_port},
    {"rosterFileName", &ServerSettings::sc_rosterFileName},
    {"rosterDays", nullptr, &ServerSettings::sc_rosterDays},
    {"webPage", nullptr, &ServerSettings::sc_webPage},
    {"maxPcs", nullptr, &ServerSettings::sc_maxPcs},
    {"newPcsPerHour", nullptr, &ServerSettings::sc_newPcsPerHour},
    {"maxConnectionsPerAddress", nullptr, &ServerSettings::sc_maxConnectionsPerAddress},
    {"maxWaitsPerAddress", nullptr, &ServerSettings::sc_maxWaitsPerAddress},
    {"postsPerSecond", nullptr, &ServerSettings::sc_postsPerSecond},
    {"postBurst", nullptr, &ServerSettings::sc_postBurst},
    {"requestSeconds", nullptr, &ServerSettings::sc_requestSeconds},
    {"tlsCertFile", &ServerSettings::sc_tlsCertFile},
    {"tlsKeyFile", &ServerSettings::sc_tlsKeyFile},
    {"tlsPriorities", &ServerSettings::sc_tlsPriorities},
    {"sendToken", &ServerSettings::sc_sendToken},
    {"metrics", nullptr, &ServerSettings::sc_metrics},
    {"pcKeys", nullptr, &ServerSettings::sc_pcKeys},
};

} // namespace

ServerSettings ServerSettings::read(const QString& path) {
    // parseInteger converts the integer keys; the table leaves any key it cannot read at its
    // default.
    ServerSettings settings = readIniKeys(path, kSection, kKeys, IniFile::parseInteger);
    // A separate read, so databaseUrl is taken from the file but never written back by write.
    settings.sc_databaseUrl = IniFile(path).readString(kSection, QStringLiteral("databaseUrl"));
    return settings;
}

quint16 ServerSettings::checkedPort(qint32 port) {
    // Both ends are inclusive. For example, 8070 passes as 8070, while 0, a negative value or
    // 70000 throws with the rejected number in the message.
    if (port < 1 || port > 65535)
        throw InvalidSetting(
            QStringLiteral("ポート番号 %1 は使えません: 1 から 65535 までの番号を指定してください")
                .arg(port));
    return quint16(port);
}

void ServerSettings::write(const QString& path) const {
    // The text function returns each string unchanged, so values are written as they are held.
    writeIniKeys(path, kSection, kKeys, *this, [](const QString& text) { return text; });
}

} // namespace qelm
