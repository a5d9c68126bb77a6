/*
 * Lays out the main window once and from then on lets the model drive it. Buttons, menu entries
 * and the search field call the model; the model's change groups, bound at the end of the
 * constructor, run the render methods, which bring the widgets into step again. reroute() swaps
 * the view in the detail area, and renderAccess() opens or closes the access alert. Showing the
 * window starts a timer that rereads the free space, and closing it stops that timer and cancels
 * open dialogs.
 */
#include "shell/main_window.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "panes/pane_views.hpp"
#include "present/text.hpp"
#include "sheets/sheet_presenter.hpp"
#include "shell/action_bar.hpp"
#include "shell/scanning_view.hpp"
#include "shell/selections_menu.hpp"
#include "shell/sidebar.hpp"
#include "shell/stores_notice.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

constexpr int kRefreshMilliseconds = 60'000;
// Lies within the sidebar's limits of 220 and 300 set below; the detail area starts with the rest,
// 1220 - 250 = 970.
constexpr int kSidebarIdeal = 250;
constexpr int kDefaultWidth = 1220;

}  // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent),
      model_(model),
      sidebar_(new Sidebar(model)),
      detailColumn_(new QVBoxLayout),
      readOnlyNote_(new QLabel(AppModel::readOnlyNote)),
      actionBar_(new ActionBar(model)),
      sheets_(new SheetPresenter(model, *this)),
      refresh_(new QTimer(this)) {
    setWindowTitle("Brimvale");
    setMinimumSize(1040, 660);
    resize(kDefaultWidth, 800);
    setUnifiedTitleAndToolBarOnMac(true);
    // The toolbar and the menus come before the binds at the end, because the render methods use
    // their widgets and actions through pointers that are null until then.
    addToolBar(Qt::TopToolBarArea, static_cast<QToolBar*>(buildToolbar()));
    buildMenus();

    readOnlyNote_->setWordWrap(true);
    readOnlyNote_->setFont(Style::font(Style::Text::callout));
    readOnlyNote_->setContentsMargins(20, 8, 20, 8);
    readOnlyNote_->setStyleSheet("QLabel { background: rgba(0,122,255,24); color: rgba(0,0,0,170); }");

    // The notes above the pane: files of the program's own set aside, a result shown only.
    auto* notes = new QWidget;
    auto* notesColumn = new QVBoxLayout(notes);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->setSpacing(0);
    notesColumn->addWidget(new StoresNotice(model_));
    notesColumn->addWidget(readOnlyNote_);

    auto* detailArea = new QWidget;
    detailArea->setAutoFillBackground(true);
    detailColumn_->setContentsMargins(0, 0, 0, 0);
    detailColumn_->setSpacing(0);
    detailColumn_->addWidget(notes);
    // Holds index 1, between the notes and the action bar, so that reroute() can take the item
    // there the first time as it does later.
    detailColumn_->addStretch(1);  // replaced by the first view
    detailColumn_->addWidget(actionBar_);
    detailArea->setLayout(detailColumn_);

    sidebar_->setMinimumWidth(220);
    sidebar_->setMaximumWidth(300);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->setStyleSheet("QSplitter::handle { background: rgba(0,0,0,40); }");
    split->addWidget(sidebar_);
    split->addWidget(detailArea);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({kSidebarIdeal, kDefaultWidth - kSidebarIdeal});
    setCentralWidget(split);

    refresh_->setInterval(kRefreshMilliseconds);
    connect(refresh_, &QTimer::timeout, this, [this] { model_.refreshVolume(); });

    using G = AppModel::Group;
    // Each list names the groups whose change must rerun the handler: reroute() reads the phase,
    // the pane and whether a result exists. A handler that begins to read something else needs its
    // group here, or it shows old state.
    model_.bind(this, {G::phase, G::pane, G::result}, [this] { reroute(); });
    model_.bind(this, {G::phase, G::selection}, [this] {
        actionBar_->setVisible(model_.phase() == AppModel::Phase::ready && !model_.selected().empty());
    });
    model_.bind(this, {G::phase, G::result, G::search}, [this] { renderToolbar(); });
    model_.bind(this, {G::access}, [this] { renderAccess(); });
    model_.bind(this, {G::phase, G::result}, [this] { renderMenus(); });
}

