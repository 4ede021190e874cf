/*
 * Builds delivery-journal lines as CP932 bytes: the kind, then the PC's five texts and the times,
 * tab-separated and ended by CRLF. appendField takes one of three paths per field: quoted through
 * tabJoin when it holds a quote or tab, copied directly when all ASCII, else encoded once and
 * cached in m_encoded.
 */
#include "server/core/JournalLineWriter.h"

#include "common/RecordCodec.h"
#include "platform/text/TextFile.h"

namespace qelm {

QByteArray JournalLineWriter::line(const QString& kind, const PcIdentity& id,
                                   const QString& times) {
    QByteArray out;
    // A size guess in characters; non-ASCII texts may take more bytes, and the array then grows as
    // needed.
    out.reserve(kind.size() + id.macAddr.size() + id.hostName.size() + id.ipAddr.size() +
                id.sender.size() + 2 * id.groupName.size() + times.size() + 16);
    appendField(out, kind);
    for (const QString* field :
         {&id.macAddr, &id.hostName, &id.ipAddr, &id.sender, &id.groupName, &times}) {
        out += '\t';
        appendField(out, *field);
    }
    out += "\r\n";
    return out;
}

void JournalLineWriter::appendField(QByteArray& out, const QString& field) {
    bool ascii = true;
    for (const QChar c : field) {
        // One quote or tab sends the whole field through tabJoin.
        if (c == u'"' || c == u'\t') {
            // Quoted: rare enough to take the general path.
            out += text::encodeCp932(tabJoin({field}, TabMode::Strict));
            return;
        }
        ascii = ascii && c.unicode() < 0x80;
    }
    if (ascii) {
        // Written in place: appending byte by byte costs more than the rest of the line.
        const qsizetype at = out.size();
        // One byte per character, since each one is below 0x80.
        out.resize(at + field.size());
        char* to = out.data() + at;
        for (const QChar c : field)
            *to++ = static_cast<char>(c.unicode());
        return;
    }
    auto it = m_encoded.constFind(field);
    if (it == m_encoded.constEnd()) {
        // Emptied whole at kMaxKept (1024) entries, which bounds the cache's size.
        if (m_encoded.size() >= kMaxKept)
            m_encoded.clear();
        it = m_encoded.insert(field, text::encodeCp932(field));
    }
    out += *it;
}

} // namespace qelm
