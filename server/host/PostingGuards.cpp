/*
 * Builds the guard functions that the RPC service runs before the data-changing methods and the
 * polls. Each guard collects a PostingClaim from the caller's headers: the decoded token, the PC
 * key, and a PC from the PC-name and MAC headers. For some methods it adds a PC read from the
 * call's own parameters. It then hands the claim to TServerClass to decide, and a returned text
 * becomes a 403 refusal. The guards capture the server by reference, so they must not outlive it.
 */
#include "server/host/PostingGuards.h"

#include "common/CallerHeaders.h"
#include "common/NameValueList.h"
#include "server/core/RequestLimits.h"
#include "server/core/ServerClass.h"

namespace qelm {
namespace {

// A missing header gives nullopt rather than an empty string, so an absent header can be told from
// an empty one.
std::optional<QString> headerValue(const rpc::RequestHeaders& headers, const char* name) {
    const std::optional<std::string> value = headers.value(name);
    return value ? std::optional<QString>(callerHeader::decode(*value)) : std::nullopt;
}

// The token, and the PC the headers name when they name one.
PostingClaim headerClaim(const rpc::RequestHeaders& headers, bool needsToken) {
    PostingClaim claim;
    claim.needsToken = needsToken;
    claim.token = headerValue(headers, callerHeader::kToken);
    claim.pcKey = headerValue(headers, callerHeader::kPcKey);
    const std::optional<QString> pc = headerValue(headers, callerHeader::kPcName);
    const std::optional<QString> mac = headerValue(headers, callerHeader::kMacAddr);
    // A PC is added when either header is present, with the missing part left as an empty string.
    // With neither header, pcs stays empty and only the parameters' PC, if any, is claimed.
    if (pc || mac)
        claim.pcs.append({pc.value_or(QString()), mac.value_or(QString())});
    return claim;
}

// ParameterPc maps the call's parameters to the PC they name, or to nullopt. The headers' PC comes
// first in pcs and the parameters' PC after it.
template <typename ParameterPc>
PostingGuards::Guard guard(TServerClass& server, QString method, bool needsToken,
                           ParameterPc parameterPc) {
    return [&server, method = std::move(method), needsToken,
            parameterPc](const rpc::RequestHeaders& headers,
                         const rpc::Params& params) -> std::optional<rpc::Refusal> {
        PostingClaim claim = headerClaim(headers, needsToken);
        if (const std::optional<PcClaim> named = parameterPc(params))
            claim.pcs.append(*named);
        // The core's text, when present, becomes the body of the 403 refusal; nullopt lets the
        // call through.
        if (std::optional<QString> refusal = server.checkPosting(method, claim))
            return rpc::Refusal{403, std::move(*refusal)};
        return std::nullopt;
    };
}

// A poll enters its PC into the roster: with PC keys on, only with the PC's key.
PostingGuards::Guard pollGuard(TServerClass& server, QString method) {
    return [&server,
            method = std::move(method)](const rpc::RequestHeaders& headers,
                                        const rpc::Params& params) -> std::optional<rpc::Refusal> {
        // With PC keys off, a poll is never refused here, whatever the token or access settings.
        if (!server.pcKeysOn())
            return std::nullopt;
        // needsToken is false: a poll is asked only for its PC's key, never for the send token.
        PostingClaim claim = headerClaim(headers, false);
        // Parameters macAddr (2) and hostName (4) of checkMessage and waitMessage.
        claim.pcs.append({std::get<QString>(params[4]), std::get<QString>(params[2])});
        if (std::optional<QString> refusal = server.checkPcKeys(method, claim.pcs, claim.pcKey))
            return rpc::Refusal{403, std::move(*refusal)};
        return std::nullopt;
    };
}

} // namespace

PostingGuards::Guard PostingGuards::checkMessage() const {
    return pollGuard(m_server, QStringLiteral("checkMessage"));
}

PostingGuards::Guard PostingGuards::waitMessage() const {
    return pollGuard(m_server, QStringLiteral("waitMessage"));
}

PostingGuards::Guard PostingGuards::registMessage() const {
    return guard(m_server, QStringLiteral("registMessage"), true,
                 [](const rpc::Params& p) -> std::optional<PcClaim> {
                     // The PC is taken from the posted request text itself, so a post names its PC
                     // even when no PC headers are sent.
                     const QStringList request = splitLines(std::get<QString>(p[0]));
                     return PcClaim{nameValue(request, QStringLiteral("pcName")),
                                    nameValue(request, QStringLiteral("macAddr"))};
                 });
}

PostingGuards::Guard PostingGuards::deleteMessage() const {
    // deleteMessage's parameters name no PC, so only a PC from the headers is claimed.
    return guard(m_server, QStringLiteral("deleteMessage"), true,
                 [](const rpc::Params&) -> std::optional<PcClaim> { return std::nullopt; });
}

PostingGuards::Guard PostingGuards::ackMessage() const {
    Guard posting = guard(m_server, QStringLiteral("ackMessage"), false,
                          [](const rpc::Params& p) -> std::optional<PcClaim> {
                              // hostName (3) comes first, then macAddr (2), matching PcClaim's
                              // name-then-MAC order.
                              return PcClaim{std::get<QString>(p[3]), std::get<QString>(p[2])};
                          });
    // Only a PC of the roster acknowledges: acknowledgements of made-up PCs keep nothing.
    return [&server = m_server, posting = std::move(posting)](
               const rpc::RequestHeaders& headers,
               const rpc::Params& params) -> std::optional<rpc::Refusal> {
        // The common check runs first, so a token or PC-key refusal is returned before any roster
        // lookup.
        if (auto refusal = posting(headers, params))
            return refusal;
        const QString& macAddr = std::get<QString>(params[2]);
        const QString& hostName = std::get<QString>(params[3]);
        // A text over its bound is refused as such (400), before the roster is asked.
        limits::checkTexts({{"macAddr", macAddr},
                            {"hostName", hostName},
                            {"sender", std::get<QString>(params[4])}});
        // Unlike the checks above, this refusal does not depend on the settings. The roster is
        // asked with the MAC first, then the host name.
        if (!server.knowsPc(macAddr, hostName))
            return rpc::Refusal{403, QStringLiteral("ackMessage refused: this PC is not in the "
                                                    "roster of known PCs (it has not polled)")};
        return std::nullopt;
    };
}

} // namespace qelm
