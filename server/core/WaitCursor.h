#pragma once

#include "platform/datetime/DateTime.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qelm {

// Where a waiting caller stands in the message store: the store's run (its arrival numbers
// mean nothing to another run or another data file), the arrival number of the last record
// the caller could have been given, and the server time of that answer (records dated later
// were not due yet). Travels as opaque text: "<run>:<seq>:<time>".
struct WaitCursor {
    QString run;
    quint64 seq = 0;
    DateTimeValue time = 0;

    QString text() const;
    // nullopt for text that is not a cursor (an empty one included).
    static std::optional<WaitCursor> parse(const QString& text);

    bool operator==(const WaitCursor&) const = default;
};

// What a waiting caller has not been given yet, and the cursor that follows it.
struct WaitSelection {
    QStringList records;
    WaitCursor next;
    // The arrival number of each record, from a store that records deliveries by them (a
    // database); empty from the data files.
    std::vector<qint64> arrivals = {};
    // Names this selection among all the process makes (0: none): the calls answered with
    // it, and only they, get the same answer, so the answer can be made once for them. The
    // wait registry gives each selection it makes one.
    quint64 serial = 0;
    // Where a call held after this selection stands: `next` with its time moved back to the
    // latest record dated by then. No record lies between the two times, so what a later
    // selection gives is the same from either; calls held at different moments then stand
    // at the same place and share their selections. nullopt: at `next`.
    std::optional<WaitCursor> held = std::nullopt;

    // A serial not given before.
    static quint64 newSerial();
};

} // namespace qelm
