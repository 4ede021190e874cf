#include "common/OperationLog.h"

#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"

namespace qelm {

OperationLog::OperationLog(const Clock& clock, const HostInfo& host)
    : m_clock(clock)
    , m_host(host) {
}

QString OperationLog::formatLine(DateTimeValue time, const QString& pcName, const QString& ipAddr,
                                 const QString& macAddr, const QString& MSG) {
    QString line = tabJoin({datetime::format(time), pcName, ipAddr, macAddr, MemoToText(MSG)},
                           TabMode::Strict);
    line.remove(u'"');
    return line;
}

void OperationLog::append(const QString& path, const QString& pcName, const QString& macAddr,
                          const QString& ipAddr, const QString& MSG) const {
    text::ensureExists(path);
    try {
        text::appendLine(path, formatLine(m_clock.nowValue(), pcName, ipAddr, macAddr, MSG));
    } catch (const IoError& e) {
        throw AppendError(e.message());
    }
}

void OperationLog::appendOwn(const QString& path, const QString& MSG) const {
    const QString ip = m_host.ipAddress();
    const QString mac = m_host.macAddress(ip);
    append(path, m_host.hostName(), mac, ip, MSG);
}

void OperationLog::purge(const QString& path, int days) const {
    const DateTimeValue cutOff = m_clock.nowValue() - datetime::days(days);
    if (!text::exists(path)) {
        text::ensureExists(path);
        return;
    }
    const QStringList lines = text::readLines(path);
    QStringList kept;
    kept.reserve(lines.size());
    for (const QString& line : lines) {
        const auto time = datetime::tryParse(csvValue(line, 0));
        // A blank or hand-edited line has no readable time: it stays rather than
        // stopping the purge (and with it the backup or the client's start-up).
        if (!time || *time >= cutOff)
            kept.append(line);
    }
    if (kept.size() != lines.size())
        text::writeLines(path, kept);
}

} // namespace qelm
