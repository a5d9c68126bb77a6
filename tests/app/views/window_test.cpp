/*
 * Tests the main window as a whole: which view fills the detail area, and how the action bar,
 * sheets, access alert, sidebar, filter field and notices keep in step with the model. It works in
 * both directions: clicks and keys must reach the model, and calls on the model must show in the
 * window. Scans and disk readings run in the background, so a test holds a scan at a gate or waits
 * with settle() before it checks the outcome, and calls layOut() before it relies on geometry.
 */
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <chrono>
#include <set>
#include <thread>

#include "panes/findings_pane.hpp"
#include "panes/plan_view.hpp"
#include "sheets/sheet_presenter.hpp"
#include "shell/action_bar.hpp"
#include "shell/scanning_view.hpp"
#include "shell/sidebar.hpp"
#include "shell/stores_notice.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"
#include "widgets/symbol_label.hpp"
#include "widgets/text_block.hpp"
#include "window_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using brimvale::test::resultWith;
using D = brimvale::Routing::Detail;

namespace {

class Window : public test::WindowTest {};

// One finding in every section, so that each category card and pane has something to show.
ScanResult everySection() {
    std::vector<Finding> findings;
    for (Section section : Sections::allCases())
        findings.push_back(
            finding(std::string(Sections::rawValue(section)), section, 2'000'000'000, Safety::review, true));
    return resultWith(std::move(findings));
}

// Both caches findings are in the plan, 500 bytes together, but show() ticks just "c1", the safe
// one with 300. "l1" is neither planned nor ticked.
ScanResult twoSections() {
    return resultWith({finding("c1", Section::caches, 300, Safety::safe, true),
                       finding("c2", Section::caches, 200, Safety::review, true),
                       finding("l1", Section::largeFiles, 5'000'000, Safety::careful, false)});
}

}  // namespace

TEST_F(Window, DetailFollowsPhaseAndPane) {
    EXPECT_EQ(window->route(), (Routing::Route{D::pane, Pane::overview}));
    EXPECT_EQ(window->scanButton().text(), "Scan");
    EXPECT_FALSE(window->exportButton().isEnabled());

    // Before a scan a pane that needs a result offers to scan.
    model->setPane(Pane::plan);
    EXPECT_EQ(window->route(), (Routing::Route{D::emptyState, Pane::plan}));
    layOut();
    test::Gate gate;
    // The fake scan waits at the gate, so that the window can be examined in the scanning phase;
    // otherwise the scan might be over before the checks.
    fake.queueScan([&](ScanProgress&) {
        gate.wait();
        return twoSections();
    });
    QAbstractButton* scanThisMac = button("Scan This Mac", window->detail());
    ASSERT_TRUE(scanThisMac);
    scanThisMac->click();
    EXPECT_EQ(model->phase(), AppModel::Phase::scanning);
    // The cast is the check: it gives null when the detail area holds another kind of view.
    EXPECT_TRUE(qobject_cast<ScanningView*>(window->detail()));
    EXPECT_FALSE(window->scanButton().isEnabled());
    EXPECT_FALSE(window->exportButton().isEnabled()) << "no result yet, even while scanning";
    EXPECT_EQ(qobject_cast<ScanningView*>(window->detail())->cancelButton().toolTip(), "Stops the scan.");

    // The scanning view stays whatever pane is chosen.
    model->setPane(Pane::history);
    EXPECT_EQ(window->route().detail, D::scanning);
    // A pane chosen during a scan is remembered, not shown: the plan appears once the phase is
    // ready.
    model->setPane(Pane::plan);
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return model->phase() == AppModel::Phase::ready; }));
    EXPECT_TRUE(qobject_cast<PlanView*>(window->detail()));
    EXPECT_EQ(window->scanButton().text(), "Scan Again");
    EXPECT_TRUE(window->exportButton().isEnabled());

    model->setPane(Pane::caches);
    EXPECT_TRUE(qobject_cast<FindingsPane*>(window->detail()));
    model->setPane(std::nullopt);
    EXPECT_EQ(window->route(), (Routing::Route{D::pane, Pane::overview}));

    // Escape cancels a scan and the earlier result comes back.
    fake.queueScan([&](ScanProgress& progress) {
        while (!progress.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return twoSections();
    });
    model->setPane(Pane::caches);
    window->scanButton().click();
    ASSERT_EQ(model->phase(), AppModel::Phase::scanning);
    layOut();
    // Now there is an earlier result to fall back on, so the tool tip promises to keep it; during
    // the first scan there was none.
    EXPECT_EQ(qobject_cast<ScanningView*>(window->detail())->cancelButton().toolTip(),
              "Stops the scan and keeps what the last one found.");
    // No wait follows the key: the phase must be ready at once, even if the scan's thread is still
    // in its 2 ms sleep.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(model->phase(), AppModel::Phase::ready);
    EXPECT_TRUE(qobject_cast<FindingsPane*>(window->detail()));
}