void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("File");
    exportMarkdown_ =
        file->addAction("Export Report as Markdown…", this, [this] { model_.exportReport(false); });
    exportMarkdown_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exportCsv_ = file->addAction("Export Every Line as CSV…", this, [this] { model_.exportReport(true); });
    file->addSeparator();
    // This desktop has no application menu: quitting lives here.
    QAction* quit = file->addAction("Quit Brimvale", this, [] { QCoreApplication::quit(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* scan = menuBar()->addMenu("Scan");
    scanNow_ = scan->addAction("Scan Now", this, [this] { model_.scan(false); });
    scanNow_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    cancelScan_ = scan->addAction("Cancel Scan", this, [this] { model_.cancelScan(); });
    cancelScan_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    QAction* deselect = scan->addAction("Deselect Everything", this, [this] { model_.setSelected({}); });
    deselect->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
}

// Scan Now and Cancel Scan are enabled in turn, never together. A disabled action ignores its
// shortcut too, so Ctrl+R does nothing during a scan.
void MainWindow::renderMenus() {
    const bool hasResult = model_.result().has_value();
    const bool scanning = model_.phase() == AppModel::Phase::scanning;
    exportMarkdown_->setEnabled(hasResult);
    exportCsv_->setEnabled(hasResult);
    scanNow_->setEnabled(!scanning);
    cancelScan_->setEnabled(scanning);
}

// Looks one level deep, through the entries of each menu in the bar, and compares the whole text,
// so "Export Report as Markdown…" needs its ellipsis. Returns null when nothing matches.
QAction* MainWindow::menuEntry(const QString& text) const {
    for (QAction* top : menuBar()->actions())
        if (QMenu* menu = top->menu())
            for (QAction* entry : menu->actions())
                if (entry->text() == text) return entry;
    return nullptr;
}

QWidget* MainWindow::buildToolbar() {
    auto* bar = new QToolBar("Toolbar");
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(16, 16));
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setStyleSheet(
        "QToolBar { spacing: 6px; padding: 6px 10px; border-bottom: 1px solid rgba(0,0,0,40); }");

    scan_ = new QToolButton;
    scan_->setIcon(Icons::icon("arrow.clockwise"));
    scan_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    scan_->setToolTip("Scan this Mac. A scan only reads.");
    connect(scan_, &QToolButton::clicked, this, [this] { model_.scan(false); });

    selections_ = new SelectionsMenu(model_);

    export_ = new QToolButton;
    export_->setText("Export");
    export_->setIcon(Icons::icon("square.and.arrow.up"));
    export_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    export_->setToolTip("Save the plan and everything listed, to read or to open in a spreadsheet.");
    export_->setPopupMode(QToolButton::InstantPopup);
    auto* exportMenu = new QMenu(export_);
    exportMenu->addAction("Report as Markdown…", this, [this] { model_.exportReport(false); });
    exportMenu->addAction("Every Line as CSV…", this, [this] { model_.exportReport(true); });
    export_->setMenu(exportMenu);

    search_ = new QLineEdit;
    search_->setPlaceholderText("Filter");
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(220);
    search_->addAction(Icons::icon("magnifyingglass"), QLineEdit::LeadingPosition);
    // Sent for the user's typing but not for setText(), so the text that renderToolbar() puts in
    // does not come back to the model as a new search.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setSearch(text.toStdString()); });
    // The clear button does not count as an edit.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // setText() arrives here as well. When renderToolbar() empties the field the model's
        // search is empty already, so the second test stops a needless second change.
        if (text.isEmpty() && !model_.search().empty()) model_.setSearch({});
    });

    bar->addWidget(scan_);
    bar->addWidget(selections_);
    bar->addWidget(export_);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    bar->addWidget(search_);
    return bar;
}

void MainWindow::renderToolbar() {
    const bool hasResult = model_.result().has_value();
    scan_->setText(Style::qt(Present::scanButtonLabel(hasResult)));
    scan_->setEnabled(model_.phase() != AppModel::Phase::scanning);
    export_->setEnabled(hasResult);
    const QString search = QString::fromStdString(model_.search());
    // Setting the text moves the cursor to the end, so it is left alone when equal: otherwise a
    // letter typed in the middle of a word would throw the cursor out of place.
    if (search_->text() != search) search_->setText(search);
    readOnlyNote_->setVisible(model_.readOnly());
}

