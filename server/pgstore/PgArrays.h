#pragma once

#include <QByteArray>
#include <QStringList>
#include <vector>

namespace qelm {

// Array literals for statement parameters, so that one statement takes a whole list.

// A number array literal ({1,2,3}), for bigint[] or integer[].
QByteArray numberArrayOf(const std::vector<qint64>& numbers);
// A text array literal: every element quoted, its quotes and backslashes escaped; casts to
// text[] and, for elements that are numbers (day counts), to float8[].
QByteArray arrayLiteral(const std::vector<QByteArray>& elements);
// The same of texts, as UTF-8.
QByteArray textArrayOf(const QStringList& texts);

} // namespace qelm
