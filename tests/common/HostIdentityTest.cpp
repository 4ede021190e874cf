/*
 * Checks host identity in two layers. Table-driven tests cover the pure helpers: MAC text
 * formatting, lookup in an ARP table text, strict dotted IPv4 parsing, host name decoding and the
 * choice of the machine's own address. Tests against the live machine then compare GetHostName,
 * GetIpAdress and GetMACAdress with what gethostname, getifaddrs, /sys/class/net and /proc/net/arp
 * report. Those live tests skip rather than fail when the machine has no suitable interface or ARP
 * entry.
 */
#include "common/HostIdentity.h"

#include "common/HostIdentityDetail.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace qelm;

namespace {

// ---------------------------------------------------------------- MAC address text

struct MacCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    QString expected;
};

// Any length is formatted. The result is empty for no bytes, or when the first four bytes are
// zero; one nonzero byte among those four is enough.
TEST(HostIdentityMacText, FormatsBytesAsUpperCasePairsJoinedByDash) {
    const MacCase cases[] = {
        {"ethernet", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00-1A-2B-3C-4D-5E"},
        {"letters are upper case", {0xab, 0xcd, 0xef, 0x0a, 0xb0, 0xff}, "AB-CD-EF-0A-B0-FF"},
        {"small bytes keep their leading zero",
         {0x02, 0x01, 0x00, 0x0f, 0x00, 0x09},
         "02-01-00-0F-00-09"},
        {"all zero (loopback)", {0, 0, 0, 0, 0, 0}, ""},
        {"first four bytes zero", {0, 0, 0, 0, 0x12, 0x34}, ""},
        {"only the fourth byte set", {0, 0, 0, 0x01, 0, 0}, "00-00-00-01-00-00"},
        {"no bytes", {}, ""},
        {"eight-byte address", {1, 2, 3, 4, 5, 6, 7, 0x80}, "01-02-03-04-05-06-07-80"},
        {"short address", {0x0f}, "0F"},
    };
    for (const MacCase& c : cases) {
        // Names the failing case in gtest's output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::formatMacAddress(c.bytes), c.expected);
    }
}

// ---------------------------------------------------------------- kernel ARP table

constexpr std::string_view arpHeader =
    "IP address       HW type     Flags       HW address            Mask     Device\n";

// text is the whole table as the kernel file holds it, ip is the address looked up, and expected
// is the lookup's result after formatting.
struct ArpCase {
    const char* name;
    std::string text;
    std::string ip;
    QString expected;
};

// The result goes through formatMacAddress, so an incomplete all-zero entry would read as empty
// either way. The fifth case shows the lookup skipping such a line and finding a complete entry
// for the same address, and the prefix cases show that matching is on the whole address.
TEST(HostIdentityArpTable, FindsTheCompleteEntryOfExactlyThatAddress) {
    const std::string h(arpHeader);
    const ArpCase cases[] = {
        {"complete entry",
         h + "192.0.2.1        0x1         0x2         02:fc:00:00:00:05     *        eth0\n",
         "192.0.2.1", "02-FC-00-00-00-05"},
        {"entry among others, last line without newline",
         h + "10.0.0.7         0x1         0x2         00:11:22:33:44:55     *        eth0\n"
             "10.0.0.8         0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0",
         "10.0.0.8", "00-1A-2B-3C-4D-5E"},
        {"permanent entry (flags 0x6)",
         h + "10.0.0.9         0x1         0x6         aa:bb:cc:dd:ee:ff     *        eth0\n",
         "10.0.0.9", "AA-BB-CC-DD-EE-FF"},
        {"incomplete entry ignored",
         h + "10.0.0.9         0x1         0x0         00:00:00:00:00:00     *        eth0\n",
         "10.0.0.9", ""},
        {"incomplete entry ignored, complete one on another device found",
         h + "10.0.0.9         0x1         0x0         00:00:00:00:00:00     *        eth1\n"
             "10.0.0.9         0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n",
         "10.0.0.9", "00-1A-2B-3C-4D-5E"},
        {"other address not matched",
         h + "10.0.0.7         0x1         0x2         00:11:22:33:44:55     *        eth0\n",
         "10.0.0.8", ""},
        {"prefix of an address does not match",
         h + "10.0.0.10        0x1         0x2         00:11:22:33:44:55     *        eth0\n",
         "10.0.0.1", ""},
        {"address found after one it is a prefix of",
         h + "10.0.0.10        0x1         0x2         00:11:22:33:44:55     *        eth0\n"
             "10.0.0.1         0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n",
         "10.0.0.1", "00-1A-2B-3C-4D-5E"},
        {"header line is not an entry", h, "IP", ""},
        {"malformed hardware address",
         h + "10.0.0.7         0x1         0x2         00:11:zz:33:44:55     *        eth0\n",
         "10.0.0.7", ""},
        {"truncated line", h + "10.0.0.7         0x1         0x2\n", "10.0.0.7", ""},
        {"empty table", "", "10.0.0.7", ""},
    };
    for (const ArpCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::formatMacAddress(detail::arpHardwareAddress(c.text, c.ip)), c.expected);
    }
}

