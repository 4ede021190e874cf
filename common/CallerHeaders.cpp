/*
 * Percent-encodes header values as UTF-8 and decodes them back, so any text fits a header line.
 */
#include "common/CallerHeaders.h"

#include <QUrl>

namespace qelm::callerHeader {

std::string encode(const QString& value) {
    return QUrl::toPercentEncoding(value).toStdString();
}

QString decode(const std::string& value) {
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(value));
}

} // namespace qelm::callerHeader
