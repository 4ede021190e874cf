#pragma once

#include <QString>
#include <optional>

namespace qelm {

// What one desktop alert shows.
struct AlertContent {
    QString caption;
    QString text;
    int image = 0;
};

// The alert of a message record: "[group] keyword　time　sender", the text with its line
// breaks restored, the icon of its level. nullopt when the level is not a whole number.
std::optional<AlertContent> messageAlert(const QString& record);

} // namespace qelm
