#pragma once

#include "platform/rpc/Rpc.h"

#include <optional>
#include <string_view>

namespace qelm::rpc {

// Whether a call that changes data may run, from its request headers: a browser page of
// another site can send a simple POST without asking first, so such calls are refused when
// - "Sec-Fetch-Site" is "cross-site",
// - an "Origin" header names another origin than the one the request was sent to (its Host
//   header, over HTTPS when `tls`), "null" included,
// - the body's "Content-Type" is neither "application/json" nor "text/plain" with a charset
//   (as the clients send them; a form's types and a missing type are refused).
// Returns the reason of a refusal (a JSON error body), nullopt when the call may run.
std::optional<std::string_view> crossSiteRefusal(const RequestHeaders& headers, bool tls);

} // namespace qelm::rpc
