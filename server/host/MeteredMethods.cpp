/*
 * Wraps each method of an RPC method table so that its outcome is counted in a shared
 * ServerMetrics. meteredMethods registers counters for each method by name. It then replaces the
 * plain handler, the deferred handler and the guard, where each is present, with lambdas that call
 * the original and count an answer or a failure. Methods in the store set also report their
 * elapsed time through storeCall, and a registMessage that returns true counts a post. Every
 * wrapper holds its own copy of the shared_ptr, so the counters stay valid for as long as any
 * wrapper lives.
 */
#include "server/host/MeteredMethods.h"

#include <QSet>
#include <chrono>

namespace qelm {
namespace {

using Clock = std::chrono::steady_clock;

// The methods whose work is a call of the message store (and of the delivery records beside
// it); the others read the settings, the clock or the register of active PCs.
bool reachesStore(const QString& method) {
    // The set is built once, on the first call. The lookup is by exact, case-sensitive name, so a
    // method renamed in the table but not here loses its store timing.
    static const QSet<QString> kStoreMethods{
        QStringLiteral("checkMessage"),    QStringLiteral("getFullMessage"),
        QStringLiteral("registMessage"),   QStringLiteral("deleteMessage"),
        QStringLiteral("waitMessage"),     QStringLiteral("ackMessage"),
        QStringLiteral("getDeliveryList"), QStringLiteral("getDeliveryCounts")};
    return kStoreMethods.contains(method);
}

} // namespace

std::vector<rpc::Method> meteredMethods(std::vector<rpc::Method> methods,
                                        const std::shared_ptr<ServerMetrics>& metrics) {
    for (rpc::Method& method : methods) {
        // Counters within `metrics`, kept alive by the copies of it the wrappers hold.
        ServerMetrics::MethodCounters* const counters = &metrics->addMethod(method.name);
        // Null for methods outside the store set, and the wrappers then skip the timing. For
        // example, getDateTime gets counters but never a storeCall.
        ServerMetrics* const timer = reachesStore(method.name) ? metrics.get() : nullptr;
        // Only registMessage counts posts, and only when its result holds a bool that is true; a
        // false or non-bool result counts just an answer.
        const bool posts = method.name == QLatin1StringView("registMessage");
        // An empty handler stays empty, so a method that has only a deferred form is not given a
        // synchronous one.
        if (method.handler) {
            method.handler = [inner = std::move(method.handler), counters, timer, posts,
                              metrics](const rpc::Params& params) -> rpc::Value {
                // The clock starts before the inner call, so the stored time covers the handler's
                // whole work.
                const Clock::time_point start = Clock::now();
                try {
                    rpc::Value result = inner(params);
                    if (timer)
                        timer->storeCall(Clock::now() - start);
                    counters->answered();
                    if (posts && std::holds_alternative<bool>(result) && std::get<bool>(result))
                        metrics->posted();
                    return result;
                } catch (...) {
                    counters->failed();
                    throw;
                }
            };
        }
        if (method.deferred) {
            method.deferred = [inner = std::move(method.deferred), counters, timer,
                               metrics](const rpc::Params& params, rpc::Responder responder) {
                const Clock::time_point start = Clock::now();
                try {
                    // The responder is wrapped so that counting happens when the reply is sent,
                    // which for a held call can be long after this function returns. Status 200
                    // counts an answer and any other status a failure; capturing metrics keeps the
                    // counters alive until then.
                    inner(params, rpc::Responder([responder, counters, metrics](rpc::Reply reply) {
                              if (reply.status == 200)
                                  counters->answered();
                              else
                                  counters->failed();
                              responder.send(std::move(reply));
                          }));
                } catch (...) {
                    counters->failed();
                    throw;
                }
                // Until the call is answered at once or held: the store's first selection.
                if (timer)
                    timer->storeCall(Clock::now() - start);
            };
        }
        if (method.guard) {
            // A refusal counts a failure; a guard that passes counts nothing, since the handler
            // counts the call afterwards.
            method.guard = [inner = std::move(method.guard), counters,
                            metrics](const rpc::RequestHeaders& headers,
                                     const rpc::Params& params) -> std::optional<rpc::Refusal> {
                std::optional<rpc::Refusal> refusal = inner(headers, params);
                if (refusal)
                    counters->failed();
                return refusal;
            };
        }
    }
    // The vector was taken by value and changed in place, so it is returned with each entry's name
    // and flags untouched.
    return methods;
}

} // namespace qelm
