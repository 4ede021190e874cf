#include "server/core/ServerSettings.h"

#include "platform/ini/IniFile.h"

namespace qelm {

const QString ServerSettings::kSection = QStringLiteral("qelmServer");

namespace {

constexpr qsizetype kMaxTextLength = 2047;

// One row of the key table: the key, and where its value lives.
struct Key {
    const char* name;
    QString ServerSettings::*text = nullptr;
    qint32 ServerSettings::*integer = nullptr;
};

// The keys in the order both reading and writing handle them.
const Key kKeys[] = {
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
};

} // namespace

ServerSettings ServerSettings::read(const QString& path) {
    const ServerSettings defaults;
    ServerSettings s;
    const IniFile ini(path);
    for (const Key& k : kKeys) {
        const QString key = QString::fromLatin1(k.name);
        if (k.text) {
            s.*k.text = ini.readString(kSection, key, defaults.*k.text).left(kMaxTextLength);
        } else {
            const auto value = IniFile::parseInteger(ini.readString(kSection, key));
            s.*k.integer = value.value_or(defaults.*k.integer);
        }
    }
    return s;
}

void ServerSettings::write(const QString& path) const {
    IniFile ini(path);
    for (const Key& k : kKeys) {
        const QString value = k.text ? this->*k.text : QString::number(this->*k.integer);
        ini.writeString(kSection, QString::fromLatin1(k.name), value);
    }
}

} // namespace qelm
