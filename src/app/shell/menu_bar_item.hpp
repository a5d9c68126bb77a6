#pragma once

#include <QObject>

#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace brimvale {

class AppModel;

// The menu-bar item: on this desktop a system-tray icon whose help text is the free space and
// whose menu shows the free space, the last scan and the last background check, with a few
// actions. It is there while the settings ask for it and the desktop has a tray.
class MenuBarItem : public QObject {
    Q_OBJECT

  public:
    struct Actions {
        std::function<void()> openWindow;  // brings the main window up
        std::function<void()> quit;
    };

    MenuBarItem(AppModel& model, Actions actions, bool trayAvailable, QObject* parent = nullptr);
    ~MenuBarItem() override;

    // Empties `menu` and fills it from the model; its entries act on the model and through `actions`.
    static void fill(QMenu& menu, AppModel& model, const Actions& actions);

    bool shown() const;
    QMenu& menu() { return *menu_; }

  signals:
    void shownChanged(bool shown);

  private:
    void render();

    AppModel& model_;
    Actions actions_;
    bool trayAvailable_;
    QMenu* menu_;
    QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace brimvale
