// The main of the desktop application's suites: a core application object, so that coroutines and
// timers of the model run while a test waits, and no display is needed.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/window_thread.hpp"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
#ifdef BRIMVALE_GUARD_WINDOW_THREAD
    // What the model and the views ask of the disk, they ask on a worker.
    brimvale::platform::WindowThread::guard();
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
