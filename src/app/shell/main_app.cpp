#include "shell/main_app.hpp"

#include <QApplication>
#include <QEventLoop>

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
    const int status = QApplication::exec();
    // Quit while a clean runs: the finding being cleaned finishes, the rest are not cleaned, and
    // the clean log records all of them before the process goes.
    if (model_.cleaning()) {
        model_.stopClean();
        QEventLoop wait;
        connect(&model_, &AppModel::changed, &wait, [this, &wait] {
            if (!model_.cleaning()) wait.quit();
        });
        if (model_.cleaning()) wait.exec();
    }
    return status;
}

}  // namespace brimvale
