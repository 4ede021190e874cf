#pragma once

#include "platform/ini/IniFile.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <vector>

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

// Reads every key of the table from `section` of the first file in `paths` that holds it (the
// user's file, then files shared by every user); a key no file holds, or an integer key whose
// text `parseInteger` rejects, keeps the field's default (the value in a default-made Settings).
template <typename Settings, typename ParseInteger, std::size_t N>
Settings readIniKeys(const QStringList& paths, const QString& section,
                     const IniKey<Settings> (&keys)[N], ParseInteger parseInteger) {
    const Settings defaults;
    Settings s;
    std::vector<IniFile> files;
    files.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths)
        files.emplace_back(path);
    for (const IniKey<Settings>& k : keys) {
        const QString key = QString::fromLatin1(k.name);
        const auto holder = std::find_if(
            files.begin(), files.end(), [&](const IniFile& f) { return f.contains(section, key); });
        const QString value = holder == files.end() ? QString() : holder->readString(section, key);
        if (k.text) {
            s.*k.text = holder == files.end() ? defaults.*k.text : value.left(kMaxIniTextLength);
        } else {
            s.*k.integer = parseInteger(value).value_or(defaults.*k.integer);
        }
    }
    return s;
}

template <typename Settings, typename ParseInteger, std::size_t N>
Settings readIniKeys(const QString& path, const QString& section, const IniKey<Settings> (&keys)[N],
                     ParseInteger parseInteger) {
    return readIniKeys(QStringList{path}, section, keys, parseInteger);
}

// Writes the keys of the table in table order (integers in decimal, texts through
// `textForm`) for which `wanted(the file as it stands, key name, value as written)` holds,
// keeping the file's other keys and sections. Throws IoError at the first key that cannot be
// written.
template <typename Settings, typename TextForm, typename Wanted, std::size_t N>
void writeIniKeys(const QString& path, const QString& section, const IniKey<Settings> (&keys)[N],
                  const Settings& s, TextForm textForm, Wanted wanted,
                  text::FileAccess access = text::FileAccess::Shared) {
    IniFile ini(path, access);
    for (const IniKey<Settings>& k : keys) {
        const QString key = QString::fromLatin1(k.name);
        const QString value = k.text ? textForm(s.*k.text) : QString::number(s.*k.integer);
        if (wanted(ini, key, value))
            ini.writeString(section, key, value);
    }
}

// Writes every key of the table.
template <typename Settings, typename TextForm, std::size_t N>
void writeIniKeys(const QString& path, const QString& section, const IniKey<Settings> (&keys)[N],
                  const Settings& s, TextForm textForm,
                  text::FileAccess access = text::FileAccess::Shared) {
    writeIniKeys(
        path, section, keys, s, textForm,
        [](const IniFile&, const QString&, const QString&) { return true; }, access);
}

} // namespace qelm
