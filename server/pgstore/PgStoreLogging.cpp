#include "server/pgstore/PgStoreLogging.h"

namespace qelm {

Q_LOGGING_CATEGORY(lcPgStore, "qelm.pgstore")

} // namespace qelm
