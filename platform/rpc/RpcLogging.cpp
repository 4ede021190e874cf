#include "platform/rpc/RpcLogging.h"

namespace qelm {

Q_LOGGING_CATEGORY(lcRpc, "qelm.rpc", QtWarningMsg)

} // namespace qelm
