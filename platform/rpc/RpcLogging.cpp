#include "platform/rpc/RpcLogging.h"

namespace qelm {

Q_LOGGING_CATEGORY(lcRpc, "qelm.rpc", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRpcHttp, "qelm.rpc.http", QtWarningMsg)

} // namespace qelm