TEST_F(Window, ActionBarWhileReadyAndSomethingTicked) {
    EXPECT_FALSE(window->actionBar().isVisible());
    model->show(twoSections());
    layOut();
    ASSERT_TRUE(window->actionBar().isVisible()) << "the safe plan finding is ticked";
    // The ticked "c1" has 300 bytes, which read as "1 KB" and not as zero.
    EXPECT_EQ(window->actionBar().total().text(), "1 KB selected");
    EXPECT_EQ(window->actionBar().count().text(), "1 item, across all categories");

    window->actionBar().reviewButton().click();
    ASSERT_TRUE(test::settle(*model)) << "the sheet shows once what it says of the disk is known";
    EXPECT_TRUE(model->confirming());
    ASSERT_EQ(window->sheets().current(), Sheet::confirm);
    window->sheets().dialog()->reject();
    EXPECT_FALSE(model->confirming()) << "closing the sheet tells the model";

    // The bar needs a tick as well as a ready phase: with the last tick gone it hides, although
    // the result is still there.
    window->actionBar().deselectButton().click();
    EXPECT_TRUE(model->selected().empty());
    EXPECT_FALSE(window->actionBar().isVisible());
}

TEST_F(Window, SheetsShowOneAtATimeByPriority) {
    model->show(twoSections());
    model->setConfirming(true);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(window->sheets().current(), Sheet::confirm);
    // Kept to compare the object itself later: a new dialog of the same kind would have lost what
    // was chosen on this one.
    QDialog* choosing = window->sheets().dialog();
    // A report that comes while the user chooses (an export that failed) waits for the choice:
    // the confirm sheet, and what was chosen on it, stay.
    model->setOutcomes(std::vector<CleanOutcome>{});
    EXPECT_EQ(window->sheets().current(), Sheet::confirm) << "a choice is not taken away";
    EXPECT_EQ(window->sheets().dialog(), choosing);
    model->setConfirming(false);
    EXPECT_EQ(window->sheets().current(), Sheet::result) << "the report once the choice is made";
    // Even an empty list of outcomes counts as a report. Closing its sheet resets the optional in
    // the model, and then no sheet is left to show.
    window->sheets().dialog()->reject();
    EXPECT_FALSE(model->outcomes().has_value());
    EXPECT_EQ(window->sheets().current(), std::nullopt);
}

TEST_F(Window, AccessAlertScansAnywayOrCancels) {
    // Without full disk access a click on Scan first runs a check in the background, with the
    // phase already at scanning; then the phase returns to idle and the alert asks what to do.
    fake.fullDiskAccess = false;
    window->scanButton().click();
    EXPECT_EQ(model->phase(), AppModel::Phase::scanning) << "while the access check runs";
    ASSERT_TRUE(test::settle(*model));
    QMessageBox* alert = window->accessAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(model->phase(), AppModel::Phase::idle);
    EXPECT_EQ(button("Open Privacy Settings", alert), nullptr) << "this system has no such page";
    button("Cancel", alert)->click();
    EXPECT_FALSE(model->askingForAccess());
    EXPECT_EQ(model->phase(), AppModel::Phase::idle);

    // Cancel is not remembered: the next scan asks again.
    window->scanButton().click();
    ASSERT_TRUE(test::settle(*model));
    ASSERT_TRUE(window->accessAlert());
    button("Scan Anyway", window->accessAlert())->click();
    EXPECT_FALSE(model->askingForAccess());
    EXPECT_EQ(model->phase(), AppModel::Phase::scanning);
}

