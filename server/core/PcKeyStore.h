#pragma once

#include "platform/datetime/DateTime.h"

#include <QList>
#include <QString>
#include <cstddef>
#include <optional>

namespace qelm {

// A PC that signs its calls with a key, as the operator sees it (never the key).
struct BoundPc {
    QString macAddr;
    QString hostName;
    DateTimeValue boundAt = 0;
    bool operator==(const BoundPc&) const = default;
};

// The keys PCs sign their calls with (header X-Qelm-Pc-Key): each PC (its MAC address, or
// its host name when it has none) is bound to the first key it shows, and from then on only
// calls with that key speak for it. Safe for any thread.
class PcKeyStore {
public:
    enum class Verdict {
        Matched,  // the PC's own key
        Bound,    // the PC had none and is bound to this one now
        Unsigned, // neither the PC nor the call has a key (a client that signs nothing)
        Unbound,  // the PC had none and the store is full: the call goes on unbound
        Refused   // another key, or none, for a PC that has one
    };

    virtual ~PcKeyStore() = default;

    // Whether a call naming the PC with `key` (nullopt: the call had none) may speak for it;
    // the first key a PC shows is bound to it here.
    virtual Verdict check(const QString& macAddr, const QString& hostName,
                          const std::optional<QString>& key, DateTimeValue now) = 0;
    // Lets the PC named by `pc` (a MAC address, with "-" or ":", any letter case; or the host
    // name of a PC without one) bind a new key. False when it has none.
    virtual bool forget(const QString& pc) = 0;
    // The PCs with a key, in the order they were bound.
    virtual QList<BoundPc> list() const = 0;
    // At most this many PCs are bound; a PC beyond them is not (Unbound: its calls go on).
    virtual void setMaxPcs(std::size_t maxPcs) = 0;
};

// Whether a verdict lets the call go on.
inline bool admits(PcKeyStore::Verdict verdict) {
    return verdict != PcKeyStore::Verdict::Refused;
}

} // namespace qelm
