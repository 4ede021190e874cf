#include <QCoreApplication>
#include <gtest/gtest.h>

// Test programs run with an application object, so timers, sockets and processes work.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
