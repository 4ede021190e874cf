#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <array>

namespace qelm {

// The request of registMessage, in one place for every program that builds, reads or stores
// it: its name=value lines, their limits, and the message record they become.
namespace message_request {

// Characters (UTF-16 units) of every value but the message text; also the bound of the
// other remote methods' text parameters.
constexpr qsizetype kMaxText = 255;
// Characters of the message text that are stored (before its line breaks are folded).
constexpr qsizetype kMaxMessageText = 4000;

// The keys of record fields 1 to 11, in field order.
inline constexpr std::array<QLatin1StringView, 11> kKeys = {
    QLatin1StringView("dateTime"),    QLatin1StringView("dataType"),
    QLatin1StringView("messageText"), QLatin1StringView("groupName"),
    QLatin1StringView("keyword"),     QLatin1StringView("level"),
    QLatin1StringView("randam"),      QLatin1StringView("pcName"),
    QLatin1StringView("macAddr"),     QLatin1StringView("ipAddr"),
    QLatin1StringView("senderName")};
inline constexpr QLatin1StringView kMessageText = kKeys[2];

// Throws InvalidRequest "<name> is longer than 255 characters" when `value` is longer than
// kMaxText.
void checkText(QLatin1StringView name, const QString& value);

// Whether `name` is one of kKeys, without regard to letter case.
bool isKey(QStringView name);

// What a sender posts.
struct Fields {
    QString dateTime;    // "yyyy/mm/dd hh:mm:ss"
    QString messageText; // line breaks folded or not: the store folds what is left
    QString groupName;
    QString keyword; // sent only with a named group
    int level = -1;  // the selected icon; -1 for none
    int randam = 0;
    QString pcName;
    QString macAddr;
    QString ipAddr;
    QString senderName;
};

// The request's lines in key order, dataType "1". A name whose value is empty is left out;
// the keyword is empty unless the group is neither empty nor the all-groups name.
QStringList build(const Fields& fields);

// Request text to its name=value lines. Lines end at CR LF, a lone CR or a lone LF. A line
// after "messageText=" that is not a line of another key continues the message: it is
// joined to it by a line break (LF), which the store folds into a form feed. Blank lines
// elsewhere are skipped. Throws InvalidRequest for a line that is neither name=value, blank
// nor part of the message text, so that nothing is stored without it.
QStringList read(const QString& text);

// Throws InvalidRequest naming the first value, other than the message text, that is longer
// than kMaxText, and for a dateTime that is not "yyyy/mm/dd hh:mm:ss" with a valid date
// (padded, so that records sort in time order).
void check(const QStringList& request);

// The record line: the record marker and the eleven values by the loose tab join, the
// message text cut to kMaxMessageText and folded by MemoToText; a missing key gives an empty
// field. Nothing is validated.
QString recordLine(const QStringList& request);

} // namespace message_request
} // namespace qelm
