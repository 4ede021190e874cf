/*
 * Keeps PC key bindings in memory, as a hash by roster key plus the order they were bound, and
 * mirrors them in a file of TAB-joined lines. The constructor loads the file and rewrites it whole
 * when any line was skipped or replaced. check binds a new PC under m_mutex, then appends its line
 * under m_fileMutex alone. forget takes m_fileMutex, then m_mutex, and rewrites the file before it
 * drops the PC from memory.
 */
#include "server/core/PcKeyFile.h"

#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"
#include "server/core/DeliveryRoster.h"
#include "server/core/PostingCheck.h"
#include "server/core/ServerLogging.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <algorithm>

namespace qelm {
namespace {

enum Field { Mac, Host, BoundAt, Digest, FieldCount };

// Lowercase hex of the SHA-256 of the key's UTF-8 bytes: always 64 characters, the length the
// loader demands of a stored digest.
QString digestOf(const QString& key) {
    return QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

QString PcKeyFile::pathFor(const QString& rosterPath) {
    const QFileInfo info(rosterPath);
    // Only the text after the last dot is moved behind "_keys": "a.b.txt" gives "a.b_keys.txt",
    // and "pcs" without a suffix gives "pcs_keys".
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    // "qelm_pcs.txt" gives "qelm_pcs_keys.txt", in the same folder.
    return rosterPath.left(rosterPath.size() - suffix.size()) + QStringLiteral("_keys") + suffix;
}

PcKeyFile::PcKeyFile(QString path)
    : m_path(std::move(path)) {
    if (!text::exists(m_path))
        return;
    const QStringList lines = text::readLines(m_path);
    // Cleared by any skipped line, blank ones included, or any repeated PC; the file is then
    // rewritten from what was kept.
    bool tidy = true;
    for (const QString& line : lines) {
        const QStringList f = tabSplit(line, TabMode::Strict);
        const auto at = datetime::tryParse(f.value(BoundAt));
        // A line is dropped when it lacks exactly four fields, a readable date-time, or a
        // 64-character digest, or when it names neither a MAC address nor a host.
        if (f.size() != FieldCount || !at || f[Digest].size() != 64 ||
            (f[Mac].isEmpty() && f[Host].isEmpty())) {
            if (!line.isEmpty())
                qCWarning(lcDelivery) << "unreadable line skipped in" << m_path;
            tidy = false;
            continue;
        }
        const QString key = DeliveryRoster::keyOf(f[Mac], f[Host]);
        // The later line wins, and the PC moves to the position of that later line in the binding
        // order.
        if (m_keys.contains(key)) {
            tidy = false;
            m_order.erase(std::find(m_order.begin(), m_order.end(), key));
        }
        // Lowered so that a stored digest compares equal to digestOf's lowercase output.
        m_keys.insert(key, Entry{{f[Mac], f[Host], *at}, f[Digest].toLower()});
        m_order.push_back(key);
    }
    if (tidy)
        return;
    // A failed rewrite is only warned of, and the loaded bindings still hold in memory.
    try {
        rewrite(entries());
    } catch (const IoError& e) {
        qCWarning(lcDelivery) << "PC keys not tidied:" << e.message();
    }
}

void PcKeyFile::setMaxPcs(std::size_t maxPcs) {
    const std::lock_guard lock(m_mutex);
    m_maxPcs = maxPcs;
}

PcKeyStore::Verdict PcKeyFile::check(const QString& macAddr, const QString& hostName,
                                     const std::optional<QString>& key, DateTimeValue now) {
    const QString pc = DeliveryRoster::keyOf(macAddr, hostName);
    std::optional<QString> digest;
    // Hashed before the lock is taken, so the hashing runs outside it.
    if (key)
        digest = digestOf(*key);
    Entry bound;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_keys.constFind(pc);
        if (it != m_keys.constEnd()) {
            // Once a PC is bound, a call with no key or another key is refused.
            return digest && sameSecret(*digest, it->digest) ? Verdict::Matched : Verdict::Refused;
        }
        if (!digest)
            return Verdict::Unsigned;
        // A full store lets the new PC's call go on without binding it.
        if (std::size_t(m_keys.size()) >= m_maxPcs)
            return Verdict::Unbound;
        bound = Entry{{macAddr, hostName, now}, *digest};
        m_keys.insert(pc, bound);
        m_order.push_back(pc);
    }
    // Written after m_mutex is released, so other checks see the binding before its line is on
    // disk.
    append(bound);
    return Verdict::Bound;
}

bool PcKeyFile::forget(const QString& pc) {
    QString mac = pc.trimmed();
    mac.replace(u':', u'-');
    const std::lock_guard file(m_fileMutex);
    // Held while the file is rewritten (rare, by the operator): no call binds meanwhile.
    const std::lock_guard lock(m_mutex);
    QString gone;
    for (const QString& key :
         {DeliveryRoster::keyOf(mac, QString()), DeliveryRoster::keyOf(QString(), pc.trimmed())}) {
        if (m_keys.contains(key)) {
            gone = key;
            break;
        }
    }
    if (gone.isEmpty())
        return false;
    // The rewrite comes before memory changes: if it throws IoError, the PC stays bound in memory
    // and in the file.
    std::vector<Entry> kept;
    for (const QString& key : m_order)
        if (key != gone)
            kept.push_back(m_keys.value(key));
    rewrite(kept);
    m_keys.remove(gone);
    m_order.erase(std::find(m_order.begin(), m_order.end(), gone));
    return true;
}

QList<BoundPc> PcKeyFile::list() const {
    const std::lock_guard lock(m_mutex);
    QList<BoundPc> out;
    out.reserve(qsizetype(m_order.size()));
    for (const QString& key : m_order)
        out.append(m_keys.value(key).pc);
    return out;
}

QString PcKeyFile::lineOf(const Entry& entry) {
    return tabJoin(
        {entry.pc.macAddr, entry.pc.hostName, datetime::format(entry.pc.boundAt), entry.digest},
        TabMode::Strict);
}

std::vector<PcKeyFile::Entry> PcKeyFile::entries() const {
    const std::lock_guard lock(m_mutex);
    std::vector<Entry> out;
    out.reserve(m_order.size());
    for (const QString& key : m_order)
        out.push_back(m_keys.value(key));
    return out;
}

void PcKeyFile::rewrite(const std::vector<Entry>& entries) const {
    QByteArray bytes;
    for (const Entry& entry : entries)
        bytes += text::encodeCp932(lineOf(entry) + QStringLiteral("\r\n"));
    text::writeBytesAtomically(m_path, bytes, text::FileAccess::Private);
}

void PcKeyFile::append(const Entry& entry) {
    const std::lock_guard file(m_fileMutex);
    try {
        // Created empty with owner-only access first, so the line is appended to a file with that
        // access.
        if (!text::exists(m_path))
            text::writeBytesAtomically(m_path, QByteArray(), text::FileAccess::Private);
        // Not synced: a binding lost to a power cut is made again by the PC's next call.
        text::appendLine(m_path, lineOf(entry), text::AppendTo::Cp932Only, text::Sync::Buffered);
    } catch (const IoError& e) {
        // The binding holds in memory until the server ends.
        qCWarning(lcDelivery) << "PC key not written:" << e.message();
    }
}

} // namespace qelm
