/*
 * Backs the history window with the server core: it loads the stored records with their display
 * lines, deletes by the date and random key read from a record, and builds an alert from a record.
 */
#include "server/ui/ServerHistorySource.h"

#include "common/MessageAlert.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"

namespace qelm::server {

HistoryRows ServerHistorySource::load() {
    HistoryRows rows;
    rows.records = m_server.getFullMsgList(true);
    rows.lines = TServerClass::MsgList(rows.records);
    return rows;
}

bool ServerHistorySource::deleteRecord(const QString& record) {
    const MessageKey key = messageKey(record);
    return m_server.DeleteMsg(key.dateTime, key.randam);
}

AlertMessage ServerHistorySource::alertOf(const QString& record) {
    const auto alert = messageAlert(record);
    // A record whose fields give no alert throws ConversionError quoting its level field.
    if (!alert)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value")
                                  .arg(csvValue(record, field::Level)));
    return {alert->caption, alert->text, alert->image, record};
}

} // namespace qelm::server
