// The window tests' main: one QApplication on the offscreen platform (one
// 1,280 x 800 screen) for every test of the program, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/qt/qt_harness.h"

int main(int argc, char** argv) {
    testsupport::UseTestScreen();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
