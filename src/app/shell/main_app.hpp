#pragma once

#include <QObject>

#include <chrono>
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

    // Runs the application until it quits, and returns its exit status.
    int exec();
    // What a quit does before the process ends, within `patience`: the window goes, the scan is
    // cancelled, a clean under way stops after the finding being cleaned, and what the stores must
    // keep is saved. Nothing waits for a worker beyond that (a reader of a slow disk, say): the
    // process then ends whatever they are doing. Whether everything was saved.
    bool finish(std::chrono::milliseconds patience);

  private:
    AppModel model_;
    MainWindow window_;
    MenuBarItem menuBarItem_;
    std::vector<std::string> arguments_;
};

}  // namespace brimvale
