#include "client/core/ClientSettings.h"

#include "platform/ini/IniFile.h"

namespace qelm {

const QString ClientSettings::kSection = QStringLiteral("qelmClient");

namespace {

constexpr qsizetype kMaxTextLength = 2047;

// One row of the key table: the key as written, and where its value lives.
struct Key {
    const char* name;
    QString ClientSettings::*text = nullptr;
    qint32 ClientSettings::*integer = nullptr;
};

// The keys in the order they are written. The log file key is written "logFileName"; keys
// match without regard to case, so it is the same entry as a stored "LogFileName".
const Key kKeys[] = {
    {"HostName", &ClientSettings::cc_HostName},
    {"Port", nullptr, &ClientSettings::cc_Port},
    {"LastHostName", &ClientSettings::cc_LastHostName},
    {"LastPort", nullptr, &ClientSettings::cc_LastPort},
    {"CheckInterval", nullptr, &ClientSettings::cc_CheckInterval},
    {"GroupName", &ClientSettings::cc_GroupName},
    {"Keyword", &ClientSettings::cc_Keyword},
    {"logFileName", &ClientSettings::cc_LogFileName},
    {"LogDeleteDays", nullptr, &ClientSettings::cc_LogDeleteDays},
    {"sender", &ClientSettings::cc_sender},
};

// A value is one line of the file: a line break inside it would end the entry there and
// start a line of its own (another key, even a section). Breaks are stored as form feeds,
// the form the keyword list already uses.
QString oneLine(const QString& value) {
    QString out = value;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\f"));
    out.replace(u'\r', u'\f');
    out.replace(u'\n', u'\f');
    return out;
}

} // namespace

std::optional<qint32> ClientSettings::parseInteger(const QString& text) {
    // The shared INI reader also takes "$" hexadecimal; the client's rule is "0x" only.
    if (text.contains(u'$'))
        return std::nullopt;
    return IniFile::parseInteger(text);
}

ClientSettings ClientSettings::read(const QString& path) {
    const ClientSettings defaults;
    ClientSettings s;
    const IniFile ini(path);
    for (const Key& k : kKeys) {
        const QString key = QString::fromLatin1(k.name);
        if (k.text) {
            s.*k.text = ini.readString(kSection, key, defaults.*k.text).left(kMaxTextLength);
        } else {
            s.*k.integer =
                parseInteger(ini.readString(kSection, key)).value_or(defaults.*k.integer);
        }
    }
    return s;
}

void ClientSettings::write(const QString& path) const {
    IniFile ini(path);
    for (const Key& k : kKeys) {
        const QString value = k.text ? oneLine(this->*k.text) : QString::number(this->*k.integer);
        ini.writeString(kSection, QString::fromLatin1(k.name), value);
    }
}

} // namespace qelm
