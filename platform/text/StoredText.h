#pragma once

#include "platform/text/TextFile.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace qelm::text {

// A text as a field of a stored line: CR, LF, TAB and NUL made blanks, so that no text can
// add a line or a field to the file (a reader splits lines at CR and LF, fields at TAB) and
// it reads back as written. Returns the text itself (no copy) when it holds none of them.
QString storedField(const QString& text);
// Whether storedField() would change the text.
bool needsFolding(QStringView text);

// One line of a text file as it is stored: its text, and its bytes with the line end.
struct StoredLine {
    QString text;
    QByteArray bytes;
};

// A text file's lines as they are stored, so that a rewrite keeps the bytes of every line it
// does not change (bytes that are not valid in the encoding, characters with more than one
// code, lone LF line ends). A byte order mark (UTF-8, UTF-16 LE or BE) sets the encoding,
// otherwise CP932. Lines end at LF (CR LF or a lone LF; a lone CR stays in the line); a last
// line without a line end is given CR LF.
class StoredText {
public:
    StoredText() = default;
    explicit StoredText(const QByteArray& bytes);
    // A part of a file in a known encoding, without a byte order mark (what was appended).
    StoredText(const QByteArray& bytes, Encoding encoding);

    Encoding encoding() const { return m_encoding; }
    const std::vector<StoredLine>& lines() const { return m_lines; }
    // The bytes of the byte order mark and of the lines that had their line end: where a
    // last line without one (perhaps still being written) begins.
    qsizetype wholeLinesSize() const { return m_wholeSize; }
    // Whether the last line had no line end.
    bool lastLineOpen() const { return m_lastOpen; }

    // A new line in this file's encoding, ended by CR LF.
    StoredLine line(const QString& text) const;
    // The file made of these lines, in this file's encoding (with its byte order mark).
    QByteArray fileBytes(const std::vector<StoredLine>& lines) const;

private:
    qsizetype nextLineFeed(QByteArrayView all, qsizetype from) const;
    void split(QByteArrayView all, qsizetype from);

    Encoding m_encoding = Encoding::Cp932;
    std::vector<StoredLine> m_lines;
    qsizetype m_wholeSize = 0;
    bool m_lastOpen = false;
};

} // namespace qelm::text
