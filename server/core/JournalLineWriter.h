#pragma once

#include "server/core/DeliveryRoster.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace qelm {

// Writes the delivery journal's lines: "kind", the PC's five texts and the times, joined as
// tabJoin(TabMode::Strict) joins them and encoded in CP932, to the byte. A line is made for
// every answer of a round, so the PC's ASCII texts (most of them) are copied as they are, and
// the others (a group's or a user's name, shared by many PCs) are encoded once and kept.
// Not thread-safe: the owner locks.
class JournalLineWriter {
public:
    QByteArray line(const QString& kind, const PcIdentity& id, const QString& times);

private:
    void appendField(QByteArray& out, const QString& field);

    // Encoded non-ASCII texts; emptied when it reaches kMaxKept.
    QHash<QString, QByteArray> m_encoded;
    static constexpr qsizetype kMaxKept = 1024;
};

} // namespace qelm