void MainWindow::reroute() {
    const Routing::Route next = Routing::route(model_.phase(), model_.pane(), model_.result().has_value());
    // routed_ tells the first call apart: a first route equal to the initial route_ would
    // otherwise leave the detail area without a view. Later, an unchanged route keeps the view,
    // and with it whatever state it holds.
    if (routed_ && next == route_) return;
    route_ = next;
    routed_ = true;
    QWidget* view = nullptr;
    switch (next.detail) {
        case Routing::Detail::scanning:
            view = new ScanningView(model_);
            break;
        case Routing::Detail::pane:
            view = PaneViews::make(next.pane, model_);
            break;
        case Routing::Detail::emptyState:
            view = PaneViews::beforeFirstScan(next.pane, model_);
            break;
    }
    // The view sits between the notes and the action bar.
    QLayoutItem* old = detailColumn_->takeAt(1);
    if (old) {
        // Later: the old view may be the one whose button asked for the change.
        if (QWidget* w = old->widget()) {
            // Hidden at once: deletion waits for the event loop, and a widget taken out of the
            // layout would stay on the screen until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout item, which is separate from its widget. The first time
        // it is the stretch, which has no widget.
        delete old;
    }
    detailColumn_->insertWidget(1, view, 1);
    detail_ = view;
}

bool MainWindow::refreshesFreeSpace() const {
    return refresh_->isActive();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The free space is read again every minute while the window is shown, the first time a
    // minute after it comes up. Minimizing and restoring come from the desktop and change nothing.
    if (!event->spontaneous() && !refresh_->isActive()) refresh_->start();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // Spontaneous means the desktop did it, as when minimizing: the dialogs stay and the timer
    // runs on. Closing the window reaches hide() inside Qt and so passes this test.
    if (event->spontaneous()) return;
    // Closed (the sheets went with it already): a question it asked is answered as cancelled,
    // never left standing alone.
    for (QDialog* dialog : findChildren<QDialog*>())
        if (dialog->isVisible()) dialog->reject();
    if (!refresh_->isActive()) return;
    // Closed to the menu-bar item: no more reading every minute, but once more now, so that the
    // item goes on from a current figure.
    refresh_->stop();
    model_.refreshVolume();
}

// Makes the alert follow the model's question: open while it is asked, closed once it is not. It
// can run repeatedly in either state, since alert_ tells whether a box is already up.
void MainWindow::renderAccess() {
    if (!model_.askingForAccess()) {
        // No button was clicked, so the finished handler below starts nothing; it only clears the
        // question, which is already clear.
        if (alert_) alert_->done(QMessageBox::Cancel);
        return;
    }
    if (alert_) return;
    alert_ = new QMessageBox(this);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    Style::frameAsSheet(*alert_);
    alert_->setIcon(QMessageBox::Warning);
    alert_->setWindowTitle("Brimvale");
    alert_->setText("<b>" + Style::qt(Present::accessAlertTitle).toHtmlEscaped() + "</b>");
    QString message = Style::qt(Present::accessAlertMessage);
    QPushButton* open = nullptr;
    if (model_.canOpenFullDiskAccessSettings())
        open = alert_->addButton("Open Privacy Settings", QMessageBox::ActionRole);
    else
        message += "\n\n" + Style::qt(Present::noPrivacySettings);
    alert_->setInformativeText(message);
    QPushButton* anyway = alert_->addButton("Scan Anyway", QMessageBox::AcceptRole);
    QPushButton* cancel = alert_->addButton("Cancel", QMessageBox::RejectRole);
    alert_->setDefaultButton(anyway);
    alert_->setEscapeButton(cancel);
    connect(alert_, &QMessageBox::finished, this, [this, open, anyway] {
        QPointer<QMessageBox> box = alert_;
        // Cleared before the model is told: that change can run renderAccess() again, which would
        // otherwise call done() on a box that is already closing.
        alert_ = nullptr;
        QAbstractButton* clicked = box ? box->clickedButton() : nullptr;
        // Every way of closing the alert clears the question first.
        model_.setAskingForAccess(false);
        // open is null when there is no settings page, and clicked is null when the alert closed
        // without a button; without the first test those two nulls would count as a match.
        if (clicked && clicked == open) model_.openFullDiskAccessSettings();
        if (clicked && clicked == anyway) model_.scan(true);
    });
    // Returns at once, unlike exec(); the answer arrives in the handler above.
    alert_->open();
}

}  // namespace brimvale
