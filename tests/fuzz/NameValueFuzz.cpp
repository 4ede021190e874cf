// The name=value readers on any text: a posted message's request becomes a record whose
// fields are exactly the request's values, and a delivery list reads back as it was written.
#include "common/DeliveryList.h"
#include "common/MessageRequest.h"
#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "tests/fuzz/Fuzz.h"

#include <array>

namespace {

using namespace qelm;

void checkLines(const QString& text, const QStringList& lines) {
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'));
    }
    FUZZ_CHECK(splitLines(listText(lines)) == lines);
    FUZZ_CHECK(listText(lines).isEmpty() == lines.isEmpty());
    FUZZ_CHECK(lines.isEmpty() == (text.isEmpty()));
}

// The request of registMessage, with the names the sender writes.
void checkRecord(const QStringList& request) {
    static const std::array<QString, 11> kNames = {
        QStringLiteral("dateTime"),  QStringLiteral("dataType"),  QStringLiteral("messageText"),
        QStringLiteral("groupName"), QStringLiteral("keyword"),   QStringLiteral("level"),
        QStringLiteral("randam"),    QStringLiteral("pcName"),    QStringLiteral("macAddr"),
        QStringLiteral("ipAddr"),    QStringLiteral("senderName")};
    const QStringList fields = tabSplit(message_request::recordLine(request), TabMode::Strict);
    FUZZ_CHECK(fields.size() == field::Count);
    FUZZ_CHECK(fields[field::Marker] == kRecordMarker);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        QString value = nameValue(request, kNames[i]);
        if (at == field::MessageText) {
            value = MemoToText(value.left(4000));
        }
        FUZZ_CHECK(fields[at] == value);
    }
}

void checkDeliveryList(const QString& text) {
    const QList<DeliveryEntry> entries = parseDeliveryList(text);
    // Times are read to the millisecond, so the second reading is the first one's fixed point.
    const QList<DeliveryEntry> again = parseDeliveryList(deliveryListText(entries));
    FUZZ_CHECK(again.size() == entries.size());
    FUZZ_CHECK(parseDeliveryList(deliveryListText(again)) == again);
    deliveryCounts(entries);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(qelm::fuzz::bytes(data, size));
    const QStringList lines = splitLines(text);
    checkLines(text, lines);
    checkRecord(lines);
    // Request text as the server reads it: refused whole, or a record of its values.
    try {
        checkRecord(message_request::read(text));
    } catch (const InvalidRequest&) {
    }
    checkDeliveryList(text);
    return 0;
}
