#include "ui_common/FormValues.h"

#include "platform/errors/Errors.h"
#include "platform/ini/IniFile.h"

namespace qelm {

qint32 wholeNumber(const QString& text) {
    const auto value = IniFile::parseInteger(text);
    if (!value)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return *value;
}

QString errorMessage(const std::exception& error) {
    return reasonOf(error);
}

} // namespace qelm
