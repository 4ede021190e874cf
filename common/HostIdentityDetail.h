#pragma once

// The machine-independent parts of the host identity look-ups, kept apart so they can be
// checked without depending on this machine's network.

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qelm::detail {

// Host name bytes as text: UTF-8, or Latin-1 when the bytes are not valid UTF-8.
QString decodeHostName(QByteArrayView bytes);

// A strict dotted IPv4 text ("10.0.0.5") as a host-order number; nothing for anything else.
std::optional<std::uint32_t> parseIpv4(const QString& text);

bool isLoopback(std::uint32_t hostOrderAddress);

// The address that names this PC: the first non-loopback address the resolver gave, else the
// first non-loopback address of an interface that is up, else the first resolver address
// (loopback), else the empty text. Both lists hold dotted IPv4 texts in their own order.
QString chooseIpAddress(const QStringList& resolved, const QStringList& upInterfaces);

// Each byte as two upper-case hex digits joined by "-". Empty for no bytes, and for an address
// whose first four bytes are all zero (loopback and unset adapters report such addresses).
QString formatMacAddress(std::span<const std::uint8_t> bytes);

// The hardware address of the complete entry for `ip` (dotted text) in the text of the kernel's
// ARP table (/proc/net/arp); empty when there is no such entry.
std::vector<std::uint8_t> arpHardwareAddress(std::string_view arpText, std::string_view ip);

} // namespace qelm::detail
