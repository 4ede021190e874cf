// The INI reader and writer on any file content: reading never stops, and writing one key
// gives that key its value while every other key of the file reads as before.
#include "platform/ini/IniFile.h"
#include "tests/fuzz/Fuzz.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <utility>

namespace {

using qelm::IniFile;
using Probe = std::pair<QString, QString>; // section, key

// No value holds a line feed.
const QString kMissing = QStringLiteral("\n");

// Section and key names to ask for: the server's and the client's, and the names that the
// file seems to hold (the reader decides what they are).
QList<Probe> probesOf(const QByteArray& bytes) {
    QList<Probe> probes = {{QStringLiteral("qelmServer"), QStringLiteral("port")},
                           {QStringLiteral("qelmClient"), QStringLiteral("HostName")},
                           {QStringLiteral("added"), QStringLiteral("key")}};
    static const QRegularExpression section(QStringLiteral("^\\s*\\[([^\\]\\r\\n]*)"));
    static const QRegularExpression key(QStringLiteral("^([^=\\r\\n]*)="));
    QString current;
    for (const QString& line : QString::fromUtf8(bytes).split(u'\n')) {
        if (const auto m = section.match(line); m.hasMatch()) {
            current = m.captured(1).trimmed();
        } else if (const auto k = key.match(line); k.hasMatch() && probes.size() < 64) {
            probes.append({current, k.captured(1).trimmed()});
        }
    }
    return probes;
}

// A name a settings file can hold: printable ASCII, no blanks around it, not a comment, no
// "]" in a section name.
bool writable(const Probe& probe) {
    const auto printable = [](const QString& name) {
        return !name.isEmpty() && name == name.trimmed() &&
               std::all_of(name.begin(), name.end(),
                           [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
    };
    return printable(probe.first) && printable(probe.second) && !probe.first.contains(u']') &&
           !QStringLiteral(";#[").contains(probe.second.front());
}

bool sameName(const Probe& a, const Probe& b) {
    return a.first.compare(b.first, Qt::CaseInsensitive) == 0 &&
           a.second.compare(b.second, Qt::CaseInsensitive) == 0;
}

// In memory where there is a tmpfs: each input is written and synced twice.
const QString& scratchFile() {
    static const QTemporaryDir folder(QDir(QStringLiteral("/dev/shm")).exists()
                                          ? QStringLiteral("/dev/shm/qelm-fuzz-XXXXXX")
                                          : QDir::tempPath() + QStringLiteral("/qelm-fuzz-XXXXXX"));
    static const QString path = folder.filePath(QStringLiteral("fuzz.ini"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = qelm::fuzz::bytes(data, size);
    const QString& path = scratchFile();
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(bytes) == bytes.size());
    }
    const QList<Probe> probes = probesOf(bytes);
    IniFile before(path);
    QList<QString> values;
    for (const Probe& p : probes) {
        values.append(before.readString(p.first, p.second, kMissing));
        FUZZ_CHECK(before.contains(p.first, p.second) == (values.back() != kMissing));
    }

    // Write one of them (chosen by the size) and read the file again.
    const Probe& written = probes[static_cast<qsizetype>(size) % probes.size()];
    if (!writable(written)) {
        return 0;
    }
    const QString value = QStringLiteral("新しい 値=1");
    before.writeString(written.first, written.second, value);
    const IniFile after(path);
    FUZZ_CHECK(after.readString(written.first, written.second) == value);
    FUZZ_CHECK(before.readString(written.first, written.second) == value);
    for (qsizetype i = 0; i < probes.size(); ++i) {
        if (!sameName(probes[i], written)) {
            FUZZ_CHECK(after.readString(probes[i].first, probes[i].second, kMissing) == values[i]);
        }
    }
    return 0;
}
