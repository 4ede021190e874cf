#include "platform/rpc/server/SharedReplies.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace qelm::rpc {
namespace {

// A round answers calls of a few groups, each with its own selection, interleaved.
constexpr std::size_t kRemembered = 8;

struct Made {
    quint64 key = 0;
    unsigned status = 0;
    std::shared_ptr<const std::string> body;
};

struct Recent {
    std::array<Made, kRemembered> made;
    std::size_t next = 0; // the slot made next: the oldest
};

} // namespace

Reply SharedReplies::get(quint64 key, const std::function<Reply()>& make) {
    thread_local Recent recent;
    for (const Made& m : recent.made) {
        if (m.key == key && m.body)
            return Reply{m.status, {}, m.body};
    }
    Reply reply = make();
    if (!reply.shared)
        reply.shared = std::make_shared<const std::string>(std::exchange(reply.body, {}));
    recent.made[recent.next] = Made{key, reply.status, reply.shared};
    recent.next = (recent.next + 1) % kRemembered;
    return reply;
}

} // namespace qelm::rpc
