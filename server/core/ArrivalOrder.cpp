/*
 * Keeps a side file listing a sequence number and a digest for each record line, under a header
 * "epoch<TAB>id<TAB>last". read() loads it leniently, write() rewrites it whole and atomically,
 * and append() adds entries at the end in one buffered write, so the file must exist, made by
 * write(), before append() is used.
 */
#include "server/core/ArrivalOrder.h"

#include "platform/text/TextFile.h"
#include "server/core/ServerLogging.h"

#include <QFileInfo>
#include <QRandomGenerator>

namespace qelm {
namespace {

const QString kEpochTag = QStringLiteral("epoch");

QString entryLine(const ArrivalOrder::Entry& e) {
    return QString::number(e.first) + u'\t' + QString::number(e.second, 16);
}

} // namespace

QString ArrivalOrder::pathFor(const QString& dataPath) {
    const QFileInfo info(dataPath);
    // Example: "pcs.dat" gives "pcs_order.dat" and "pcs" gives "pcs_order"; only the text after
    // the last dot counts as the suffix.
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    return dataPath.left(dataPath.size() - suffix.size()) + QStringLiteral("_order") + suffix;
}

QString ArrivalOrder::newEpoch() {
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

quint64 ArrivalOrder::digestOf(const QString& recordLine) {
    quint64 hash = 14695981039346656037ULL;
    // Each UTF-16 unit is fed as its low byte, then its high byte, each XORed in and multiplied;
    // an empty line yields the starting value.
    for (const QChar c : recordLine) {
        hash = (hash ^ (c.unicode() & 0xff)) * 1099511628211ULL;
        hash = (hash ^ (c.unicode() >> 8)) * 1099511628211ULL;
    }
    return hash;
}

std::optional<ArrivalOrder> ArrivalOrder::read(const QString& path) {
    if (!text::exists(path))
        return std::nullopt;
    const QStringList lines = text::readLines(path);
    const QStringList head = lines.value(0).split(u'\t');
    bool ok = false;
    ArrivalOrder order;
    // Parsed before the header is checked so that last starts from the header's count and is only
    // raised by the entries read below.
    order.last = head.value(2).toULongLong(&ok);
    if (head.size() != 3 || head[0] != kEpochTag || head[1].isEmpty() || !ok) {
        qCWarning(lcStore) << "no epoch line in" << path << "; the records are numbered anew";
        return std::nullopt;
    }
    order.epoch = head[1];
    qsizetype skipped = 0;
    order.entries.reserve(std::size_t(lines.size()));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype tab = lines[i].indexOf(u'\t');
        bool seqOk = false, digestOk = false;
        const quint64 seq =
            QStringView(lines[i]).first(std::max<qsizetype>(tab, 0)).toULongLong(&seqOk);
        const quint64 digest =
            tab < 0 ? 0 : QStringView(lines[i]).sliced(tab + 1).toULongLong(&digestOk, 16);
        // A line without a tab has an empty sequence part and fails here; empty lines are passed
        // over without counting as unreadable.
        if (!seqOk || !digestOk) {
            skipped += lines[i].isEmpty() ? 0 : 1;
            continue;
        }
        order.entries.emplace_back(seq, digest);
        order.last = std::max(order.last, seq);
    }
    if (skipped > 0)
        qCWarning(lcStore) << skipped << "unreadable lines skipped in" << path;
    return order;
}

void ArrivalOrder::write(const QString& path) const {
    QStringList lines;
    lines.reserve(qsizetype(entries.size()) + 1);
    lines << kEpochTag + u'\t' + epoch + u'\t' + QString::number(last);
    for (const Entry& e : entries)
        lines << entryLine(e);
    text::writeLines(path, lines);
}

void ArrivalOrder::append(const QString& path, const std::vector<Entry>& entries) {
    if (entries.empty())
        return;
    // One write for all of them.
    QStringList lines;
    for (const Entry& e : entries)
        lines << entryLine(e);
    // appendLine adds the final CR LF and refuses a missing file or one with a byte order mark.
    text::appendLine(path, lines.join(QStringLiteral("\r\n")), text::AppendTo::Cp932Only,
                     text::Sync::Buffered);
}

} // namespace qelm
