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
    // While the menu-bar item is there, closing the window leaves the application running in it.
    auto follow = [](bool shown) { QApplication::setQuitOnLastWindowClosed(!shown); };
    connect(&menuBarItem_, &MenuBarItem::shownChanged, this, follow);
    follow(menuBarItem_.shown());
}

void MainApp::openWindow() {
    if (window_.isMinimized())
        window_.showNormal();
    else
        window_.show();
    window_.raise();
    window_.activateWindow();
    if (optionsApplied_) return;
    optionsApplied_ = true;
    LaunchOptions::apply(model_, arguments_);
}

}  // namespace brimvale
