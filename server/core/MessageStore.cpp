#include "server/core/MessageStore.h"

#include "common/MessageRequest.h"
#include "common/NameValueList.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"
#include "server/core/ServerLogging.h"

#include <QFile>
#include <limits>

namespace qelm {

MessageStore::MessageStore(const Clock& clock)
    : m_clock(clock) {
}

MessageStore::Mark MessageStore::mark(const QString& path) const {
    return {m_index.lastSequence(), m_loaded && m_path == path};
}

QStringList MessageStore::cameSince(const Mark& before, const QString& path) const {
    // A file read for the first time (or anew after another one) brings no news: its records
    // were there before.
    if (!before.held || m_path != path || m_index.lastSequence() == before.seq)
        return {};
    return m_index.arrivedAfter(before.seq);
}

void MessageStore::announceArrivals(quint64 before, quint64 after, const QStringList& came) const {
    if (after != before && m_onArrival)
        m_onArrival(came);
}

template <typename Read> auto MessageStore::read(const QString& path, Read read) {
    {
        const std::shared_lock lock(m_mutex);
        if (isCurrent(path))
            return read(std::as_const(m_index));
    }
    std::unique_lock lock(m_mutex);
    const Mark before = mark(path);
    sync(path);
    auto result = read(std::as_const(m_index));
    const quint64 after = m_index.lastSequence();
    const QStringList came = cameSince(before, path);
    lock.unlock();
    announceArrivals(before.seq, after, came);
    return result;
}

bool MessageStore::isCurrent(const QString& path) const {
    if (!m_loaded || !m_settled || m_path != path)
        return false;
    if (!m_watched.load(std::memory_order_relaxed))
        return FileIdentity::of(m_encodedPath) == m_identity;
    // The instant is read before looking, so that a look tagged with it saw every change made
    // before the instant began.
    const DateTimeValue instant = m_clock.nowValue();
    // A notice is taken by the one call that looks after it.
    const bool noticed = m_noticed.load(std::memory_order_relaxed) && m_noticed.exchange(false);
    if (!noticed && m_lookedAt.load(std::memory_order_relaxed) == instant)
        return true;
    if (FileIdentity::of(m_encodedPath) != m_identity)
        return false;
    m_lookedAt.store(instant, std::memory_order_relaxed);
    return true;
}

bool MessageStore::isAt(const QString& path, const FileIdentity& identity) const {
    return m_loaded && m_path == path && m_identity == identity;
}

void MessageStore::setPath(const QString& path) {
    if (path == m_path && !m_encodedPath.isEmpty())
        return;
    m_path = path;
    m_encodedPath = QFile::encodeName(path);
    m_orderPath = ArrivalOrder::pathFor(path);
    m_epoch.clear();
}

void MessageStore::loadOrder() {
    if (std::optional<ArrivalOrder> order = ArrivalOrder::read(m_orderPath)) {
        m_epoch = order->epoch;
        m_index.restoreOrder(*order);
    } else {
        m_epoch = ArrivalOrder::newEpoch();
        qCInfo(lcStore) << "new epoch" << m_epoch << "for" << m_path;
    }
    m_orderStale = true;
}

void MessageStore::saveOrder(qsizetype first) {
    try {
        if (m_orderStale || first == 0) {
            ArrivalOrder{m_epoch, m_index.lastSequence(), m_index.orderEntries()}.write(
                m_orderPath);
            m_orderStale = false;
        } else {
            ArrivalOrder::append(m_orderPath, m_index.orderEntries(first));
        }
    } catch (const std::exception& e) {
        qCWarning(lcStore) << "arrival numbers not kept in" << m_orderPath << ":" << reasonOf(e)
                           << "; written whole at the next change";
        m_orderStale = true;
    }
}

void MessageStore::forget() {
    m_loaded = false;
    m_settled = false;
    m_lookedAt.store(std::numeric_limits<DateTimeValue>::quiet_NaN(), std::memory_order_relaxed);
}

void MessageStore::sync(const QString& path) {
    // Read before looking at the file: whatever changes after it shows in the identity.
    const qint64 stampClock = fileStampClockNs();
    const std::optional<FileIdentity> now = FileIdentity::of(path);
    if (!now) {
        text::ensureExists(path);
    } else if (isAt(path, *now) && m_settled) {
        return;
    }
    // Also when the identity is unchanged but unsettled: the file may have changed again
    // within the clock tick of its last change, keeping its identity.
    FileSnapshot snapshot = readSnapshot(path);
    if (!extendsIndex(path, snapshot)) {
        install(path, std::move(snapshot), stampClock);
        return;
    }
    // The file holds what the index holds and maybe lines after it (appended by another
    // writer, or a post of ours seen before its writer entered it): only those are read.
    if (snapshot.bytes.size() > m_index.bytes().size()) {
        const qsizetype known = m_index.size();
        m_index.append(snapshot.bytes.sliced(m_index.bytes().size()));
        if (m_index.size() > known)
            saveOrder(known);
    }
    m_identity = snapshot.identity;
    m_settled = m_identity.settledBy(stampClock);
}

bool MessageStore::extendsIndex(const QString& path, const FileSnapshot& snapshot) const {
    const QByteArray& held = m_index.bytes();
    return m_loaded && m_path == path && snapshot.stable &&
           snapshot.identity.device == m_identity.device &&
           snapshot.identity.inode == m_identity.inode && snapshot.bytes.startsWith(held) &&
           (snapshot.bytes.size() == held.size() || held.isEmpty() || held.endsWith('\n')) &&
           text::encodingOf(snapshot.bytes) == text::Encoding::Cp932;
}

void MessageStore::install(const QString& path, FileSnapshot snapshot, qint64 stampClockNs) {
    qCDebug(lcStore) << "reading" << path << snapshot.bytes.size() << "bytes";
    forget();
    m_index.assign(std::move(snapshot.bytes));
    setPath(path);
    if (m_epoch.isEmpty())
        loadOrder();
    m_identity = snapshot.identity;
    m_loaded = true;
    m_settled = snapshot.stable && m_identity.settledBy(stampClockNs);
    saveOrder();
}

void MessageStore::append(const QString& path, const QStringList& MSG) {
    const QString dateTime = nameValue(MSG, message_request::kKeys[0]);
    if (!datetime::tryParse(dateTime))
        throw ConversionError(
            QStringLiteral("dateTime '%1' is not a valid date and time; message not stored")
                .arg(dateTime));
    for (const QLatin1StringView key : message_request::kKeys) {
        if (key == message_request::kMessageText)
            continue;
        const QString value = nameValue(MSG, key);
        if (value.contains(u'\r') || value.contains(u'\n'))
            throw ConversionError(
                QStringLiteral("%1 holds a line break; message not stored").arg(key));
    }
    const QString line = message_request::recordLine(MSG);

    const std::lock_guard writer(m_writeMutex);
    // When the index stands for the file right before the append, it can follow the append
    // without reading the file. It may stand for it without holding its content (a change
    // within one clock tick): then it is not settled, and the next call compares the
    // content, the appended line included, before anyone relies on it.
    const std::optional<FileIdentity> before = FileIdentity::of(path);
    bool follows = false;
    {
        const std::shared_lock lock(m_mutex);
        follows = before && isAt(path, *before);
    }
    // On disk before the caller hears of it; nothing of it stays when it fails.
    const QByteArray bytes = text::appendLine(path, line, text::AppendTo::Cp932Only);

    std::unique_lock lock(m_mutex);
    const Mark marked = mark(path);
    const std::optional<FileIdentity> after = FileIdentity::of(path);
    if (follows && after && isAt(path, *before) && after->device == before->device &&
        after->inode == before->inode && after->size == before->size + bytes.size()) {
        const qsizetype known = m_index.size();
        m_index.append(bytes);
        saveOrder(known);
        m_identity = *after;
        // Stamped in the current tick: the next call compares the content once.
        m_settled = false;
    } else {
        // Bring the index in step now rather than at the next call, so that waiting callers
        // hear of the record at once.
        sync(path);
    }
    const quint64 seqAfter = m_index.lastSequence();
    const QStringList came = cameSince(marked, path);
    lock.unlock();
    announceArrivals(marked.seq, seqAfter, came);
}

WaitSelection MessageStore::arrivals(const QString& path, const std::optional<WaitCursor>& cursor,
                                     DateTimeValue since, DateTimeValue now,
                                     const QString& groupName, bool* byCursor) {
    return read(path, [&](const RecordIndex& index) {
        const quint64 last = index.lastSequence();
        WaitSelection out{{}, WaitCursor{m_epoch, last, now}};
        out.held =
            WaitCursor{m_epoch, last,
                       index.lastUpTo(now).value_or(std::numeric_limits<DateTimeValue>::lowest())};
        const bool honoured = cursor && honours(*cursor);
        if (byCursor)
            *byCursor = honoured;
        if (honoured)
            out.records = index.selectArrived(cursor->seq, cursor->time, now, groupName);
        else
            out.records = index.select(since, now, groupName);
        return out;
    });
}

bool MessageStore::knows(const QString& path, const WaitCursor& cursor) {
    // Read first: after a start the epoch is known once the file is.
    return read(path, [&](const RecordIndex&) { return honours(cursor); });
}

bool MessageStore::holdsCurrent(const QString& path) const {
    const std::shared_lock lock(m_mutex);
    if (!m_loaded || m_path != path)
        return false;
    const std::optional<FileIdentity> now = FileIdentity::of(m_encodedPath);
    return now && *now == m_identity;
}

bool MessageStore::honours(const WaitCursor& cursor) const {
    return !m_epoch.isEmpty() && cursor.run == m_epoch && cursor.seq <= m_index.lastSequence();
}

std::optional<QString> MessageStore::find(const QString& path, DateTimeValue dateTime,
                                          qint32 randam) {
    return read(path, [&](const RecordIndex& index) -> std::optional<QString> {
        if (const auto position = index.find(dateTime, randam))
            return index.lineAt(*position);
        return std::nullopt;
    });
}

std::optional<DateTimeValue> MessageStore::nextDue(const QString& path, DateTimeValue now) {
    return read(path, [now](const RecordIndex& index) { return index.firstAfter(now); });
}

QStringList MessageStore::records(const QString& path, bool reduce) {
    if (!reduce)
        return read(path, [](const RecordIndex& index) { return index.lines(); });
    const DateTimeValue now = m_clock.nowValue();
    return read(path, [now](const RecordIndex& index) { return index.notAfter(now); });
}

QStringList MessageStore::select(const QString& path, DateTimeValue since, DateTimeValue now,
                                 const QString& groupName) {
    return read(path,
                [&](const RecordIndex& index) { return index.select(since, now, groupName); });
}

bool MessageStore::remove(const QString& path, DateTimeValue dateTime, qint32 randam) {
    std::optional<qsizetype> position;
    rewrite(path, [&](const RecordIndex& index) {
        position = index.find(dateTime, randam);
        return index.bytesWithout(position);
    });
    return position.has_value();
}

QByteArray MessageStore::content(const QString& path) {
    return read(path, [](const RecordIndex& index) { return index.bytes(); });
}

void MessageStore::rewrite(const QString& path,
                           const std::function<QByteArray(const RecordIndex&)>& change) {
    const std::lock_guard writer(m_writeMutex);
    QByteArray bytes;
    FileIdentity before;
    for (int attempt = 1;; ++attempt) {
        {
            std::unique_lock lock(m_mutex);
            const Mark marked = mark(path);
            sync(path);
            const quint64 seqAfter = m_index.lastSequence();
            const QStringList came = cameSince(marked, path);
            lock.unlock();
            announceArrivals(marked.seq, seqAfter, came);
        }
        // The new content is made while readers go on: no other writer can change the index.
        {
            const std::shared_lock lock(m_mutex);
            bytes = change(m_index);
            before = m_identity;
            if (bytes == m_index.bytes())
                return;
        }
        // Another program's change since the index was brought in step would be lost by
        // the rewrite: start again from the file as it is now.
        constexpr int kAttempts = 3;
        if (attempt == kAttempts || FileIdentity::of(path) == before)
            break;
    }
    // Readers go on with the old content until the new file is in place.
    text::writeBytesAtomically(path, bytes);

    // Parsed before the readers are held off, from a copy of the index so that the records
    // kept keep their arrival numbers.
    RecordIndex index;
    {
        const std::shared_lock lock(m_mutex);
        index = m_index;
    }
    const quint64 seqBefore = index.lastSequence();
    index.assign(std::move(bytes));
    const std::optional<FileIdentity> after = FileIdentity::of(path);
    std::unique_lock lock(m_mutex);
    if (!after || !isAt(path, before)) {
        forget();
        return;
    }
    m_index = std::move(index);
    m_identity = *after;
    m_settled = false;
    saveOrder();
    const quint64 seqAfter = m_index.lastSequence();
    const QStringList came =
        seqAfter == seqBefore ? QStringList() : m_index.arrivedAfter(seqBefore);
    lock.unlock();
    announceArrivals(seqBefore, seqAfter, came);
}

} // namespace qelm
