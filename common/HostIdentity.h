#pragma once

#include <QString>

namespace qelm {

// The three texts that name a PC: host name, IPv4 address text ("10.0.0.5") and
// MAC address text ("00-1A-2B-3C-4D-5E"; empty when none could be found).
QString GetHostName();
QString GetIpAdress();
QString GetMACAdress(const QString& IPAddress);

// The identity source the log writers use for "this PC"; tests substitute a fixed one.
class HostInfo {
public:
    virtual ~HostInfo() = default;
    virtual QString hostName() const = 0;
    virtual QString ipAddress() const = 0;
    virtual QString macAddress(const QString& ipAddress) const = 0;
};

// Looks everything up afresh at each call.
class SystemHostInfo final : public HostInfo {
public:
    QString hostName() const override { return GetHostName(); }
    QString ipAddress() const override { return GetIpAdress(); }
    QString macAddress(const QString& ip) const override { return GetMACAdress(ip); }
    static const SystemHostInfo& instance();
};

} // namespace qelm
