#pragma once

#include <QString>
#include <QStringList>

namespace qelm {

// A name=value list: lines of a name, "=" and a value. Names match without regard to
// letter case; the first occurrence wins; the value is everything after the first "=".
QString nameValue(const QStringList& lines, const QString& name);

// Splits request text into lines at CR LF, a lone CR and a lone LF.
QStringList splitLines(const QString& text);

// The list text of a list: every line followed by CR LF; an empty list gives "".
QString listText(const QStringList& lines);

} // namespace qelm
