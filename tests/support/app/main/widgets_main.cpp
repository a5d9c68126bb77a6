// The main of the desktop application's view suites: an application object with widgets on the
// offscreen platform, in the window's own style, font and locale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include "widgets/style.hpp"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    brimvale::Style::apply(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
