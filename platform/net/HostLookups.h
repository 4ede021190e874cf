#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the system says about this machine's name and network: the look-ups behind the host
// identity, each as plain data.
namespace qelm::net {

// The host name as the system holds it (bytes); nothing, with a warning, when unreadable.
std::optional<QByteArray> hostNameBytes();

// A dotted IPv4 text of exactly four decimal parts as a host-order number.
std::optional<std::uint32_t> parseIpv4(const QByteArray& text);
QString ipv4Text(std::uint32_t hostOrderAddress);

// The IPv4 addresses the resolver gives for a host name, dotted, in its order.
QStringList resolvedIpv4Addresses(const QByteArray& hostName);

// IPv4 addresses of the interfaces that are up, loopback left out, in the kernel's order.
QStringList upInterfaceIpv4Addresses();

// Nothing when no interface of this machine carries the address; otherwise the hardware
// address of the interface that does (empty when it has none).
std::optional<std::vector<std::uint8_t>> interfaceHardwareAddress(std::uint32_t hostOrderAddress);

// The text of the kernel's ARP table (/proc/net/arp); empty when unreadable.
std::string arpTableText();

} // namespace qelm::net
