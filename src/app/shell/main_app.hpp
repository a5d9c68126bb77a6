#pragma once

#include <QObject>

#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "shell/main_window.hpp"
#include "shell/menu_bar_item.hpp"

namespace brimvale {

// The application: one model for the life of the process, the main window and the menu-bar item
// that show it, and the window's launch options ("--pane", "--scan", "--load", "--map-disk"),
// applied when the window first shows and never again: reopening the window from the menu-bar
// item must not scan again or load a saved result over what was cleaned since.
class MainApp : public QObject {
    Q_OBJECT

  public:
    MainApp(AppServices services, std::vector<std::string> arguments, bool trayAvailable,
            QObject* parent = nullptr);

    AppModel& model() { return model_; }
    MainWindow& window() { return window_; }
    MenuBarItem& menuBarItem() { return menuBarItem_; }

    // Shows the window (again) in front of the others; the first time also applies the launch
    // options.
    void openWindow();

  private:
    AppModel model_;
    MainWindow window_;
    MenuBarItem menuBarItem_;
    std::vector<std::string> arguments_;
    bool optionsApplied_ = false;
};

}  // namespace brimvale
