#pragma once

#include "platform/ini/IniFile.h"

#include <QString>
#include <optional>

namespace qelm {

// One row of a settings table: the key as written, and the text or integer field of
// `Settings` that holds its value.
template <typename Settings> struct IniKey {
    const char* name;
    QString Settings::*text = nullptr;
    qint32 Settings::*integer = nullptr;
};

// Text values are read up to this many characters.
constexpr qsizetype kMaxIniTextLength = 2047;

// Reads every key of the table from `section`; a missing key, or an integer key whose text
// `parseInteger` rejects, keeps the field's default (the value in a default-made Settings).
template <typename Settings, typename ParseInteger, std::size_t N>
Settings readIniKeys(const QString& path, const QString& section, const IniKey<Settings> (&keys)[N],
                     ParseInteger parseInteger) {
    const Settings defaults;
    Settings s;
    const IniFile ini(path);
    for (const IniKey<Settings>& k : keys) {
        const QString key = QString::fromLatin1(k.name);
        if (k.text) {
            s.*k.text = ini.readString(section, key, defaults.*k.text).left(kMaxIniTextLength);
        } else {
            const std::optional<qint32> value = parseInteger(ini.readString(section, key));
            s.*k.integer = value.value_or(defaults.*k.integer);
        }
    }
    return s;
}

// Writes every key of the table in table order (integers in decimal, texts through
// `textForm`), keeping the file's other keys and sections. Throws IoError at the first key
// that cannot be written.
template <typename Settings, typename TextForm, std::size_t N>
void writeIniKeys(const QString& path, const QString& section, const IniKey<Settings> (&keys)[N],
                  const Settings& s, TextForm textForm,
                  text::FileAccess access = text::FileAccess::Shared) {
    IniFile ini(path, access);
    for (const IniKey<Settings>& k : keys) {
        const QString value = k.text ? textForm(s.*k.text) : QString::number(s.*k.integer);
        ini.writeString(section, QString::fromLatin1(k.name), value);
    }
}

} // namespace qelm
