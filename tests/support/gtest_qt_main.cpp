// GoogleTest entry for tests that need a QApplication (offscreen).
#include <QApplication>
#include <gtest/gtest.h>

#include "platform/sys/sync.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    plat::RegisterUiThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
