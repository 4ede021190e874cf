#pragma once

#include "platform/rpc/Rpc.h"
#include "platform/rpc/server/HeldShares.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

struct MHD_Connection;

namespace qelm::rpc {

struct Deferred;

// Calls linked through the calls themselves: entering and leaving allocate nothing, which
// counts when ten thousand held calls are answered at once.
class CallList {
public:
    void insert(Deferred* call);
    // Whether the call was in this list.
    bool erase(Deferred* call);
    bool empty() const { return m_head == nullptr; }
    // Empties the list, giving each call to `visit`.
    template <typename Visit> void drain(const Visit& visit) {
        while (m_head != nullptr) {
            Deferred* const call = m_head;
            erase(call);
            visit(call);
        }
    }

private:
    Deferred* m_head = nullptr;
};

// The calls of one daemon that wait for their answer with their connection suspended. Every
// held call passes here several times, from the daemon's threads and from the threads that
// answer it: they are kept in shards by connection, so that those threads seldom queue for
// one lock.
struct Deferrals {
    struct alignas(64) Shard {
        std::mutex mutex;
        bool stopping = false;
        CallList suspended;
        // Calls inside their method right now.
        int calling = 0;
        // Calls resumed with their answer whose reply is not sent yet: a stop waits for them.
        CallList draining;
        std::condition_variable drained;
    };
    static constexpr std::size_t kShards = 16;

    Deferrals(std::size_t heldPerAddress, std::size_t heldInAll)
        : held(heldPerAddress, heldInAll) {}

    Shard& shardOf(const MHD_Connection* connection) {
        // Connections are separate allocations: the bits above the allocator's alignment
        // spread them over the shards.
        const auto at = reinterpret_cast<std::uintptr_t>(connection);
        return shards[((at >> 6) ^ (at >> 12)) % kShards];
    }

    // The daemon must not stop with a connection suspended: answers every suspended call with
    // `answer`, refuses new ones, and waits up to `drainTime` for the answers to be sent and
    // for the calls inside their method to return.
    void stop(const Reply& answer, std::chrono::milliseconds drainTime);

    std::array<Shard, kShards> shards;
    // The held calls (not the posts waiting for the disk) by address, within their shares.
    HeldShares<Deferred> held;
};

// One call of a deferred method. The responder keeps it alive until it answers, which may
// be after the connection is gone: then the answer is dropped.
struct Deferred {
    enum class Phase { Calling, Suspended, Answered };

    // Keeps the shard alive as long as the call.
    std::shared_ptr<Deferrals> owner;
    Deferrals::Shard* shard;
    MHD_Connection* connection;
    Phase phase = Phase::Calling;
    std::optional<Reply> reply = std::nullopt;
    // A held call's answer when it is let go before its time (its share is taken, or its
    // client is gone); nullopt for a call that is not held.
    std::optional<Reply> released = std::nullopt;
    // The shard's list the call is in (at most one), under the shard's lock.
    CallList* list = nullptr;
    Deferred* previous = nullptr;
    Deferred* next = nullptr;

    // A call leaves its list before its request ends; this only guards against a list left
    // pointing at a call that is gone.
    ~Deferred();

    // From any thread, once; later answers are dropped. A suspended call is resumed, and
    // the daemon then calls onRequest again, which sends the reply.
    static void answer(const std::shared_ptr<Deferred>& call, Reply reply);
    // Answers a held call with its early answer.
    static void release(const std::shared_ptr<Deferred>& call);
};

} // namespace qelm::rpc
