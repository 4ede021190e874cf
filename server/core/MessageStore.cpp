#include "server/core/MessageStore.h"

#include "common/NameValueList.h"
#include "common/RecordCodec.h"
#include "platform/errors/Errors.h"
#include "platform/text/TextFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <array>

namespace qelm {
namespace {

constexpr qsizetype kMaxMessageLength = 4000;

// Request keys of fields 1 to 11, in field order.
const std::array<QString, 11> kRequestKeys = {
    QStringLiteral("dateTime"),  QStringLiteral("dataType"),  QStringLiteral("messageText"),
    QStringLiteral("groupName"), QStringLiteral("keyword"),   QStringLiteral("level"),
    QStringLiteral("randam"),    QStringLiteral("pcName"),    QStringLiteral("macAddr"),
    QStringLiteral("ipAddr"),    QStringLiteral("senderName")};

// Every line followed by CR LF, in CP932: the data file as the store writes it whole.
QByteArray fileBytes(const QStringList& lines) {
    QString text;
    qsizetype length = 0;
    for (const QString& line : lines)
        length += line.size() + 2;
    text.reserve(length);
    for (const QString& line : lines) {
        text += line;
        text += u"\r\n";
    }
    return text::encodeCp932(text);
}

QString newRun() {
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

} // namespace

MessageStore::MessageStore(const Clock& clock)
    : m_clock(clock)
    , m_run(newRun()) {
}

void MessageStore::announceArrivals(quint64 before, quint64 after) const {
    if (after != before && m_onArrival)
        m_onArrival();
}

QString MessageStore::buildRecord(const QStringList& MSG) {
    QStringList fields{kRecordMarker};
    for (const QString& key : kRequestKeys) {
        QString value = nameValue(MSG, key);
        if (key == kRequestKeys[field::MessageText - 1])
            value = MemoToText(value.left(kMaxMessageLength));
        fields.append(value);
    }
    return tabJoin(fields, TabMode::Loose);
}

template <typename Read> auto MessageStore::read(const QString& path, Read read) {
    {
        const std::shared_lock lock(m_mutex);
        if (isCurrent(path))
            return read(std::as_const(m_index));
    }
    std::unique_lock lock(m_mutex);
    const quint64 before = m_index.lastSequence();
    sync(path);
    auto result = read(std::as_const(m_index));
    const quint64 after = m_index.lastSequence();
    lock.unlock();
    announceArrivals(before, after);
    return result;
}

bool MessageStore::isCurrent(const QString& path) const {
    if (!m_loaded || !m_settled || m_path != path)
        return false;
    const std::optional<FileIdentity> now = FileIdentity::of(m_encodedPath);
    return now && *now == m_identity;
}

bool MessageStore::isAt(const QString& path, const FileIdentity& identity) const {
    return m_loaded && m_path == path && m_identity == identity;
}

void MessageStore::setPath(const QString& path) {
    if (path == m_path && !m_encodedPath.isEmpty())
        return;
    if (!m_encodedPath.isEmpty())
        m_run = newRun();
    m_path = path;
    m_encodedPath = QFile::encodeName(path);
}

void MessageStore::forget() {
    m_loaded = false;
    m_settled = false;
}

void MessageStore::sync(const QString& path) {
    // Read before looking at the file: whatever changes after it shows in the identity.
    const qint64 stampClock = fileStampClockNs();
    const std::optional<FileIdentity> now = FileIdentity::of(path);
    if (!now) {
        text::ensureExists(path);
    } else if (isAt(path, *now)) {
        if (m_settled)
            return;
        // The file may have changed again within the clock tick of its last change, keeping
        // its identity: compare the content once.
        FileSnapshot snapshot = readSnapshot(path);
        if (snapshot.stable && snapshot.identity == m_identity &&
            snapshot.bytes == m_index.bytes()) {
            m_settled = m_identity.settledBy(stampClock);
            return;
        }
        install(path, std::move(snapshot), stampClock);
        return;
    }
    install(path, readSnapshot(path), stampClock);
}

void MessageStore::install(const QString& path, FileSnapshot snapshot, qint64 stampClockNs) {
    forget();
    m_index.assign(std::move(snapshot.bytes));
    setPath(path);
    m_identity = snapshot.identity;
    m_loaded = true;
    m_settled = snapshot.stable && m_identity.settledBy(stampClockNs);
}

void MessageStore::append(const QString& path, const QStringList& MSG) {
    const QString dateTime = nameValue(MSG, kRequestKeys[0]);
    if (!datetime::tryParse(dateTime))
        throw ConversionError(
            QStringLiteral("dateTime '%1' is not a valid date and time; message not stored")
                .arg(dateTime));
    for (const QString& key : kRequestKeys) {
        if (key == kRequestKeys[field::MessageText - 1])
            continue;
        const QString value = nameValue(MSG, key);
        if (value.contains(u'\r') || value.contains(u'\n'))
            throw ConversionError(
                QStringLiteral("%1 holds a line break; message not stored").arg(key));
    }
    const QString line = buildRecord(MSG);
    // The bytes appendLine writes.
    const QByteArray bytes = text::encodeCp932(line) + "\r\n";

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
    text::appendLine(path, line);

    std::unique_lock lock(m_mutex);
    const quint64 seqBefore = m_index.lastSequence();
    const std::optional<FileIdentity> after = FileIdentity::of(path);
    if (follows && after && isAt(path, *before) && after->device == before->device &&
        after->inode == before->inode && after->size == before->size + bytes.size()) {
        m_index.append(bytes);
        m_identity = *after;
        // Stamped in the current tick: the next call compares the content once.
        m_settled = false;
    } else {
        // Read the file again now rather than at the next call, so that waiting callers
        // hear of the record at once.
        if (!after || !isAt(path, *after))
            forget();
        sync(path);
    }
    const quint64 seqAfter = m_index.lastSequence();
    lock.unlock();
    announceArrivals(seqBefore, seqAfter);
}

MessageStore::Arrivals MessageStore::arrivals(const QString& path,
                                              const std::optional<WaitCursor>& cursor,
                                              DateTimeValue since, DateTimeValue now,
                                              const QString& groupName) {
    return read(path, [&](const RecordIndex& index) {
        const quint64 last = index.lastSequence();
        Arrivals out{{}, WaitCursor{m_run, last, now}};
        if (cursor && cursor->run == m_run && cursor->seq <= last)
            out.records = index.selectArrived(cursor->seq, cursor->time, now, groupName);
        else
            out.records = index.select(since, now, groupName);
        return out;
    });
}

bool MessageStore::knows(const WaitCursor& cursor) const {
    const std::shared_lock lock(m_mutex);
    return cursor.run == m_run && cursor.seq <= m_index.lastSequence();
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
    const std::lock_guard writer(m_writeMutex);
    std::optional<qsizetype> position;
    QByteArray bytes;
    FileIdentity before;
    {
        std::unique_lock lock(m_mutex);
        const quint64 seqBefore = m_index.lastSequence();
        sync(path);
        position = m_index.find(dateTime, randam);
        bytes = m_index.bytesWithout(position);
        before = m_identity;
        const quint64 seqAfter = m_index.lastSequence();
        lock.unlock();
        announceArrivals(seqBefore, seqAfter);
    }
    // Readers go on with the old content until the new file is in place.
    text::writeBytesAtomically(path, bytes);

    const std::unique_lock lock(m_mutex);
    const std::optional<FileIdentity> after = FileIdentity::of(path);
    if (after && isAt(path, before)) {
        m_index.applyRemoval(position, std::move(bytes));
        m_identity = *after;
        m_settled = false;
    } else if (!after || !isAt(path, *after)) {
        forget();
    }
    return position.has_value();
}

MessageStore::Rewrite MessageStore::beginRewrite(const QString& path) {
    return Rewrite(*this, path);
}

MessageStore::Rewrite::Rewrite(MessageStore& store, QString path)
    : m_store(store)
    , m_path(std::move(path))
    , m_writer(store.m_writeMutex) {
}

QStringList MessageStore::Rewrite::records() {
    std::unique_lock lock(m_store.m_mutex);
    const quint64 seqBefore = m_store.m_index.lastSequence();
    m_store.sync(m_path);
    m_bytes = m_store.m_index.bytes();
    m_identity = m_store.m_identity;
    QStringList lines = m_store.m_index.lines();
    const quint64 seqAfter = m_store.m_index.lastSequence();
    lock.unlock();
    m_store.announceArrivals(seqBefore, seqAfter);
    return lines;
}

void MessageStore::Rewrite::commit(const QStringList& lines) {
    QStringList all = lines;
    const std::optional<FileIdentity> now = FileIdentity::of(m_path);
    if (!now || !(*now == m_identity)) {
        // Changed by someone else since it was read. Lines appended at the end are carried
        // over; anything else would be lost by the rewrite.
        const FileSnapshot current = readSnapshot(m_path);
        const bool appended =
            current.bytes.startsWith(m_bytes) && (m_bytes.isEmpty() || m_bytes.endsWith('\n'));
        if (!appended)
            throw IoError(
                QStringLiteral("%1 が処理中に変更されました; 書き換えを中止します").arg(m_path));
        for (const QString& line : text::decodeLines(current.bytes.sliced(m_bytes.size()))) {
            if (csvValue(line, field::Marker) == kRecordMarker)
                all.append(line);
        }
    }
    QByteArray bytes = fileBytes(all);
    text::writeBytesAtomically(m_path, bytes);

    // Parsed before the readers are held off, from a copy of the index so that the records
    // kept keep their arrival numbers.
    RecordIndex index;
    {
        const std::shared_lock lock(m_store.m_mutex);
        index = m_store.m_index;
    }
    const quint64 seqBefore = index.lastSequence();
    index.assign(std::move(bytes));
    const std::optional<FileIdentity> after = FileIdentity::of(m_path);
    std::unique_lock lock(m_store.m_mutex);
    if (!after) {
        m_store.forget();
        return;
    }
    m_store.m_index = std::move(index);
    m_store.setPath(m_path);
    m_store.m_identity = *after;
    m_store.m_loaded = true;
    m_store.m_settled = false;
    const quint64 seqAfter = m_store.m_index.lastSequence();
    lock.unlock();
    m_store.announceArrivals(seqBefore, seqAfter);
}

} // namespace qelm
