// The record codec on any line: fields read from a line are written and read back unchanged
// in both modes, a field read alone is the field read with the others, and a message text
// folds into one line and back.
#include "common/RecordCodec.h"
#include "tests/fuzz/Fuzz.h"

namespace {

using namespace qelm;

void checkFields(const QString& line) {
    const QStringList strict = tabSplit(line, TabMode::Strict);
    for (qsizetype i = 0; i <= strict.size(); ++i) {
        FUZZ_CHECK(csvValue(line, static_cast<int>(i)) == strict.value(i));
    }
    // A record written either way reads back by the strict split, which the files use.
    FUZZ_CHECK(tabSplit(tabJoin(strict, TabMode::Strict), TabMode::Strict) == strict);
    FUZZ_CHECK(tabSplit(tabJoin(strict, TabMode::Loose), TabMode::Strict) == strict);

    // Blanks separate loose fields, so an empty one is lost; all others come back.
    const QStringList loose = tabSplit(line, TabMode::Loose);
    if (!loose.contains(QString())) {
        FUZZ_CHECK(tabSplit(tabJoin(loose, TabMode::Loose), TabMode::Loose) == loose);
    }

    serverDisplayLine(line);
}

void checkMessageText(const QString& memo) {
    const QString text = MemoToText(memo);
    FUZZ_CHECK(!text.contains(u'\r') && !text.contains(u'\n'));
    FUZZ_CHECK(text.isEmpty() || text.back().unicode() > 0x20);
    FUZZ_CHECK(MemoToText(TextToMemo(text)) == text);
    // The folded text is one field of a record.
    const QStringList record{kRecordMarker, text, QStringLiteral("x")};
    FUZZ_CHECK(tabSplit(tabJoin(record, TabMode::Loose), TabMode::Strict) == record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(qelm::fuzz::bytes(data, size));
    checkFields(text);
    checkMessageText(text);

    QStringList lines = text.split(u'\n');
    sortDescending(lines);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        FUZZ_CHECK(compareLines(lines[i - 1], lines[i]) >= 0);
    }
    return 0;
}
