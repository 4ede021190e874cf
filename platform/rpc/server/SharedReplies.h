#pragma once

#include "platform/rpc/Rpc.h"

#include <QtGlobal>
#include <functional>

namespace qelm::rpc {

// The replies shared by calls answered with the same content, by key (see Responder::share).
// The calls that share one are answered one after another on one thread, so each thread
// remembers the last few keys it made a reply for: no lock, and no table that grows.
class SharedReplies {
public:
    // The reply for `key`, made by `make` unless this thread made it lately; its body is
    // shared.
    static Reply get(quint64 key, const std::function<Reply()>& make);
};

} // namespace qelm::rpc
