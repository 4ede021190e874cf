#include "common/OperationLog.h"

#include "common/RecordCodec.h"
#include "platform/text/StoredText.h"
#include "platform/text/TextFile.h"

namespace qelm {

OperationLog::OperationLog(const Clock& clock, const HostInfo& host)
    : m_clock(clock)
    , m_host(host) {
}

namespace {

// A field as the log holds it: at most `limit` characters, CR, LF, TAB and NUL made blanks,
// so that no field can add a line or a field to the log.
QString logField(const QString& text, qsizetype limit) {
    return text::storedField(text.left(limit));
}

} // namespace

QString OperationLog::formatLine(DateTimeValue time, const QString& pcName, const QString& ipAddr,
                                 const QString& macAddr, const QString& MSG) {
    QString line =
        tabJoin({datetime::format(time), logField(pcName, kMaxIdentityField),
                 logField(ipAddr, kMaxIdentityField), logField(macAddr, kMaxIdentityField),
                 logField(MemoToText(MSG), kMaxMessageField)},
                TabMode::Strict);
    line.remove(u'"');
    return line;
}

void OperationLog::append(const QString& path, const QString& pcName, const QString& macAddr,
                          const QString& ipAddr, const QString& MSG) const {
    text::ensureExists(path);
    try {
        // Not synced: every poll of a new PC writes a line, and a log line is not worth the
        // wait for the disk.
        text::appendLine(path, formatLine(m_clock.nowValue(), pcName, ipAddr, macAddr, MSG),
                         text::AppendTo::AnyText, text::Sync::Buffered);
    } catch (const IoError& e) {
        throw AppendError(e.message());
    }
}

void OperationLog::appendOwn(const QString& path, const QString& MSG) const {
    const QString ip = m_host.ipAddress();
    const QString mac = m_host.macAddress(ip);
    append(path, m_host.hostName(), mac, ip, MSG);
}

bool OperationLog::keeps(const QString& line, DateTimeValue cutOff) {
    const auto time = datetime::tryParse(csvValue(line, 0));
    return !time || *time >= cutOff;
}

void OperationLog::purge(const QString& path, int days) const {
    const DateTimeValue cutOff = m_clock.nowValue() - datetime::days(days);
    if (!text::exists(path)) {
        text::ensureExists(path);
        return;
    }
    const text::StoredText stored(text::readBytes(path));
    std::vector<text::StoredLine> kept;
    for (const text::StoredLine& line : stored.lines()) {
        if (keeps(line.text, cutOff))
            kept.push_back(line);
    }
    if (kept.size() != stored.lines().size())
        text::writeBytesAtomically(path, stored.fileBytes(kept));
}

} // namespace qelm
