// The main of the desktop application's view suites: an application object with widgets on the
// offscreen platform, in the window's own style, font and locale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "platform/window_thread.hpp"
#include "widgets/style.hpp"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    brimvale::Style::apply(app);
#ifdef BRIMVALE_GUARD_WINDOW_THREAD
    // What the model and the views ask of the disk, they ask on a worker.
    brimvale::platform::WindowThread::guard();
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
