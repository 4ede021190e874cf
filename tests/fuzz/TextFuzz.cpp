// The text files' readers: the CP932 decoder and encoder, and a file's bytes split into
// stored lines. Whatever the bytes, nothing stops the reading, no ASCII control character,
// digit or sign is lost or invented, and a file's lines give back its bytes.
#include "platform/text/StoredText.h"
#include "platform/text/TextFile.h"
#include "tests/fuzz/Fuzz.h"

namespace {

using namespace qelm::text;

// Bytes below 0x40 are never part of a two-byte CP932 character.
QString belowAt(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c.unicode() < 0x40) {
            out += c;
        }
    }
    return out;
}

void checkDecoder(const QByteArray& bytes) {
    const QString text = decodeCp932(bytes);
    FUZZ_CHECK(text.size() <= bytes.size());
    FUZZ_CHECK(belowAt(text) == belowAt(QString::fromLatin1(bytes)));
    // The encoder's form of what was read is stable.
    const QByteArray encoded = encodeCp932(text);
    FUZZ_CHECK(encodeCp932(decodeCp932(encoded)) == encoded);

    const QStringList lines = decodeLines(bytes);
    const qsizetype ends = bytes.count('\n');
    FUZZ_CHECK(lines.size() == ends + (bytes.isEmpty() || bytes.endsWith('\n') ? 0 : 1));
}

// The bytes as UTF-16 text, lone surrogates and all: anything a caller may hand the encoder.
void checkEncoder(const QByteArray& bytes) {
    const QString text(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
    const QByteArray encoded = encodeCp932(text);
    FUZZ_CHECK(encodeCp932(decodeCp932(encoded)) == encoded);
    for (const Encoding encoding : {Encoding::Utf16LE, Encoding::Utf16BE}) {
        FUZZ_CHECK(decodeText(encodeText(text, encoding), encoding) == text);
    }
}

void checkStoredText(const QByteArray& bytes) {
    const StoredText stored(bytes);
    QByteArray whole = bytes;
    if (stored.lastLineOpen()) {
        FUZZ_CHECK(!stored.lines().empty());
        whole += encodeText(QStringLiteral("\r\n"), stored.encoding());
        FUZZ_CHECK(stored.wholeLinesSize() + stored.lines().back().bytes.size() == whole.size());
    } else {
        FUZZ_CHECK(stored.wholeLinesSize() == bytes.size());
    }
    FUZZ_CHECK(stored.fileBytes(stored.lines()) == whole);
    if (stored.encoding() == Encoding::Cp932) {
        // Split as bytes, then decoded line by line: the same as decoded whole, then split.
        const QStringList lines = decodeLines(bytes);
        FUZZ_CHECK(static_cast<qsizetype>(stored.lines().size()) == lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            FUZZ_CHECK(stored.lines()[static_cast<std::size_t>(i)].text == lines[i]);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = qelm::fuzz::bytes(data, size);
    checkDecoder(bytes);
    checkEncoder(bytes);
    checkStoredText(bytes);
    return 0;
}
