#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <initializer_list>

namespace qelm {

// Bounds on what a remote call may hand the server, checked before anything is stored or
// logged. A call over a bound is refused whole with InvalidRequest naming the parameter.
namespace limits {

// Characters of a text parameter (MAC, IP, host, user, group, keyword, cursor ...).
constexpr qsizetype kMaxText = 255;

// Throws InvalidRequest "<name> is longer than 255 characters" when `value` is longer.
void checkText(QLatin1StringView name, const QString& value);
struct NamedText {
    const char* name;
    const QString& value;
};
// checkText for each, in order.
void checkTexts(std::initializer_list<NamedText> texts);

// A registMessage request (name=value lines): every field but the message text within
// kMaxText (the text is cut to its own limit when stored), and dateTime in the padded form
// "yyyy/mm/dd hh:mm:ss" with a valid date, so that records sort in time order.
void checkMessageRequest(const QStringList& request);

} // namespace limits
} // namespace qelm
