#pragma once

#include <QString>
#include <string>

namespace qelm {

// Request headers beyond the wire's calls, which our clients send and the server reads:
// the send token, the PC the caller says it is and the key it signs its calls with. Values travel
// percent-encoded UTF-8, so that any name fits in a header line.
namespace callerHeader {
inline constexpr char kToken[] = "X-Qelm-Token";
inline constexpr char kPcName[] = "X-Qelm-Pc";
inline constexpr char kMacAddr[] = "X-Qelm-Mac";
inline constexpr char kPcKey[] = "X-Qelm-Pc-Key";

std::string encode(const QString& value);
QString decode(const std::string& value);
} // namespace callerHeader

// The host name the web page's calls carry, with no MAC address. The page is no PC: no key
// binds to that name, so no host can lock the page's posts out by signing as it first.
inline constexpr char kWebPagePcName[] = "web";

} // namespace qelm
