// The main of the desktop application's suites: a core application object, so that coroutines and
// timers of the model run while a test waits, and no display is needed.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
