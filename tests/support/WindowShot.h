#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>
#include <cstdio>

namespace qelm::test {

// Saves a picture of the window as it is drawn now (for the README's screenshots).
inline bool saveWindowShot(QWidget& window, const QString& path) {
    QApplication::processEvents();
    if (window.grab().save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace qelm::test