// ---------------------------------------------------------------- address texts

TEST(HostIdentityIpv4Text, ParsesOnlyStrictDottedAddresses) {
    const struct {
        QString text;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"10.0.0.5", 0x0A000005},
        {"255.255.255.255", 0xFFFFFFFF},
        {"0.0.0.0", 0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {QString::fromUtf8("1.2.3.4\0junk", 11), std::nullopt},
        {QString::fromUtf8("１.2.3.4"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(detail::parseIpv4(c.text), c.expected);
    }
}

TEST(HostIdentityGetMAC, UnusableAddressTextGivesEmpty) {
    for (const char* text : {"", "0.0.0.0", "abc", "1.2.3", "1.2.3.4.5", "300.1.1.1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(GetMACAdress(QString::fromLatin1(text)), QString());
    }
}

TEST(HostIdentityGetMAC, LoopbackHasNoHardwareAddress) {
    EXPECT_EQ(GetMACAdress("127.0.0.1"), QString());
}

// "caf\xE9" is not valid UTF-8, so it is read as Latin-1 and gives "café".
TEST(HostIdentityHostName, DecodesUtf8OrElseLatin1) {
    EXPECT_EQ(detail::decodeHostName("pc01"), "pc01");
    EXPECT_EQ(detail::decodeHostName("\xE3\x83\x9B\xE3\x82\xB9\xE3\x83\x88"),
              QString::fromUtf8("ホスト"));
    EXPECT_EQ(detail::decodeHostName("caf\xE9"), QString::fromUtf8("café"));
    EXPECT_EQ(detail::decodeHostName(""), QString());
}

// ---------------------------------------------------------------- choice of own address

TEST(HostIdentityOwnAddress, PrefersResolverOrderAndAvoidsLoopback) {
    const struct {
        const char* name;
        QStringList resolved, interfaces;
        QString expected;
    } cases[] = {
        {"resolver order kept", {"192.168.1.2", "10.0.0.5"}, {"10.0.0.5"}, "192.168.1.2"},
        {"resolver gives only loopback (Debian)", {"127.0.1.1"}, {"10.0.0.5"}, "10.0.0.5"},
        {"all of 127/8 is loopback", {"127.255.0.1"}, {"10.0.0.5"}, "10.0.0.5"},
        {"loopback first in resolver order skipped",
         {"127.0.1.1", "10.1.1.1"},
         {"10.0.0.5"},
         "10.1.1.1"},
        {"name does not resolve", {}, {"10.0.0.5", "172.16.0.1"}, "10.0.0.5"},
        {"loopback interfaces never chosen", {}, {"127.0.0.1", "172.16.0.1"}, "172.16.0.1"},
        {"no interface up: loopback from resolver", {"127.0.1.1"}, {}, "127.0.1.1"},
        {"nothing at all", {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::chooseIpAddress(c.resolved, c.interfaces), c.expected);
    }
}

// ---------------------------------------------------------------- this machine

struct LocalInterface {
    // Stripped of any ":alias" suffix, so it names a folder under /sys/class/net.
    std::string device;
    QString address;
};

// IPv4 addresses of this machine's interfaces that are up and not loopback.
std::vector<LocalInterface> upInterfaces() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return {};
    // Frees the list on every return path below.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    std::vector<LocalInterface> found;
    for (const ifaddrs* e = raw; e != nullptr; e = e->ifa_next) {
        // Skips entries with no address, non-IPv4 entries, interfaces that are down, and loopback.
        if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET ||
            (e->ifa_flags & IFF_UP) == 0 || (e->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr, text,
                  sizeof text);
        std::string device = e->ifa_name;
        // "eth0:1" becomes "eth0".
        found.push_back({device.substr(0, device.find(':')), QString::fromLatin1(text)});
    }
    return found;
}

// A file that cannot be opened gives empty text, which the callers treat as no data.
std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return std::move(text).str();
}

// "02:fc:00:00:00:01" as the system writes it: "02-FC-00-00-00-01".
QString asMacText(const std::string& colonHex) {
    // trimmed() drops the newline that ends the sysfs file.
    return QString::fromStdString(colonHex).trimmed().toUpper().replace(u':', u'-');
}

TEST(HostIdentityThisMachine, HostNameIsTheSystemHostName) {
    char buffer[256] = {};
    // One byte is held back so that the buffer stays NUL-terminated even if the name is truncated.
    ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
    const QString name = GetHostName();
    EXPECT_FALSE(name.isEmpty());
    // Accepts either the raw system name read as UTF-8 or Qt's view of it.
    EXPECT_TRUE(name == QString::fromUtf8(buffer) || name == QSysInfo::machineHostName())
        << name.toStdString();
}

TEST(HostIdentityThisMachine, OwnAddressIsNotLoopbackWhenAnInterfaceIsUp) {
    const auto interfaces = upInterfaces();
    if (interfaces.empty())
        GTEST_SKIP() << "no interface other than loopback is up";
    const QString ip = GetIpAdress();
    // Parsing must succeed, and the address must be neither 127.x nor 0.0.0.0.
    const auto parsed = detail::parseIpv4(ip);
    ASSERT_TRUE(parsed) << "not a dotted IPv4 text: " << ip.toStdString();
    EXPECT_FALSE(ip.startsWith("127.")) << ip.toStdString();
    EXPECT_NE(*parsed, 0u);
}

TEST(HostIdentityThisMachine, OwnMacAddressIsThatOfTheInterfaceCarryingTheOwnAddress) {
    const QString ip = GetIpAdress();
    const auto interfaces = upInterfaces();
    const auto carrier = std::find_if(interfaces.begin(), interfaces.end(),
                                      [&](const LocalInterface& i) { return i.address == ip; });
    // The chosen address can come from the resolver without being on any interface that is up; the
    // comparison then has nothing to check against.
    if (carrier == interfaces.end())
        GTEST_SKIP() << "own address " << ip.toStdString() << " is on no interface that is up";
    const QString expected = asMacText(readText("/sys/class/net/" + carrier->device + "/address"));
    if (expected.isEmpty() || expected.startsWith("00-00-00-00"))
        GTEST_SKIP() << carrier->device << " has no hardware address";

    const QString mac = GetMACAdress(ip);
    EXPECT_EQ(mac, expected);
    // 17 characters means six pairs joined by five dashes; addresses of other lengths are checked
    // only by the equality above.
    if (expected.size() == 17) {
        static const QRegularExpression form("^[0-9A-F]{2}(-[0-9A-F]{2}){5}$");
        EXPECT_TRUE(form.match(mac).hasMatch()) << mac.toStdString();
    }
}

TEST(HostIdentityThisMachine, NeighbourMacAddressComesFromTheArpTable) {
    const auto local = upInterfaces();
    const std::string table = readText("/proc/net/arp");
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, hw;
        // Field order follows the header: IP address, HW type, Flags, HW address.
        fields >> ip >> type >> flags >> hw;
        const bool isLocal = std::any_of(local.begin(), local.end(), [&](const LocalInterface& i) {
            return i.address == QString::fromStdString(ip);
        });
        // Flags are hex, and the 0x2 bit marks a complete entry. This machine's own addresses and
        // zero-prefixed addresses are skipped too.
        if ((std::stoul(flags, nullptr, 16) & 0x2) == 0 || isLocal ||
            asMacText(hw).startsWith("00-00-00-00"))
            continue;
        EXPECT_EQ(GetMACAdress(QString::fromStdString(ip)), asMacText(hw)) << ip;
        // Only the first usable entry is checked.
        return;
    }
    GTEST_SKIP() << "the ARP table holds no complete entry";
}

} // namespace
