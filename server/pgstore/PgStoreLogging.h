#pragma once

#include <QLoggingCategory>

namespace qelm {

// "qelm.pgstore": the PostgreSQL store's connections, schema, writes and wake-ups.
Q_DECLARE_LOGGING_CATEGORY(lcPgStore)

} // namespace qelm
