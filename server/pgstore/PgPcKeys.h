#pragma once

#include "platform/datetime/DateTime.h"
#include "server/core/PcKeyStore.h"
#include "server/pgstore/PgSession.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <limits>
#include <optional>

namespace qelm {

// The keys PCs sign their calls with, shared by every server of the database: each PC (its
// MAC address, or its host name when it has none; DeliveryRoster::keyOf) is bound to the
// first key it shows on any server, and from then on only calls with that key speak for it.
// Only the key's SHA-256 is stored. When two servers bind different keys for one PC at once,
// the first to commit wins and the other call is refused.
//
// Thread-safe (PgSession). Calls throw StoreUnavailable while the database cannot be reached.
class PgPcKeys : public PcKeyStore {
public:
    explicit PgPcKeys(PgSession& session)
        : m_session(session) {}

    // At most this many PCs are bound.
    void setMaxPcs(std::size_t maxPcs) override {
        m_maxPcs = qint64(std::min<std::size_t>(maxPcs, std::numeric_limits<qint64>::max()));
    }

    // Whether a call naming the PC with `key` (nullopt: the call had none) may speak for it;
    // the first key a PC shows is bound to it here.
    Verdict check(const QString& macAddr, const QString& hostName,
                  const std::optional<QString>& key, DateTimeValue now) override;
    // Lets the PC named by `pc` (a MAC address with "-" or ":", any letter case; or the host
    // name of a PC without one) bind a new key. False when it has none.
    bool forget(const QString& pc) override;
    // The PCs with a key, in the order they were bound.
    QList<BoundPc> list() const override;

private:
    PgSession& m_session;
    qint64 m_maxPcs = std::numeric_limits<qint64>::max();
};

} // namespace qelm
