#pragma once

#include "platform/rpc/server/ResourceSource.h"
#include "server/web/WebAssets.h"

#include <functional>

namespace qelm {

// The web page the server serves beside its remote methods: "/" answers the page,
// "/web/<file>" its scripts, style sheet and icons, and "/web/address" the caller's own IP
// address (a browser cannot know it; the page puts it into the records it posts). Files carry
// an entity tag and "Cache-Control: no-cache", so a browser fetches each once and afterwards
// only asks whether it changed (304). While `enabled` says no, nothing is served, as if there
// were no page. Thread-safe.
class WebPage final : public rpc::ResourceSource {
public:
    // `enabled` is asked on every request (the setting may change while the server runs).
    explicit WebPage(std::function<bool()> enabled);

    std::optional<rpc::ResourceReply> get(const rpc::ResourceRequest& request) const override;

    static inline const QString kAddressPath = QStringLiteral("/web/address");

private:
    std::optional<rpc::ResourceReply> asset(const QString& name,
                                            std::string_view ifNoneMatch) const;

    const std::function<bool()> m_enabled;
    const WebAssets m_assets;
};

} // namespace qelm
