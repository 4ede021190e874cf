#include "tests/support/TestFiles.h"

#include "platform/text/TextFile.h"

#include <QFile>
#include <gtest/gtest.h>

namespace qelm::test {

TempFolder::TempFolder() {
    EXPECT_TRUE(m_dir.isValid());
}

QString TempFolder::path(const QString& name) const {
    return m_dir.filePath(name);
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

QByteArray cp932Lines(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines)
        out += text::encodeCp932(line) + "\r\n";
    return out;
}

} // namespace qelm::test
