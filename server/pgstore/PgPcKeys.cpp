/*
 * Binds PCs to the SHA-256 digests of their keys in qelm_pc_keys through the session shared with
 * the other stores. check reads the binding first and only opens a transaction under
 * pgschema::kPcKeysLock to bind a first key, within the bound m_maxPcs that setMaxPcs sets. forget
 * deletes a binding so the PC can bind again, and list reads the bindings in the order of their
 * position column.
 */
#include "server/pgstore/PgPcKeys.h"

#include "server/core/DeliveryRoster.h"
#include "server/core/PostingCheck.h"
#include "server/pgstore/PgRecordColumns.h"
#include "server/pgstore/PgSchema.h"

#include <QCryptographicHash>

namespace qelm {
namespace {

// Lowercase hex of the SHA-256 of the key's UTF-8 bytes, which is the form compared and stored
// below.
QString digestOf(const QString& key) {
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

PgPcKeys::Verdict PgPcKeys::check(const QString& macAddr, const QString& hostName,
                                  const std::optional<QString>& key, DateTimeValue now) {
    const QByteArray pc = DeliveryRoster::keyOf(macAddr, hostName).toUtf8();
    const std::optional<QString> digest = key ? std::optional(digestOf(*key)) : std::nullopt;
    return m_session.run([&](pg::PgConnection& connection) {
        // Matched needs both a key on the call and its digest equal to the bound one; a bound PC
        // calling without a key is refused.
        const auto boundVerdict = [&](const pg::PgResult& bound) {
            return digest && sameSecret(*digest, bound.text(0, 0)) ? Verdict::Matched
                                                                   : Verdict::Refused;
        };
        const char* const select = "SELECT digest FROM qelm_pc_keys WHERE pc_key = $1";
        const pg::PgResult bound = connection.exec(select, {pc});
        if (bound.rows() > 0)
            return boundVerdict(bound);
        // An unbound PC calling without a key writes nothing.
        if (!digest)
            return Verdict::Unsigned;
        // Binding is rare (a PC's first signed call): under a lock, so that the bound holds
        // across servers.
        pg::PgTransaction transaction(connection);
        connection.exec("SELECT pg_advisory_xact_lock($1::bigint)",
                        {QByteArray::number(pgschema::kPcKeysLock)});
        // The lock makes the count check hold across servers. Example: with m_maxPcs 2 and two PCs
        // bound, 2 < 2 fails and no row is inserted. ON CONFLICT covers a server that bound this
        // PC after the read above.
        const pg::PgResult inserted = connection.exec(
            "INSERT INTO qelm_pc_keys (pc_key, mac_addr, host_name, bound_at, digest)"
            " SELECT $1, $2, $3, $4::float8, $5"
            " WHERE (SELECT count(*) FROM qelm_pc_keys) < $6::bigint"
            " ON CONFLICT (pc_key) DO NOTHING",
            {pc, macAddr.toUtf8(), hostName.toUtf8(), dayCountText(now), digest->toLatin1(),
             QByteArray::number(m_maxPcs)});
        transaction.commit();
        if (inserted.affected() > 0)
            return Verdict::Bound;
        // Another server bound this PC meanwhile, or the bound is reached.
        const pg::PgResult other = connection.exec(select, {pc});
        // No row after a failed insert means the bound was reached, not a competing binding.
        return other.rows() > 0 ? boundVerdict(other) : Verdict::Unbound;
    });
}

// Tries the MAC form first and the host-name form second; for a host name such as "host-a" the MAC
// key matches no row, so coalesce falls back to the host key.
bool PgPcKeys::forget(const QString& pc) {
    QString mac = pc.trimmed();
    mac.replace(u':', u'-');
    const QByteArray byMac = DeliveryRoster::keyOf(mac, QString()).toUtf8();
    const QByteArray byHost = DeliveryRoster::keyOf(QString(), pc.trimmed()).toUtf8();
    return m_session.run([&](pg::PgConnection& connection) {
        // The PC of that MAC address when there is one, else the PC of that host name.
        return connection
                   .exec("DELETE FROM qelm_pc_keys WHERE pc_key = coalesce("
                         "(SELECT pc_key FROM qelm_pc_keys WHERE pc_key = $1), $2)",
                         {byMac, byHost})
                   .affected() > 0;
    });
}

QList<BoundPc> PgPcKeys::list() const {
    return m_session.run([](pg::PgConnection& connection) {
        const pg::PgResult rows = connection.exec(
            "SELECT mac_addr, host_name, bound_at FROM qelm_pc_keys ORDER BY position");
        QList<BoundPc> pcs;
        pcs.reserve(rows.rows());
        for (int row = 0; row < rows.rows(); ++row)
            pcs.append({rows.text(row, 0), rows.text(row, 1), rows.text(row, 2).toDouble()});
        return pcs;
    });
}

} // namespace qelm
