/*
 * Wraps POSIX calls that report the host's network identity: its name, the IPv4 addresses that
 * name resolves to, the addresses of interfaces that are up, an interface's hardware address, and
 * the kernel's ARP table as text. A failed system call gives an empty result or nullopt; failures
 * to read the interface list or the host name also log a warning. Interface walks go through
 * interfaces(), whose unique_ptr frees the getifaddrs list on every return path.
 */
#include "platform/net/HostLookups.h"

#include "platform/shell/ShellLogging.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace qelm::net {
namespace {

using InterfaceList = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

// On failure the list is null, which the callers' loops treat as no interfaces at all.
InterfaceList interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        qCWarning(lcShell) << "network interfaces not readable:" << std::strerror(errno);
        list = nullptr;
    }
    return InterfaceList(list, &freeifaddrs);
}

QString ipv4TextOf(in_addr address) {
    // The buffer fits the longest dotted form; a failed conversion gives an empty string.
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return {};
    return QString::fromLatin1(text);
}

// The interface name without an address label ("eth0:1" is an address of "eth0").
std::string_view deviceName(const char* name) {
    const std::string_view text(name);
    return text.substr(0, text.find(':'));
}

} // namespace

std::optional<std::uint32_t> parseIpv4(const QByteArray& text) {
    // inet_pton accepts only four decimal parts without leading zeros.
    in_addr address{};
    if (inet_pton(AF_INET, text.constData(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

QString ipv4Text(std::uint32_t hostOrderAddress) {
    return ipv4TextOf(in_addr{htonl(hostOrderAddress)});
}

std::optional<QByteArray> hostNameBytes() {
    char buffer[256] = {};
    // Reading at most 255 bytes into a zeroed 256-byte buffer keeps its last byte NUL.
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        qCWarning(lcShell) << "host name not readable:" << std::strerror(errno);
        return std::nullopt;
    }
    return QByteArray(buffer); // the buffer stays NUL-terminated even if the name was cut
}

QStringList resolvedIpv4Addresses(const QByteArray& hostName) {
    QStringList addresses;
    if (hostName.isEmpty())
        return addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup gives an empty list, and nothing is logged.
    if (getaddrinfo(hostName.constData(), nullptr, &hints, &found) != 0)
        return addresses;
    // Frees the lookup result on every return path.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        addresses.append(ipv4TextOf(address->sin_addr));
    }
    return addresses;
}

QStringList upInterfaceIpv4Addresses() {
    QStringList addresses;
    const InterfaceList list = interfaces();
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        // Interfaces that are down, and loopback interfaces, are left out.
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        addresses.append(
            ipv4TextOf(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
    }
    return addresses;
}

// Works in two passes: first it finds the device that holds the given IPv4 address, with any
// ":label" dropped, then that device's AF_PACKET entry, which carries the link-layer address.
// nullopt means no interface has the address; an empty vector means the device has no packet
// entry.
std::optional<std::vector<std::uint8_t>> interfaceHardwareAddress(std::uint32_t hostOrderAddress) {
    const InterfaceList list = interfaces();
    std::optional<std::string_view> device;
    for (const ifaddrs* entry = list.get(); entry != nullptr && !device; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (ntohl(address->sin_addr.s_addr) == hostOrderAddress)
            device = deviceName(entry->ifa_name);
    }
    if (!device)
        return std::nullopt;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET ||
            deviceName(entry->ifa_name) != *device)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // sll_halen is capped at the size of sll_addr, so the copy never reads past the array.
        const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
        return std::vector<std::uint8_t>(link->sll_addr, link->sll_addr + length);
    }
    return std::vector<std::uint8_t>{};
}

std::string arpTableText() {
    // Gives an empty string when the file cannot be opened, as on systems without /proc.
    std::ifstream file("/proc/net/arp");
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return std::move(text).str();
}

} // namespace qelm::net
