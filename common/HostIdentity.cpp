#include "common/HostIdentity.h"

#include "common/HostIdentityDetail.h"
#include "platform/net/HostLookups.h"

#include <QStringDecoder>
#include <algorithm>
#include <charconv>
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
    return net::parseIpv4(text.toUtf8());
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

QString GetHostName() {
    const auto name = net::hostNameBytes();
    return name ? detail::decodeHostName(*name) : QString();
}

QString GetIpAdress() {
    // The resolver's first address names this PC. On Linux the host name often resolves
    // only to a loopback address (Debian maps it to 127.0.1.1), which names no PC on the
    // network, so an interface address stands in for it.
    const auto name = net::hostNameBytes();
    return detail::chooseIpAddress(name ? net::resolvedIpv4Addresses(*name) : QStringList(),
                                   net::upInterfaceIpv4Addresses());
}

QString GetMACAdress(const QString& IPAddress) {
    const auto address = detail::parseIpv4(IPAddress);
    if (!address || *address == 0)
        return {};
    if (const auto local = net::interfaceHardwareAddress(*address))
        return detail::formatMacAddress(*local);
    // Another host: its address is known once this machine has talked to it.
    const std::string arp = net::arpTableText();
    const QByteArray ip = net::ipv4Text(*address).toLatin1();
    return detail::formatMacAddress(
        detail::arpHardwareAddress(arp, std::string_view(ip.constData(), size_t(ip.size()))));
}

const SystemHostInfo& SystemHostInfo::instance() {
    static const SystemHostInfo info;
    return info;
}

} // namespace qelm
