#pragma once

#include <QString>
#include <exception>

namespace qelm {

// A control's text read as a whole number: decimal with an optional sign, or hexadecimal
// after "0x" or "$"; surrounding blanks are ignored. Throws ConversionError
// "'<text>' is not a valid integer value" for anything else.
qint32 wholeNumber(const QString& text);

// The text a message box shows for an error that reached a window handler.
QString errorMessage(const std::exception& error);

} // namespace qelm
