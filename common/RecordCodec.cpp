/*
 * Encodes and decodes the tab-separated lines that hold message records, and converts multi-line
 * memo text to and from the single-line form a field stores. tabJoin and tabSplit are counterparts
 * and need the same TabMode on both sides. A field is wrapped in double quotes, with inner quotes
 * doubled, whenever one of its characters would otherwise read as a separator or quote. csvValue
 * and serverDisplayLine read records through the strict split, and the sort helpers order whole
 * lines by plain code-unit comparison.
 */
#include "common/RecordCodec.h"

#include "platform/ini/IniFile.h"

#include <algorithm>

namespace qelm {
namespace {

constexpr QChar kTab = u'\t';
constexpr QChar kQuote = u'"';
constexpr QChar kFormFeed = u'\f';

bool isBlank(QChar c) {
    // NUL is excluded, so U+0000 never separates fields or forces quoting.
    return c.unicode() >= 0x0001 && c.unicode() <= 0x0020;
}

bool forcesQuoting(QChar c, TabMode mode) {
    if (c == kQuote)
        return true;
    return mode == TabMode::Loose ? isBlank(c) : c == kTab;
}

bool isSeparator(QChar c, TabMode mode) {
    return mode == TabMode::Loose ? isBlank(c) : c == kTab;
}

QString quoted(const QString& field) {
    QString out;
    out.reserve(field.size() + 2);
    out += kQuote;
    for (const QChar c : field) {
        if (c == kQuote)
            out += kQuote;
        out += c;
    }
    out += kQuote;
    return out;
}

} // namespace

QString tabJoin(const QStringList& fields, TabMode mode) {
    // Without this, one empty field would join to an empty line, which tabSplit reads back as no
    // fields at all; "\"\"" reads back as one empty field.
    if (fields.size() == 1 && fields.front().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += kTab;
        const QString& f = fields[i];
        const bool quote =
            std::any_of(f.begin(), f.end(), [mode](QChar c) { return forcesQuoting(c, mode); });
        out += quote ? quoted(f) : f;
    }
    return out;
}

QStringList tabSplit(const QString& line, TabMode mode) {
    QStringList fields;
    const qsizetype n = line.size();
    qsizetype i = 0;
    // Only Loose mode skips blanks; in Strict mode leading spaces stay part of the field.
    auto skipBlanks = [&] {
        if (mode == TabMode::Loose)
            while (i < n && isBlank(line[i]))
                ++i;
    };
    skipBlanks();
    while (i < n) {
        QString field;
        if (line[i] == kQuote) {
            ++i;
            // An unclosed quote takes the rest of the line into the field.
            while (i < n) {
                if (line[i] == kQuote) {
                    if (i + 1 < n && line[i + 1] == kQuote) {
                        field += kQuote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
        } else {
            const qsizetype start = i;
            // In Strict mode two adjacent tabs yield an empty field, so a, tab, tab, b splits into
            // a, empty, b.
            while (i < n && !isSeparator(line[i], mode))
                ++i;
            field = line.mid(start, i - start);
        }
        fields.append(field);
        if (mode == TabMode::Loose) {
            skipBlanks();
        } else if (i < n && line[i] == kTab) {
            // A tab at the very end leaves no loop pass for the field after it, so the empty last
            // field is added here: a followed by a tab gives a and an empty field.
            if (i == n - 1)
                fields.append(QString());
            ++i;
        }
    }
    return fields;
}

QString csvValue(const QString& str, int n) {
    if (n < 0)
        return {};
    const QStringList fields = tabSplit(str, TabMode::Strict);
    // Fields past the end come back empty, as does every field of an empty string.
    return n < fields.size() ? fields[n] : QString();
}

std::optional<qint32> readRandam(const QString& field) {
    return IniFile::parseInteger(field);
}

QString MemoToText(const QString& aMemo) {
    // Each CR LF, lone CR or lone LF becomes one form feed.
    QString folded;
    folded.reserve(aMemo.size());
    for (qsizetype i = 0; i < aMemo.size(); ++i) {
        const QChar c = aMemo[i];
        if (c == u'\r') {
            folded += kFormFeed;
            if (i + 1 < aMemo.size() && aMemo[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n') {
            folded += kFormFeed;
        } else {
            folded += c;
        }
    }
    qsizetype end = folded.size();
    // Every trailing character up to U+0020 is cut, form feeds (U+000C) included, so trailing line
    // breaks vanish: a, CR LF, CR LF, b, LF gives a, two form feeds, b.
    while (end > 0 && folded[end - 1].unicode() <= 0x0020)
        --end;
    folded.truncate(end);
    return folded;
}

QString TextToMemo(const QString& aText) {
    QString out = aText;
    // Not an exact inverse of MemoToText: lone CR or LF come back as CR LF, and trimmed trailing
    // characters stay lost.
    out.replace(kFormFeed, QStringLiteral("\r\n"));
    return out;
}

int compareLines(const QString& a, const QString& b) {
    // QString::compare with case sensitivity compares UTF-16 code units numerically.
    const int c = QString::compare(a, b, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CustomSortDESC(const QStringList& List, int Index1, int Index2) {
    return -compareLines(List.at(Index1), List.at(Index2));
}

void sortDescending(QStringList& lines) {
    // Lines that compare equal are identical strings, so the unstable sort cannot give a visibly
    // different order.
    std::sort(lines.begin(), lines.end(), DescendingLineOrder{});
}

QString serverDisplayLine(const QString& recordLine) {
    const QStringList f = tabSplit(recordLine, TabMode::Strict);
    auto at = [&f](int i) {
        // Fields missing from a short line read as empty instead of indexing past the list.
        return i < f.size() ? f[i] : QString();
    };
    // Marker, date and time, the group in brackets, the keyword, a full-width space and the sender
    // label, then tab, CR LF and the message text with its form feeds turned back into line
    // breaks.
    return kRecordMarker + at(field::DateTime) + QStringLiteral(" [") + at(field::GroupName) +
           QStringLiteral("] ") + at(field::Keyword) + QStringLiteral("\u3000 送信者：") +
           at(field::SenderName) + QStringLiteral("\t\r\n") + TextToMemo(at(field::MessageText));
}

} // namespace qelm
