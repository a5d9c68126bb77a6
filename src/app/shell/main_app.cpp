#include "shell/main_app.hpp"

#include <QApplication>

#include "model/launch_options.hpp"

namespace brimvale {

MainApp::MainApp(AppServices services, std::vector<std::string> arguments, bool trayAvailable,
                 QObject* parent)
    : QObject(parent),
      model_(std::move(services)),
      window_(model_),
      menuBarItem_(model_, {[this] { openWindow(); }, [] { QCoreApplication::quit(); }}, trayAvailable),
      arguments_(std::move(arguments)) {
    // While the menu-bar item is there, closing the window leaves the application running in it;
    // without it, closing the window quits.
    auto follow = [](bool shown) { QApplication::setQuitOnLastWindowClosed(!shown); };
    connect(&menuBarItem_, &MenuBarItem::shownChanged, this, follow);
    follow(menuBarItem_.shown());
}

void MainApp::openWindow() {
    // Minimized still counts as shown: only a window that was closed (or never shown) comes up
    // anew.
    const bool anew = !window_.isVisible();
    if (window_.isMinimized())
        window_.showNormal();
    else
        window_.show();
    window_.raise();
    window_.activateWindow();
    if (anew) LaunchOptions::apply(model_, arguments_);
}

int MainApp::exec() {
    return QApplication::exec();
}

bool MainApp::finish(std::chrono::milliseconds patience) {
    window_.hide();
    // Quit while a clean runs: the finding being cleaned finishes, the rest are not cleaned, and
    // the clean log records all of them; a finding that takes longer is in the clean's journal,
    // which the next start makes a record of.
    return model_.finish(patience);
}

}  // namespace brimvale
