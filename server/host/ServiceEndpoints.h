#pragma once

#include "platform/rpc/server/ResourceSource.h"

#include <QByteArray>
#include <functional>

namespace qelm {

// The requests a load balancer and a monitoring system make of every server, ahead of the
// web page: "GET /healthz" answers 200 "ok" while `healthy` says so, else 503; "GET /metrics"
// answers `metrics()` (Prometheus text) while `metricsOn` says so, else 404 as for a path
// that does not exist. Other paths go to `next` (the web page; none: 404). Nothing here
// writes a log: a health check every two seconds must not fill one. Thread-safe when the
// functions are.
class ServiceEndpoints final : public rpc::ResourceSource {
public:
    struct Probes {
        std::function<bool()> healthy;
        std::function<bool()> metricsOn;
        std::function<QByteArray()> metrics;
    };

    ServiceEndpoints(Probes probes, const rpc::ResourceSource* next);

    std::optional<rpc::ResourceReply> get(const rpc::ResourceRequest& request) const override;

    static constexpr std::string_view kHealthPath = "/healthz";
    static constexpr std::string_view kMetricsPath = "/metrics";

private:
    const Probes m_probes;
    const rpc::ResourceSource* const m_next;
};

} // namespace qelm
