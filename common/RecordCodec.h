#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qelm {

// The record marker, field 0 of every message record.
inline const QString kRecordMarker = QStringLiteral("\u25A0");
// The group name that addresses every group.
inline const QString kAllGroups = QStringLiteral("全グループ");

// Field indexes of a message record.
namespace field {
enum : int {
    Marker = 0,
    DateTime = 1,
    DataType = 2,
    MessageText = 3,
    GroupName = 4,
    Keyword = 5,
    Level = 6,
    Randam = 7,
    PcName = 8,
    MacAddr = 9,
    IpAddr = 10,
    SenderName = 11,
    Count = 12
};
}

// Loose: quoting is forced by '"' and U+0001..U+0020, and blanks separate fields on
// reading. Strict: only '"' and TAB force quoting, and only TAB separates fields.
enum class TabMode { Loose, Strict };

QString tabJoin(const QStringList& fields, TabMode mode);
QStringList tabSplit(const QString& line, TabMode mode);

// Field n (from 0) of a record or log line by the strict split; empty when there is none.
QString csvValue(const QString& str, int n);

// A record's randam field as an integer, read one way by the store, the delivery records
// and the history windows: decimal, or hexadecimal after "0x" or "$", blanks around ignored
// (IniFile::parseInteger); nullopt for anything else.
std::optional<qint32> readRandam(const QString& field);

// Folds every line break into one form feed and trims trailing characters up to U+0020.
QString MemoToText(const QString& aMemo);
// Turns every form feed back into CR LF.
QString TextToMemo(const QString& aText);

// Plain comparison of whole lines by UTF-16 code unit: <0, 0 or >0.
int compareLines(const QString& a, const QString& b);
// The negated plain comparison of entries Index1 and Index2: greatest line first.
int CustomSortDESC(const QStringList& List, int Index1, int Index2);
// Strict weak ordering for std::sort that yields the CustomSortDESC order.
struct DescendingLineOrder {
    bool operator()(const QString& a, const QString& b) const { return compareLines(a, b) > 0; }
};
void sortDescending(QStringList& lines);

// The server's history form of a record line.
QString serverDisplayLine(const QString& recordLine);

} // namespace qelm
