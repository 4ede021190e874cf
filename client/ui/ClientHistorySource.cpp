#include "client/ui/ClientHistorySource.h"

#include "client/core/MessageAlerts.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"

namespace qelm {

HistoryRows ClientHistorySource::load() {
    HistoryRows rows;
    if (!m_logic.networkError)
        rows.records = m_logic.getFullMsgList2(m_logic.cc_GroupName);
    rows.lines = TClientLogic::MsgList(rows.records);
    return rows;
}

bool ClientHistorySource::mayDelete(const QString& record) {
    return m_logic.sentFromThisPc(record);
}

bool ClientHistorySource::deleteRecord(const QString& record) {
    const MessageKey key = messageKey(record);
    return m_logic.DeleteMsg(key.dateTime, key.randam);
}

AlertMessage ClientHistorySource::alertOf(const QString& record) {
    const auto alert = messageAlert(record);
    if (!alert)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value")
                                  .arg(csvValue(record, field::Level)));
    return {alert->caption, alert->text, alert->image, record};
}

} // namespace qelm
