#pragma once

#include "platform/text/TextFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace qelm {

// An INI file in the manner of the private-profile functions: "[section]" lines and
// "key=value" lines; section and key names match without regard to letter case; the first
// occurrence of a key counts. Writing one key rewrites the file at once (atomically) and
// keeps every other section, key, comment and blank line, and their order.
// New files are UTF-8 without byte order mark; a file that is not valid UTF-8 is read as
// CP932 and written back as CP932.
class IniFile {
public:
    // Loads the file if it exists; a missing file reads as empty and is not created. A
    // private file (one that holds a secret) is written readable by its owner only.
    explicit IniFile(QString path, text::FileAccess access = text::FileAccess::Shared);

    const QString& path() const { return m_path; }

    // The value with surrounding spaces and tabs removed, or defaultValue when the section or
    // key is missing. Quotes and other control characters (form feeds) are kept.
    QString readString(const QString& section, const QString& key,
                       const QString& defaultValue = {}) const;
    bool contains(const QString& section, const QString& key) const;

    // Replaces the value of an existing key where it stands (keeping the key's spelling),
    // or appends the key to the section, creating the section at the end when missing. A
    // value that is already stored as written leaves the file untouched. Throws IoError "<path>
    // に書き込めません" when the file cannot be written.
    void writeString(const QString& section, const QString& key, const QString& value);

    // An integer setting: decimal with an optional sign, or hexadecimal after "0x", "0X" or
    // "$" (without a sign, up to FFFFFFFF taken as the 32-bit pattern, so "$FFFFFFFF" is -1);
    // surrounding blanks are ignored. Anything else, or a value outside 32 bits, gives
    // std::nullopt (the caller then uses its default).
    static std::optional<qint32> parseInteger(const QString& text);

private:
    qsizetype findKey(const QString& section, const QString& key) const;
    QByteArray encodeLine(const QString& line) const;

    QString m_path;
    text::FileAccess m_access;
    QStringList m_lines;
    QList<QByteArray> m_raw; // each line as stored with its line end, so untouched lines are
                             // written back as read
    bool m_cp932 = false;
    bool m_bom = false;
    bool m_unreadable = false; // the file exists but could not be read: never overwrite it
    bool m_exists = false;     // m_raw is what the file holds
    QString m_newline = QStringLiteral("\n");
};

} // namespace qelm
