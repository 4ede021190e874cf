#pragma once

#include "common/HostIdentity.h"

namespace qelm {

// A PC whose name and addresses the test gives.
class FixedHostInfo final : public HostInfo {
public:
    FixedHostInfo(QString host, QString ip, QString mac)
        : m_host(std::move(host))
        , m_ip(std::move(ip))
        , m_mac(std::move(mac)) {}
    QString hostName() const override { return m_host; }
    QString ipAddress() const override { return m_ip; }
    QString macAddress(const QString&) const override { return m_mac; }

private:
    QString m_host, m_ip, m_mac;
};

} // namespace qelm
