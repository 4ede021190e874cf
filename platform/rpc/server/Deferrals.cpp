/*
 * Moves each deferred call between its shard's intrusive lists of suspended and draining calls. A
 * call takes its first answer only and is resumed under its shard's lock. A stop answers every
 * suspended call and then waits, up to a deadline, for those replies to go out. The shard's lock
 * guards a call's phase, its reply and its list links.
 */
#include "platform/rpc/server/Deferrals.h"

#include <microhttpd.h>
#include <utility>

namespace qelm::rpc {

void CallList::insert(Deferred* call) {
    call->list = this;
    call->previous = nullptr;
    call->next = m_head;
    if (m_head != nullptr)
        m_head->previous = call;
    m_head = call;
}

bool CallList::erase(Deferred* call) {
    if (call->list != this)
        return false;
    (call->previous != nullptr ? call->previous->next : m_head) = call->next;
    if (call->next != nullptr)
        call->next->previous = call->previous;
    call->list = nullptr;
    call->previous = call->next = nullptr;
    return true;
}

void Deferrals::stop(const Reply& answer, std::chrono::milliseconds drainTime) {
    for (Shard& shard : shards) {
        const std::lock_guard lock(shard.mutex);
        shard.stopping = true;
        shard.suspended.drain([&](Deferred* call) {
            call->reply = answer;
            call->phase = Deferred::Phase::Answered;
            // Draining keeps the call counted as unsent until onCompleted erases it, which is what
            // the wait below looks for.
            shard.draining.insert(call);
            held.leave(call);
            MHD_resume_connection(call->connection);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + drainTime;
    for (Shard& shard : shards) {
        std::unique_lock lock(shard.mutex);
        shard.drained.wait_until(lock, deadline,
                                 [&] { return shard.draining.empty() && shard.calling == 0; });
        // Past the deadline the calls left are unlinked without waiting, so no list keeps pointing
        // at them.
        shard.draining.drain([](Deferred*) {});
    }
}

Deferred::~Deferred() {
    const std::lock_guard lock(shard->mutex);
    if (list != nullptr)
        list->erase(this);
}

void Deferred::answer(const std::shared_ptr<Deferred>& call, Reply reply) {
    Deferrals::Shard& shard = *call->shard;
    // Resumed under the lock, so that the daemon's stop never finds it still suspended.
    const std::lock_guard lock(shard.mutex);
    // A set reply or the Answered phase means an earlier answer won. In the Calling phase only the
    // reply is stored, and startDeferred then sends it itself.
    if (call->reply || call->phase == Phase::Answered)
        return;
    call->reply = std::move(reply);
    if (call->phase == Phase::Suspended) {
        call->phase = Phase::Answered;
        shard.suspended.erase(call.get());
        shard.draining.insert(call.get());
        call->owner->held.leave(call.get());
        MHD_resume_connection(call->connection);
    }
}

void Deferred::release(const std::shared_ptr<Deferred>& call) {
    if (call->released)
        answer(call, *call->released);
}

} // namespace qelm::rpc
