#include "client/core/ClientSettings.h"

#include "platform/ini/IniKeyTable.h"

#include <QRandomGenerator>
#include <array>
#include <vector>

namespace qelm {

const QString ClientSettings::kSection = QStringLiteral("qelmClient");

namespace {

// The keys in the order they are written. The log file key is written "logFileName"; keys
// match without regard to case, so it is the same entry as a stored "LogFileName".
const IniKey<ClientSettings> kKeys[] = {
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

// Read with the others; never written, so a file without them keeps its ten keys.
const IniKey<ClientSettings> kReadOnlyKeys[] = {
    {"UseTls", nullptr, &ClientSettings::cc_UseTls},
    {"CaFile", &ClientSettings::cc_CaFile},
    {"SendToken", &ClientSettings::cc_SendToken},
};

// Written once, when made (ensurePcKey).
const IniKey<ClientSettings> kPcKeyKey[] = {
    {"PcKey", &ClientSettings::cc_PcKey},
};

// Written where chosen (see write()).
const IniKey<ClientSettings> kAlertStyleKey[] = {
    {"AlertStyle", &ClientSettings::cc_AlertStyle},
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

ClientSettings ClientSettings::read(const QString& path, const QStringList& sharedPaths) {
    const QStringList paths = QStringList{path} + sharedPaths;
    ClientSettings s = readIniKeys(paths, kSection, kKeys, parseInteger);
    const ClientSettings extra = readIniKeys(paths, kSection, kReadOnlyKeys, parseInteger);
    s.cc_UseTls = extra.cc_UseTls;
    s.cc_CaFile = extra.cc_CaFile;
    s.cc_SendToken = extra.cc_SendToken;
    s.cc_AlertStyle = readIniKeys(paths, kSection, kAlertStyleKey, parseInteger).cc_AlertStyle;
    s.cc_PcKey = readIniKeys(paths, kSection, kPcKeyKey, parseInteger).cc_PcKey.trimmed();
    return s;
}

void ClientSettings::ensurePcKey(const QString& path) {
    if (!cc_PcKey.isEmpty())
        return;
    std::array<quint32, 8> bits{};
    QRandomGenerator::system()->fillRange(bits.data(), bits.size());
    ClientSettings made;
    made.cc_PcKey = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bits.data()), sizeof bits).toHex());
    writeIniKeys(path, kSection, kPcKeyKey, made, oneLine, text::FileAccess::Private);
    cc_PcKey = made.cc_PcKey;
}

void ClientSettings::write(const QString& path, const QStringList& sharedPaths) const {
    // Private: it may hold the send token.
    std::vector<IniFile> shared;
    for (const QString& sharedPath : sharedPaths)
        shared.emplace_back(sharedPath);
    // The value the shared files give for `key`, when one holds it.
    const auto sharedValue = [&](const QString& key) -> std::optional<QString> {
        for (const IniFile& file : shared)
            if (file.contains(kSection, key))
                return file.readString(kSection, key);
        return std::nullopt;
    };
    writeIniKeys(
        path, kSection, kKeys, *this, oneLine,
        [&](const IniFile& user, const QString& key, const QString& value) {
            return user.contains(kSection, key) || sharedValue(key) != value;
        },
        text::FileAccess::Private);
    // The alert style only once chosen: where it differs from what the shared files (or the
    // default) give, or where the user's file holds it already.
    writeIniKeys(
        path, kSection, kAlertStyleKey, *this, oneLine,
        [&](const IniFile& user, const QString& key, const QString& value) {
            return user.contains(kSection, key) ||
                   sharedValue(key).value_or(ClientSettings().cc_AlertStyle) != value;
        },
        text::FileAccess::Private);
}

AlertPresentation ClientSettings::alertPresentation() const {
    for (const AlertPresentation p : {AlertPresentation::Window, AlertPresentation::Desktop})
        if (cc_AlertStyle.trimmed().compare(alertStyleName(p), Qt::CaseInsensitive) == 0)
            return p;
    return AlertPresentation::Auto;
}

QString ClientSettings::alertStyleName(AlertPresentation presentation) {
    switch (presentation) {
    case AlertPresentation::Window:
        return QStringLiteral("window");
    case AlertPresentation::Desktop:
        return QStringLiteral("desktop");
    case AlertPresentation::Auto:
        break;
    }
    return QStringLiteral("auto");
}

} // namespace qelm
