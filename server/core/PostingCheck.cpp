/*
 * Decides whether a call that changes the data may go ahead. The send token is checked first,
 * compared through sameSecret, and then the PC-name and MAC allow-lists are checked through
 * accessCheckCode for each PC the call names. A refusal comes back as readable text naming the
 * header or PC at fault, and nullopt admits the call.
 */
#include "server/core/PostingCheck.h"

#include "server/core/AccessCheck.h"

namespace qelm {

bool sameSecret(const QString& given, const QString& expected) {
    const QByteArray a = given.toUtf8();
    const QByteArray b = expected.toUtf8();
    // Every byte of the expected value is looked at, whatever was given.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (qsizetype i = 0; i < b.size(); ++i) {
        // Past the end of `given`, the complement of the expected byte stands in, so the XOR is
        // 0xFF. With "ab" against "abc", i = 2 gives ~'c' ^ 'c' = 0xFF.
        const char other = i < a.size() ? a[i] : char(~b[i]);
        difference |= static_cast<unsigned char>(other ^ b[i]);
    }
    return difference == 0;
}

std::optional<QString> postingRefusal(const ServerSettings& s, const PostingClaim& claim) {
    // An empty sc_sendToken turns the token check off, and acknowledgements (needsToken false)
    // skip it whatever the setting.
    if (claim.needsToken && !s.sc_sendToken.isEmpty()) {
        if (!claim.token)
            return QStringLiteral("this server needs its send token for posting and deleting "
                                  "(header X-Qelm-Token)");
        if (!sameSecret(*claim.token, s.sc_sendToken))
            return QStringLiteral("the send token (header X-Qelm-Token) is not this server's");
    }
    const bool nameCheck = s.sc_pcNameCheck != 0;
    const bool macCheck = s.sc_macAddrCheck != 0;
    // With both checks off, the allow-lists are never read and no PC needs to be named.
    if (!nameCheck && !macCheck)
        return std::nullopt;
    if (claim.pcs.isEmpty())
        return QStringLiteral("the access check is on: a call that posts, deletes or "
                              "acknowledges must name its PC (headers X-Qelm-Pc and X-Qelm-Mac)");
    for (const PcClaim& pc : claim.pcs) {
        const qint32 code = accessCheckCode(pc.pcName, pc.macAddr, nameCheck, s.sc_pcCheckFileName,
                                            macCheck, s.sc_macAddrCheckFileName);
        // Any code above the sum of the two "off" values refuses, and the first refused PC ends
        // the loop.
        if (code > access::NameCheckOff + access::MacCheckOff)
            return QStringLiteral("the access check refuses the PC \"%1\" (%2): code %3")
                .arg(pc.pcName, pc.macAddr)
                .arg(code);
    }
    return std::nullopt;
}

} // namespace qelm
