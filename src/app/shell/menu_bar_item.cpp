/*
 * Keeps a tray icon and its menu in step with the model. A change in a bound group runs render(),
 * which creates or deletes the icon as the setting and the tray's availability ask, renews its
 * help text and queues a refill of the menu. fill() turns the lines computed from the model into
 * menu entries and ties the buttons to the model or to one of the two given actions. shownChanged
 * is emitted only when the icon comes or goes.
 */
#include "shell/menu_bar_item.hpp"

#include <QMenu>
#include <QMetaObject>
#include <QSystemTrayIcon>

#include "model/app_model.hpp"
#include "present/menu_bar_lines.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

constexpr int kWidestLine = 460;

}  // namespace

MenuBarItem::MenuBarItem(AppModel& model, Actions actions, bool trayAvailable, QObject* parent)
    : QObject(parent),
      model_(model),
      actions_(std::move(actions)),
      trayAvailable_(trayAvailable),
      menu_(new QMenu) {
    // Filled afresh each time it opens, so it never shows a stale line.
    connect(menu_, &QMenu::aboutToShow, this, [this] { fill(*menu_, model_, actions_); });
    using G = AppModel::Group;
    model_.bind(this, {G::settings, G::volume, G::result, G::findings, G::phase}, [this] { render(); });
}

// Neither object has a parent, and setContextMenu() does not take the menu over, so both are
// deleted here.
MenuBarItem::~MenuBarItem() {
    delete tray_;
    delete menu_;
}

bool MenuBarItem::shown() const {
    return tray_ && tray_->isVisible();
}

void MenuBarItem::render() {
    const bool wanted = trayAvailable_ && model_.settings().menuBar;
    if (!wanted) {
        if (tray_) {
            delete tray_;
            // Cleared before the signal, so that shown() already answers false to whoever receives
            // it.
            tray_ = nullptr;
            emit shownChanged(false);
        }
        return;
    }
    if (!tray_) {
        tray_ = new QSystemTrayIcon(Icons::icon("internaldrive"));
        tray_->setContextMenu(menu_);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A plain click opens the window; other reasons, such as the request for the context
            // menu, do not.
            if (reason == QSystemTrayIcon::Trigger) actions_.openWindow();
        });
        tray_->show();
        emit shownChanged(true);
    }
    // A tray icon carries no text of its own: the free space is its help text.
    tray_->setToolTip(Style::qt(MenuBarLines::label(model_.volume())) + " free");
    // Later: the change may come from one of the menu's own entries, still being triggered.
    QMetaObject::invokeMethod(
        this, [this] { fill(*menu_, model_, actions_); }, Qt::QueuedConnection);
}

void MenuBarItem::fill(QMenu& menu, AppModel& model, const Actions& actions) {
    // Also deletes the old entries, and their connections with them.
    menu.clear();
    menu.setToolTipsVisible(true);
    using Line = MenuBarLines::Line;
    using Action = MenuBarLines::Action;
    const auto lines = MenuBarLines::lines(model.volume(), model.result().has_value(), model.plan(),
                                           model.settings(), model.phase() == AppModel::Phase::scanning);
    for (const Line& line : lines) {
        if (line.kind == Line::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        // A long note is cut to a readable width; the whole line is its help text.
        const QString full = Style::qt(line.text);
        const QString shown = menu.fontMetrics().elidedText(full, Qt::ElideRight, kWidestLine);
        QAction* entry = menu.addAction(shown);
        if (shown != full) entry->setToolTip(full);
        entry->setEnabled(line.kind == Line::Kind::button && line.enabled);
        // The handlers run long after fill() has returned, so they hold copies of the actions and
        // a pointer to the model, which must outlive the menu.
        AppModel* m = &model;
        switch (line.action) {
            case Action::none:
                break;
            case Action::openWindow:
                QObject::connect(entry, &QAction::triggered, &menu, [open = actions.openWindow] { open(); });
                break;
            case Action::scan:
                QObject::connect(entry, &QAction::triggered, &menu, [m, open = actions.openWindow] {
                    // Window first, so that it is open for whatever the scan shows or asks.
                    open();
                    m->scan(false);
                });
                break;
            case Action::refreshFreeSpace:
                QObject::connect(entry, &QAction::triggered, &menu, [m] { m->refreshFreeSpace(); });
                break;
            case Action::quit:
                QObject::connect(entry, &QAction::triggered, &menu, [quit = actions.quit] { quit(); });
                break;
        }
    }
}

}  // namespace brimvale