TEST_F(Window, SidebarChoosesPanesAndShowsWhatThePlanFrees) {
    model->show(twoSections());
    Sidebar& sidebar = window->sidebar();
    // A row gives its figure as text under the role Qt::UserRole + 1; an empty text means that the
    // pane shows none.
    auto number = [&](Pane pane) {
        return sidebar.rows().index(sidebar.rows().rowOf(pane)).data(Qt::UserRole + 1).toString();
    };
    // The figure is what the plan holds, ticked or not: 300 + 200 bytes, shown as "1 KB".
    EXPECT_EQ(number(Pane::caches), "1 KB");
    EXPECT_EQ(number(Pane::plan), "1 KB");
    EXPECT_EQ(number(Pane::largeFiles), "") << "listed but not in the plan";
    EXPECT_EQ(number(Pane::map), "");

    // Both directions are checked: a current row, or a cleared selection, in the list sets the
    // model's pane, and a pane set on the model selects its row.
    sidebar.list().setCurrentIndex(sidebar.rows().index(sidebar.rows().rowOf(Pane::largeFiles)));
    EXPECT_EQ(model->pane(), Pane::largeFiles);
    sidebar.list().clearSelection();
    EXPECT_EQ(model->pane(), std::nullopt);
    model->setPane(Pane::mail);
    const QModelIndexList chosen = sidebar.list().selectionModel()->selectedIndexes();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.front().row(), sidebar.rows().rowOf(Pane::mail));
}

TEST_F(Window, FilterFieldWritesTheSearchText) {
    QTest::keyClicks(&window->searchField(), "cache");
    EXPECT_EQ(model->search(), "cache");
    model->setSearch("");
    EXPECT_EQ(window->searchField().text(), "");
}

