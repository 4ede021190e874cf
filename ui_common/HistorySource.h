#pragma once

#include "common/MessageKey.h"
#include "platform/alerts/AlertWindow.h"

#include <QString>
#include <QStringList>

namespace qelm {

// One filling of a history window: the record lines, newest first, and the display line of
// each (entry i of `lines` shows entry i of `records`).
struct HistoryRows {
    QStringList records;
    QStringList lines;
};

// Where a history window takes its messages from and how it acts on them: the client asks
// the server over the wire, the server's window asks its core directly. Errors that a step
// throws (std::exception) are reported by the window in an error box; the step has no effect.
class HistorySource {
public:
    virtual ~HistorySource() = default;
    // The current messages.
    virtual HistoryRows load() = 0;
    // Whether the record may be deleted from this window; when not, Delete does nothing and
    // says nothing.
    virtual bool mayDelete(const QString& record) = 0;
    // Deletes the record; true when it was deleted.
    virtual bool deleteRecord(const QString& record) = 0;
    // The desktop alert that shows the record.
    virtual AlertMessage alertOf(const QString& record) = 0;
};

// The key of a record as a window acts on it; throws ConversionError when its time or its
// random number cannot be read.
MessageKey messageKey(const QString& record);

} // namespace qelm
