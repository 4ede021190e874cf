#include "common/HostIdentity.h"

#include "common/HostIdentityDetail.h"
#include "platform/shell/ShellLogging.h"

#include <QStringDecoder>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace qelm {

namespace detail {

QString decodeHostName(QByteArrayView bytes) {
    // Stateless: a sequence cut off at the end counts as an error instead of waiting for more.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

std::optional<std::uint32_t> parseIpv4(const QString& text) {
    // inet_pton accepts only four decimal parts without leading zeros; a NUL inside the
    // text would end the C string early and let a longer text pass.
    if (text.isEmpty() || text.contains(QChar(u'\0')))
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    in_addr address{};
    if (inet_pton(AF_INET, bytes.constData(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

bool isLoopback(std::uint32_t hostOrderAddress) {
    return (hostOrderAddress >> 24) == 127;
}

namespace {

bool isLoopbackText(const QString& text) {
    const auto address = parseIpv4(text);
    return address && isLoopback(*address);
}

} // namespace

QString chooseIpAddress(const QStringList& resolved, const QStringList& upInterfaces) {
    for (const QString& address : resolved) {
        if (!isLoopbackText(address))
            return address;
    }
    for (const QString& address : upInterfaces) {
        if (!isLoopbackText(address))
            return address;
    }
    return resolved.isEmpty() ? QString() : resolved.front();
}

QString formatMacAddress(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return {};
    const auto unset = bytes.first(std::min<std::size_t>(bytes.size(), 4));
    if (std::all_of(unset.begin(), unset.end(), [](std::uint8_t b) { return b == 0; }))
        return {};
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString text;
    text.reserve(qsizetype(bytes.size()) * 3);
    for (const std::uint8_t byte : bytes) {
        if (!text.isEmpty())
            text += u'-';
        text += QChar(digits[byte >> 4]);
        text += QChar(digits[byte & 0xF]);
    }
    return text;
}

namespace {

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t\r", pos);
        if (begin == std::string_view::npos)
            break;
        const std::size_t end = line.find_first_of(" \t\r", begin);
        fields.push_back(line.substr(begin, end - begin));
        pos = end;
    }
    return fields;
}

// "0x2" and the like; nothing when the field is not hexadecimal.
std::optional<unsigned> parseHexField(std::string_view field) {
    if (field.starts_with("0x") || field.starts_with("0X"))
        field.remove_prefix(2);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
    if (field.empty() || error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

// "02:fc:00:00:00:05" as bytes; empty when a part is not one or two hex digits.
std::vector<std::uint8_t> parseColonHex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    while (true) {
        const std::size_t colon = text.find(':');
        const std::string_view part = text.substr(0, colon);
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(part.data(), part.data() + part.size(), value, 16);
        if (part.empty() || part.size() > 2 || error != std::errc() ||
            end != part.data() + part.size())
            return {};
        bytes.push_back(std::uint8_t(value));
        if (colon == std::string_view::npos)
            return bytes;
        text.remove_prefix(colon + 1);
    }
}

} // namespace

std::vector<std::uint8_t> arpHardwareAddress(std::string_view arpText, std::string_view ip) {
    constexpr unsigned completeFlag = 0x2; // ATF_COM: the entry holds a resolved address
    bool header = true;
    while (!arpText.empty()) {
        const std::size_t newline = arpText.find('\n');
        const std::string_view line = arpText.substr(0, newline);
        arpText.remove_prefix(newline == std::string_view::npos ? arpText.size() : newline + 1);
        if (std::exchange(header, false))
            continue;
        // IP address, HW type, Flags, HW address, Mask, Device
        const auto fields = splitFields(line);
        if (fields.size() < 4 || fields[0] != ip)
            continue;
        const auto flags = parseHexField(fields[2]);
        if (!flags || (*flags & completeFlag) == 0)
            continue;
        auto bytes = parseColonHex(fields[3]);
        if (!bytes.empty())
            return bytes;
    }
    return {};
}

} // namespace detail

namespace {

using InterfaceList = std::unique_ptr<ifaddrs, decltype(&freeifaddrs)>;

InterfaceList interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        qCWarning(lcShell) << "network interfaces not readable:" << std::strerror(errno);
        list = nullptr;
    }
    return InterfaceList(list, &freeifaddrs);
}

QString ipv4Text(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return {};
    return QString::fromLatin1(text);
}

std::optional<QByteArray> hostNameBytes() {
    char buffer[256] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        qCWarning(lcShell) << "host name not readable:" << std::strerror(errno);
        return std::nullopt;
    }
    return QByteArray(buffer); // the buffer stays NUL-terminated even if the name was cut
}

QStringList resolvedAddresses(const QByteArray& hostName) {
    QStringList addresses;
    if (hostName.isEmpty())
        return addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName.constData(), nullptr, &hints, &found) != 0)
        return addresses;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        addresses.append(ipv4Text(address->sin_addr));
    }
    return addresses;
}

// IPv4 addresses of the interfaces that are up, loopback left out, in the kernel's order.
QStringList upInterfaceAddresses() {
    QStringList addresses;
    const InterfaceList list = interfaces();
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        addresses.append(ipv4Text(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
    }
    return addresses;
}

// The interface name without an address label ("eth0:1" is an address of "eth0").
std::string_view deviceName(const char* name) {
    const std::string_view text(name);
    return text.substr(0, text.find(':'));
}

// Nothing when no interface of this machine carries the address; otherwise the hardware
// address of the interface that does (empty when it has none).
std::optional<std::vector<std::uint8_t>> localHardwareAddress(std::uint32_t hostOrderAddress) {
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
        const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
        return std::vector<std::uint8_t>(link->sll_addr, link->sll_addr + length);
    }
    return std::vector<std::uint8_t>{};
}

std::string readArpTable() {
    std::ifstream file("/proc/net/arp");
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return std::move(text).str();
}

} // namespace

QString GetHostName() {
    const auto name = hostNameBytes();
    return name ? detail::decodeHostName(*name) : QString();
}

QString GetIpAdress() {
    // The resolver's first address names this PC. On Linux the host name often resolves
    // only to a loopback address (Debian maps it to 127.0.1.1), which names no PC on the
    // network, so an interface address stands in for it.
    const auto name = hostNameBytes();
    return detail::chooseIpAddress(name ? resolvedAddresses(*name) : QStringList(),
                                   upInterfaceAddresses());
}

QString GetMACAdress(const QString& IPAddress) {
    const auto address = detail::parseIpv4(IPAddress);
    if (!address || *address == 0)
        return {};
    if (const auto local = localHardwareAddress(*address))
        return detail::formatMacAddress(*local);
    // Another host: its address is known once this machine has talked to it.
    const std::string arp = readArpTable();
    const in_addr wanted{htonl(*address)};
    const QByteArray ip = ipv4Text(wanted).toLatin1();
    return detail::formatMacAddress(
        detail::arpHardwareAddress(arp, std::string_view(ip.constData(), size_t(ip.size()))));
}

const SystemHostInfo& SystemHostInfo::instance() {
    static const SystemHostInfo info;
    return info;
}

} // namespace qelm
