#include <QApplication>
#include <gtest/gtest.h>

// GUI test programs run with a QApplication, so widgets, pixmaps and fonts work.
// Without a platform named, they use the offscreen one, also when ctest lists their cases.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qelmTest"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
