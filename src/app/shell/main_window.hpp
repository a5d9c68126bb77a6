#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <optional>

#include "present/routing.hpp"

class QLabel;
class QLineEdit;
class QTimer;

class QToolButton;
class QVBoxLayout;

namespace brimvale {

class ActionBar;
class AppModel;
class SelectionsMenu;
class SheetPresenter;
class Sidebar;

// The main window: the sidebar of panes, the detail area that shows the scanning view or the
// selected pane, the toolbar, the action bar while something is ticked, the Full Disk Access
// alert and the sheets. It owns no data: everything lives in the model.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

    // What the detail area shows now, and the view that shows it.
    Routing::Route route() const { return route_; }
    QWidget* detail() const { return detail_; }

    Sidebar& sidebar() { return *sidebar_; }
    ActionBar& actionBar() { return *actionBar_; }
    QToolButton& scanButton() { return *scan_; }
    QToolButton& exportButton() { return *export_; }
    SelectionsMenu& selections() { return *selections_; }
    QLineEdit& searchField() { return *search_; }
    SheetPresenter& sheets() { return *sheets_; }
    QMessageBox* accessAlert() const { return alert_; }

    // The window's menus: File (the two exports, Quit) and Scan (Scan Now, Cancel Scan, Deselect
    // Everything), by their entries' texts.
    QAction* menuEntry(const QString& text) const;

    // Whether the free space is read again every minute: only while the window is shown.
    bool refreshesFreeSpace() const;

  protected:
    // Closing never waits for a clean: with the menu-bar item the clean runs on behind the closed
    // window, and without it closing quits.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* buildToolbar();
    void buildMenus();
    void renderMenus();
    void reroute();
    void renderToolbar();
    void renderAccess();

    AppModel& model_;
    Sidebar* sidebar_;
    QVBoxLayout* detailColumn_;
    QLabel* readOnlyNote_;
    QWidget* detail_ = nullptr;
    Routing::Route route_;
    bool routed_ = false;
    ActionBar* actionBar_;
    QToolButton* scan_ = nullptr;
    SelectionsMenu* selections_ = nullptr;
    QToolButton* export_ = nullptr;
    QLineEdit* search_ = nullptr;
    SheetPresenter* sheets_;
    QPointer<QMessageBox> alert_;
    QAction* exportMarkdown_ = nullptr;
    QAction* exportCsv_ = nullptr;
    QAction* scanNow_ = nullptr;
    QAction* cancelScan_ = nullptr;
    QTimer* refresh_;
};

}  // namespace brimvale
