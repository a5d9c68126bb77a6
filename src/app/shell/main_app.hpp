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
// applied each time the window comes up: at launch, and again when it is opened after being
// closed (from the menu-bar item, say).
class MainApp : public QObject {
    Q_OBJECT

  public:
    MainApp(AppServices services, std::vector<std::string> arguments, bool trayAvailable,
            QObject* parent = nullptr);

    AppModel& model() { return model_; }
    MainWindow& window() { return window_; }
    MenuBarItem& menuBarItem() { return menuBarItem_; }

    // Shows the window (again) in front of the others; when it was not shown, also applies the
    // launch options.
    void openWindow();

    // Runs the application until it quits. A clean under way when it quits stops after the
    // finding being cleaned, and this returns once its record is written.
    int exec();

  private:
    AppModel model_;
    MainWindow window_;
    MenuBarItem menuBarItem_;
    std::vector<std::string> arguments_;
};

}  // namespace brimvale
