/*
 * Answers the health and metrics paths itself and hands every other request to the next source;
 * both of its replies carry no-store, so a probe is not served a cached answer.
 */
#include "server/host/ServiceEndpoints.h"

#include "server/core/ServerLogging.h"
#include "server/core/ServerMetrics.h"

namespace qelm {
namespace {

rpc::ResourceReply plainReply(unsigned status, QByteArray body, const char* type) {
    return {status, std::move(body), {{"Content-Type", type}, {"Cache-Control", "no-store"}}};
}

} // namespace

ServiceEndpoints::ServiceEndpoints(Probes probes, const rpc::ResourceSource* next)
    : m_probes(std::move(probes))
    , m_next(next) {
}

std::optional<rpc::ResourceReply> ServiceEndpoints::get(const rpc::ResourceRequest& request) const {
    if (request.path == kHealthPath) {
        // An unset health function counts as unhealthy, so the answer is then 503.
        const bool healthy = m_probes.healthy && m_probes.healthy();
        return healthy ? plainReply(200, "ok", "text/plain; charset=utf-8")
                       : plainReply(503, "unavailable", "text/plain; charset=utf-8");
    }
    if (request.path == kMetricsPath) {
        // An empty result stands for a path that does not exist: metrics switched off, or no
        // metrics function given.
        if (!m_probes.metricsOn || !m_probes.metricsOn() || !m_probes.metrics)
            return std::nullopt;
        try {
            return plainReply(200, m_probes.metrics(), ServerMetrics::kContentType);
        } catch (const std::exception& e) {
            qCWarning(lcServer) << "the metrics cannot be gathered:" << e.what();
            return plainReply(500, "the metrics cannot be gathered", "text/plain; charset=utf-8");
        }
    }
    return m_next != nullptr ? m_next->get(request) : std::nullopt;
}

} // namespace qelm
