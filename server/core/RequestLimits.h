#pragma once

#include "common/MessageRequest.h"

#include <QLatin1StringView>
#include <QString>
#include <initializer_list>

namespace qelm {

// Bounds on what a remote call may hand the server, checked before anything is stored or
// logged. A call over a bound is refused whole with InvalidRequest naming the parameter.
namespace limits {

// Characters of a text parameter (MAC, IP, host, user, group, keyword, cursor ...), as for
// the values of a message request.
constexpr qsizetype kMaxText = message_request::kMaxText;

// Throws InvalidRequest "<name> is longer than 255 characters" when `value` is longer.
using message_request::checkText;
struct NamedText {
    const char* name;
    const QString& value;
};
// checkText for each, in order.
void checkTexts(std::initializer_list<NamedText> texts);

} // namespace limits
} // namespace qelm
