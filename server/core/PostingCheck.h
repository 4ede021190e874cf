#pragma once

#include "server/core/ServerSettings.h"

#include <QList>
#include <QString>
#include <optional>

namespace qelm {

// A PC as a call names it. Only a claim: any caller can write any name.
struct PcClaim {
    QString pcName;
    QString macAddr;
};

// What a call that changes the data (a post, a deletion, an acknowledgement) says about
// where it comes from.
struct PostingClaim {
    // Posting and deleting need the send token when one is set; acknowledging does not.
    bool needsToken = true;
    // The X-Qelm-Token header; nullopt when absent.
    std::optional<QString> token;
    // Every PC the call names (its headers, its own parameters); each must pass.
    QList<PcClaim> pcs;
    // The X-Qelm-Pc-Key header; nullopt when absent.
    std::optional<QString> pcKey;
};

// Why the settings refuse the call, or nullopt when they admit it: a send token that is set
// and not matched; with the PC-name or MAC check on, a call that names no PC or names one
// the access check refuses. Reads the allow-lists (creating missing ones empty) only when a
// check is on.
std::optional<QString> postingRefusal(const ServerSettings& settings, const PostingClaim& claim);

// Equal texts, in a time that depends on their lengths only, not on where they differ.
bool sameSecret(const QString& given, const QString& expected);

} // namespace qelm
