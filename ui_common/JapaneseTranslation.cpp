#include "ui_common/JapaneseTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

namespace qelm {
namespace {
Q_LOGGING_CATEGORY(lcTranslation, "qelm.ui")
} // namespace

bool installJapaneseTranslation() {
    // Owned by the application, which uses it until it ends.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_ja"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        qCWarning(lcTranslation) << "Qt's Japanese translation qtbase_ja is not in" << folder
                                 << "; standard buttons keep their English texts";
        delete translator;
        return false;
    }
    return true;
}

} // namespace qelm