// At the window's smallest size a header's second line of subtitle is whole, and the category
// grid holds as many columns of 230 as fit, whatever sizes the window had before.
TEST_F(Window, MinimumSizeKeepsHeadersWholeAndFillsTheGrid) {
    EXPECT_EQ(window->sidebar().width(), 250) << "the sidebar opens at its ideal width";
    model->show(everySection());
    const QSize smallest = window->minimumSize();
    ASSERT_EQ(smallest, QSize(1040, 660));
    window->resize(smallest);
    layOut();
    EXPECT_EQ(window->sidebar().width(), 250);

    // Heights are compared with the font's own line spacing, since a fixed number of pixels would
    // not suit every system's font.
    const int oneLine = QFontMetrics(Style::font(Style::Text::callout)).lineSpacing();
    for (Pane pane : {Pane::plan, Pane::applications, Pane::developer}) {
        model->setPane(pane);
        layOut();
        auto* header = window->detail()->findChild<PaneHeader*>();
        ASSERT_TRUE(header) << Panes::rawValue(pane);
        const TextBlock& subtitle = header->subtitle();
        // heightForWidth() tells what the text needs and height() what it was given. The first
        // check makes sure that the text really wraps at this width, without which the second
        // would prove little.
        EXPECT_EQ(subtitle.heightForWidth(subtitle.width()), 2 * oneLine)
            << Panes::rawValue(pane) << ": the subtitle takes two lines here";
        EXPECT_EQ(subtitle.height(), 2 * oneLine) << Panes::rawValue(pane);
        // Brought into the header's coordinates, so that the two rectangles can be compared.
        const QRect inHeader(subtitle.mapTo(header, QPoint(0, 0)), subtitle.size());
        EXPECT_TRUE(header->rect().contains(inHeader)) << Panes::rawValue(pane) << ": nothing of it is cut";
    }

    // Counts columns by their left edges: cards below one another share an x, so the set holds one
    // entry per column. Without a grid the result is 0, which fails the comparisons below.
    auto columnsOfTheGrid = [&] {
        model->setPane(Pane::overview);
        layOut();
        QWidget* grid = nullptr;
        for (QWidget* w : window->detail()->findChildren<QWidget*>())
            if (w->accessibleName() == "Categories") grid = w;
        std::set<int> lefts;
        for (QWidget* card :
             grid ? grid->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : QList<QWidget*>()) {
            EXPECT_GE(card->width(), 230);
            lefts.insert(card->x());
        }
        return lefts.size();
    };
    // The window's 1040 less the sidebar's 250 leaves at most 790: enough for three cards of 230
    // (690), not for four (920).
    EXPECT_EQ(columnsOfTheGrid(), 3u);
    // The window grows while another pane is shown, so the grid has to fit a size it did not see
    // change.
    model->setPane(Pane::caches);
    window->resize(1600, 900);
    layOut();
    // A width of 1100 holds four cards (920) but not five (1150).
    EXPECT_EQ(columnsOfTheGrid(), 4u) << "the page is at most 1100 wide";
    window->resize(smallest);
    layOut();
    EXPECT_EQ(columnsOfTheGrid(), 3u) << "the same width gives the same columns";

    // The grid adds no empty height under the page: scrolled to the end, the last items show.
    auto* page = window->detail()->findChild<QScrollArea*>();
    ASSERT_TRUE(page);
    page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
    layOut();
    FindingList* heaviest = nullptr;
    for (FindingList* l : window->detail()->findChildren<FindingList*>())
        if (l->accessibleName() == "Heaviest items") heaviest = l;
    ASSERT_TRUE(heaviest);
    // A widget scrolled out of view still counts as visible in Qt, so the list's rectangle is
    // compared with the viewport instead.
    const QRect shown(heaviest->mapTo(page->viewport(), QPoint(0, 0)), heaviest->size());
    EXPECT_TRUE(page->viewport()->rect().intersects(shown));
}

// Closed to the menu-bar item, the window stops reading the free space every minute, after one
// last reading; shown again, it starts over.
TEST_F(Window, FreeSpaceIsReadEveryMinuteOnlyWhileShown) {
    EXPECT_TRUE(window->refreshesFreeSpace());
    // Changed before the window is hidden, so that the last reading has a new value to bring to
    // the model.
    fake.volume.free = 7'000'000'000;
    window->hide();
    EXPECT_FALSE(window->refreshesFreeSpace());
    ASSERT_TRUE(test::settle(*model)) << "read off the main thread";
    EXPECT_EQ(model->volume().free, 7'000'000'000);
    window->show();
    EXPECT_TRUE(window->refreshesFreeSpace());
}

// A file of the program's own that a save set aside: the window says so above every pane until
// the note is dismissed.
TEST_F(Window, SaysWhatASaveSetAsideUntilDismissed) {
    // Looked up from the window, not from detail(), and used again after a change of pane: the
    // notice must outlast the views that come and go.
    auto* notice = window->findChild<StoresNotice*>();
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->isVisible());
    // Written after SetUp has let the model read its stores, so the save meets contents that the
    // model has not read.
    tree.file("support/settings.json", R"({"thresholdGB": 20.5})");
    model->saveSettings();
    layOut();
    ASSERT_TRUE(model->storesNote());
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->findChild<SymbolLabel*>()->text(), QString::fromStdString(*model->storesNote()));
    model->setPane(Pane::history);
    layOut();
    EXPECT_TRUE(notice->isVisible());

    QAbstractButton* dismiss = nullptr;
    // Found by its accessible name, because button() goes by the visible text.
    for (QAbstractButton* b : notice->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Dismiss") dismiss = b;
    ASSERT_TRUE(dismiss);
    dismiss->click();
    layOut();
    EXPECT_FALSE(model->storesNote());
    EXPECT_FALSE(notice->isVisible());
}
