// Every painted list used from the keyboard alone, as Qt's own lists are: Tab to the list and out
// again, a current row that skips headings, Space and Return for the row's main button, and the
// Menu key or Shift+F10 for the row's menu, which offers every button of the row.

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "panes/apps_pane.hpp"
#include "panes/exclusions_view.hpp"
#include "panes/log_pane.hpp"
#include "sheets/confirm_sheet.hpp"
#include "sheets/result_sheets.hpp"
#include "sheets/sheet_presenter.hpp"
#include "window_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using brimvale::test::resultWith;

namespace {

// Keys are sent to whichever widget has the focus, not to a chosen one, so a test fails when the
// focus is not where a user would expect it.
class Keyboard : public test::WindowTest {
  protected:
    // The base class makes the window first. It must then be active, because Qt gives the keyboard
    // focus only to a widget in the active window.
    void SetUp() override {
        WindowTest::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // The painted list the detail area, or the sheet, shows.
    ButtonRowsView* shownList() const {
        // An open sheet comes first, as it covers the window and takes its input. Null means that
        // no painted list is visible.
        QWidget* in = window->sheets().dialog() ? window->sheets().dialog() : window->detail();
        for (ButtonRowsView* list : in->findChildren<ButtonRowsView*>())
            if (list->isVisible()) return list;
        return nullptr;
    }

    // Tabs from `from` until `target` has the keyboard: whether it ever does.
    // Gives `to` the keyboard. The offscreen platform leaves no window active once a sheet or a
    // popup closed, as a desktop does not: its window is made active again first.
    static bool giveKeyboard(QWidget* to) {
        to->window()->activateWindow();
        if (!QTest::qWaitForWindowActive(to->window())) return false;
        // Tab is given as the reason, so the widget behaves as if the keyboard had arrived by that
        // key and not by a click.
        to->setFocus(Qt::TabFocusReason);
        return QApplication::focusWidget() == to;
    }
    static bool tabTo(QWidget* from, QWidget* target) {
        if (!giveKeyboard(from)) return false;
        // The limit of 80 ends the walk when the target is outside the tab order, which would
        // otherwise go round forever. The focused widget is asked for again at each step, since
        // each Tab moves it.
        for (int i = 0; i < 80 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    }
    // Tab leaves the list for another widget, and Shift+Tab comes back to the same row.
    static void tabsOutAndBack(ButtonRowsView& list) {
        // The row is kept to compare with later: coming back to the list must not start again at
        // its first row.
        const int row = list.currentIndex().row();
        QTest::keyClick(&list, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        EXPECT_TRUE(next && next != &list) << "Tab leaves the list";
        // Shift+Tab is sent to the widget that now has the focus, as the list no longer receives
        // keys.
        QTest::keyClick(next, Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), &list);
        EXPECT_EQ(list.currentIndex().row(), row);
    }

    static void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The key is a plain int so that the tests can keep keys in tables, and it is turned back
        // into Qt's type here.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        // Lets events queued by the key be handled before the caller looks at the result.
        QTest::qWait(0);
    }
    static QString current(const ButtonRowsView& list) { return list.currentIndex().data().toString(); }

    // What the keyboard's menu on the current row offers (a disabled item marked so), choosing
    // `choose` when given; the Menu key unless `shiftF10`.
    static QStringList menu(const QString& choose = {}, bool shiftF10 = false) {
        QStringList offered;
        bool atTheRow = false;
        // A guarded pointer, because the chosen action may destroy the widget that had the focus.
        // It then reads as null instead of dangling.
        const QPointer<QWidget> focused = QApplication::focusWidget();
        // Set before the key is pressed, because a menu may keep the key press from returning
        // until it closes. The timer fires inside the menu's own event loop in that case, and
        // otherwise in the processEvents call below. Either way it runs while the captured locals
        // still exist.
        QTimer::singleShot(0, [&] {
            auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without a menu the list of offers stays empty, which is how a test sees that a row
            // has none.
            if (!open) return;
            // At the current row of a list, or at the line of widgets that has the keyboard.
            auto* list = qobject_cast<ButtonRowsView*>(open->parentWidget());
            // One pixel is added at the bottom for a menu opened just under the row. A row with
            // its top at 40 and a height of 30 covers 40 to 69, and a menu placed at 70 still
            // counts as being at it.
            atTheRow = list ? list->visualRect(list->currentIndex())
                                  .adjusted(0, 0, 0, 1)
                                  .contains(list->viewport()->mapFromGlobal(open->pos()))
                            : open->parentWidget()
                                  ->rect()
                                  .adjusted(0, 0, 0, 1)
                                  .contains(open->parentWidget()->mapFromGlobal(open->pos()));
            QAction* chosen = nullptr;
            for (QAction* a : open->actions()) {
                if (a->isSeparator()) continue;
                // Disabled actions are listed too, with a mark, so that a test can tell one that
                // is greyed out from one that is missing.
                offered << a->text() + (a->isEnabled() ? "" : " (off)");
                if (a->text() == choose) chosen = a;
            }
            QAction* first = nullptr;
            for (QAction* a : open->actions())
                if (!first && !a->isSeparator() && a->isEnabled()) first = a;
            EXPECT_EQ(open->activeAction(), first) << "the first it offers is ready for Return";
            // Closed before the action runs, since the action may open a sheet, and a popup still
            // open would hold the keyboard. Closing chooses nothing by itself, so the action is
            // triggered by hand.
            open->close();
            if (chosen) chosen->trigger();
        });
        if (shiftF10)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Menu);
        QCoreApplication::processEvents();  // the check above runs now, whether a menu opened or not
        EXPECT_TRUE(offered.isEmpty() || atTheRow) << "the menu opens at the current row";
        // With the popup gone there may be no active window, and the next key would have no
        // focused widget to go to. A modal sheet is preferred, because it blocks the window behind
        // it.
        if (!QApplication::activeWindow() && focused) {
            QWidget* next =
                QApplication::activeModalWidget() ? QApplication::activeModalWidget() : focused->window();
            next->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(next));
        }
        QTest::qWait(0);
        return offered;
    }

    // The starting point for tabbing to a list: the first line edit found in the window.
    QLineEdit* filter() const { return window->findChild<QLineEdit*>(); }
};

// A finding of 1 MB placed in a named group, which gives the list a header row above it. Equal
// sizes leave size out of the order of the rows.
Finding grouped(std::string id, std::string group, Safety safety, CleanAction action = CleanAction::trash) {
    Finding f = finding(std::move(id), Section::caches, 1'000'000, safety, true, std::move(action));
    f.group = std::move(group);
    return f;
}

}  // namespace

TEST_F(Keyboard, FindingRowsTickOpenAndExclude) {
    Finding b = grouped("b", "Apps", Safety::review);
    // With a breakdown the row's menu gains What It Is Made Of, so b and a differ in what they
    // offer.
    b.breakdown = std::vector<Part>{{"Part", 1'000'000}};
    model->show(resultWith(
        {grouped("a", "Apps", Safety::safe), b, grouped("c", "Apps", Safety::info, CleanAction::none),
         grouped("log", "Logs", Safety::safe), grouped("careful", "Logs", Safety::careful)}));
    // Clears what showing the result had selected, so the first Select All has something to do.
    model->setSelected({});
    model->setPane(Pane::caches);
    layOut();
    ButtonRowsView* list = shownList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(tabTo(filter(), list));
    EXPECT_EQ(current(*list), "Apps") << "a header whose link ticks is a row to be on";
    tabsOutAndBack(*list);

    using Ids = std::unordered_set<std::string>;
    // Each step starts from the ticks and the row the one before it left. Return on Apps gives a
    // and b, Space there clears them, a is ticked and unticked, then b is ticked. Space on c
    // leaves b alone.
    const struct {
        int key;
        QString row;  // the current row's text, after moving down when it is not the current one
        Ids ticked;   // after the key
    } keys[] = {
        {Qt::Key_Return, "Apps", {"a", "b"}},  // Select All, not the finding without an action
        {Qt::Key_Space, "Apps", {}},           // Deselect All
        {Qt::Key_Space, "Title a", {"a"}},    {Qt::Key_Return, "Title a", {}},
        {Qt::Key_Space, "Title b", {"b"}},    {Qt::Key_Space, "Title c", {"b"}},  // nothing to tick
    };
    for (const auto& k : keys) {
        // Moves down one row at most, so a row that was skipped or came out of order fails the
        // next line.
        if (current(*list) != k.row) key(Qt::Key_Down);
        ASSERT_EQ(current(*list), k.row);
        key(k.key);
        EXPECT_EQ(model->selected(), k.ticked) << k.row.toStdString() << " " << k.key;
    }

    const QStringList rowMenu{"Show in Finder", "Copy Path", "Never Propose This"};
    EXPECT_EQ(menu(), rowMenu) << "no checkbox on a finding without an action";
    // Up from c to b, which is still ticked from the table above: its menu therefore begins with
    // Deselect.
    key(Qt::Key_Up);
    EXPECT_EQ(menu("Copy Path"), QStringList({"Deselect", "What It Is Made Of"}) + rowMenu);
    EXPECT_EQ(QApplication::clipboard()->text(), "/Users/al/b");
    key(Qt::Key_End);
    EXPECT_EQ(current(*list), "Title careful");
    // From the last row, up past log to the header of its group.
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_EQ(current(*list), "Logs");
    EXPECT_EQ(menu("Select All"), QStringList{"Select All"});
    // Careful findings are ticked by the header as well: the level of safety does not keep one out
    // of Select All.
    EXPECT_TRUE(model->isSelected("log") && model->isSelected("careful"));
    key(Qt::Key_Down);
    // Opened by Shift+F10 this time. Excluding the finding takes its row out of the list, so the
    // current row has to find a new place.
    EXPECT_EQ(menu("Never Propose This", true), QStringList({"Deselect"}) + rowMenu);
    layOut();
    EXPECT_TRUE(model->exclusions().items.contains("log"));
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(current(*list), "Title careful") << "the row that came in its place";
}

TEST_F(Keyboard, LogRowsPutBack) {
    // The sizes fall from 4 to 1, so the order a, b, c, gone is the same whether taken as listed
    // or by size. The checks below rely on it by index.
    model->show(
        resultWith({finding("a", Section::caches, 4, Safety::safe, true),
                    finding("b", Section::caches, 3, Safety::safe, true),
                    finding("c", Section::caches, 2, Safety::safe, true),
                    finding("gone", Section::caches, 1, Safety::safe, true, CleanAction::deleteContents)}));
    fake.clean.answer = [](const Finding& f) {
        CleanOutcome out{f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt};
        // The last finding reports no move into the Trash, so nothing of it can be put back.
        if (f.id != "gone") out.moved = {{f.paths[0], "/Users/al/.Trash/" + f.id}};
        return out;
    };
    model->clean(false, false, false);
    ASSERT_TRUE(test::waitUntil([&] { return model->outcomes().has_value(); }));
    model->setOutcomes(std::nullopt);
    // Filled before the log is shown, so its first count already finds the three items.
    fake.clean.inTrash = {"/Users/al/.Trash/a", "/Users/al/.Trash/b", "/Users/al/.Trash/c"};
    fake.clean.present = fake.clean.inTrash;
    model->setPane(Pane::log);
    layOut();
    auto* pane = qobject_cast<LogPane*>(window->detail());
    ButtonRowsView* list = shownList();
    ASSERT_TRUE(pane && list);
    ASSERT_TRUE(tabTo(&pane->clearButton(), list));
    ASSERT_EQ(list->currentIndex().row(), 0) << "the record's header";
    tabsOutAndBack(*list);
    // The header's button carries a count made in the background, so its text is polled for.
    // Exactly one button is required, so a second one on the header would fail too.
    const auto putBackAllOffered = [&](const QString& text) {
        return test::waitUntil([&] {
            const auto buttons = pane->delegate().buttonsOf(0);
            return buttons.size() == 1 && buttons.front().text == text;
        });
    };
    ASSERT_TRUE(putBackAllOffered("Put Back All 3"));

    // The items: one deleted for good offers nothing; one in the Trash is put back by Space.
    key(Qt::Key_End);
    EXPECT_EQ(current(*list), "Title gone");
    // With nothing to offer, no menu opens, and Return on the same row must leave no note either.
    EXPECT_EQ(menu(), QStringList{});
    key(Qt::Key_Return);
    EXPECT_FALSE(model->putBackNote());
    key(Qt::Key_Home);
    key(Qt::Key_Down);
    EXPECT_EQ(current(*list), "Title a");
    EXPECT_EQ(menu(), QStringList({"Put Back", "Show in the Trash"}));
    // Pressed twice before it is done: once put back, and said so.
    key(Qt::Key_Space);
    key(Qt::Key_Space);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(model->log().front().items[0].restored);
    // The second press must not slide on to the next item: b is still in the Trash.
    EXPECT_FALSE(model->log().front().items[1].restored);
    ASSERT_TRUE(model->putBackNote());
    // A second attempt on an item already moved back would fail and say so in the note, hence the
    // search for those words.
    EXPECT_EQ(model->putBackNote()->find("could not"), std::string::npos) << *model->putBackNote();

    // Put Back All from the header's menu.
    key(Qt::Key_Up);
    // One of the three is back, so the header must come to offer two before its menu is opened by
    // that exact text.
    ASSERT_TRUE(putBackAllOffered("Put Back All 2"));
    EXPECT_EQ(menu("Put Back All 2"), QStringList{"Put Back All 2"});
    ASSERT_TRUE(test::settle(*model));
    // Only the first three are looked at. The fourth was deleted for good and cannot be restored.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(model->log().front().items[i].restored) << i;
}

TEST_F(Keyboard, ApplicationRowsUninstallAndCopyTheirIdentifier) {
    AppInfo editor;
    editor.name = "Editor";
    editor.bundleID = "com.example.editor";
    editor.path = "/Applications/Editor.app";
    editor.bytes = 400'000'000;
    AppInfo safari;
    safari.name = "Safari";
    safari.bundleID = "com.apple.Safari";
    safari.path = "/Applications/Safari.app";
    // Protection leaves the row in the list and reachable by keys, but its main button must do
    // nothing.
    safari.isProtected = true;
    ScanResult r = resultWith({});
    r.apps = {editor, safari};
    model->show(r);
    model->setPane(Pane::applications);
    layOut();
    ButtonRowsView* list = shownList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(tabTo(filter(), list));
    EXPECT_EQ(current(*list), "Editor");
    tabsOutAndBack(*list);

    key(Qt::Key_Down);
    EXPECT_EQ(current(*list), "Safari");
    key(Qt::Key_Down);
    EXPECT_EQ(current(*list), "Safari") << "the last row stays the current one";
    key(Qt::Key_Space);
    key(Qt::Key_Return);
    // Opening the sheet may take background work, so its absence proves something only after the
    // model has settled.
    ASSERT_TRUE(test::settle(*model));
    EXPECT_FALSE(model->uninstalling()) << "a protected application";
    // Uninstall is still shown, but switched off, while the other two entries work for a protected
    // application too.
    EXPECT_EQ(menu("Copy Bundle Identifier", true),
              QStringList({"Uninstall… (off)", "Show in Finder", "Copy Bundle Identifier"}));
    EXPECT_EQ(QApplication::clipboard()->text(), "com.apple.Safari");

    key(Qt::Key_Up);
    key(Qt::Key_Return);
    ASSERT_TRUE(test::settle(*model));
    ASSERT_TRUE(model->uninstalling());
    EXPECT_EQ(model->uninstalling()->path, editor.path);
    model->setUninstalling(std::nullopt);
    layOut();
    // The sheet took the keyboard and has closed, so the list is given it again before its menu
    // key can arrive.
    ASSERT_TRUE(giveKeyboard(list));
    // The menu must lead to the same sheet, for the same application, as Return did above.
    EXPECT_EQ(menu("Uninstall…"), QStringList({"Uninstall…", "Show in Finder", "Copy Bundle Identifier"}));
    ASSERT_TRUE(test::settle(*model));
    ASSERT_TRUE(model->uninstalling());
    EXPECT_EQ(model->uninstalling()->path, editor.path);
    model->setUninstalling(std::nullopt);
}

TEST_F(Keyboard, ExclusionLinesSkipTheHeadingsAndProposeAgain) {
    // Two folders and one finding make five rows: a heading, ~/A, ~/B, a second heading and Title
    // x. The keyboard may stop on the three that are not headings.
    model->excludeFolder("/Users/al/A");
    model->excludeFolder("/Users/al/B");
    model->exclude(finding("x", Section::caches, 1, Safety::safe, true));
    model->setPane(Pane::exclusions);
    layOut();
    auto* pane = qobject_cast<ExclusionsView*>(window->detail());
    ButtonRowsView* list = shownList();
    ASSERT_TRUE(pane && list);
    ASSERT_TRUE(tabTo(filter(), list));
    EXPECT_EQ(current(*list), "~/A") << "past the heading";
    tabsOutAndBack(*list);
    // Above ~/A there is only the heading, so Up stays where it is.
    key(Qt::Key_Up);
    EXPECT_EQ(current(*list), "~/A");
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(current(*list), "Title x") << "past the second heading";
    key(Qt::Key_Up);
    EXPECT_EQ(menu(), QStringList{"Propose Again"});
    // Removes ~/B, the last folder, and the current row falls back to ~/A instead of moving on to
    // the heading below.
    key(Qt::Key_Return);
    EXPECT_EQ(model->exclusions().folders, std::vector<std::string>{"/Users/al/A"});
    EXPECT_EQ(current(*list), "~/A");
    // A key held down is one press: its repeats would take the next row, and the next.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", /*autorep=*/true);
    // Sent directly because the event must carry the repeat flag, which marks it as a held key.
    // The folder list must stay as it was.
    QApplication::sendEvent(list, &held);
    EXPECT_EQ(model->exclusions().folders, std::vector<std::string>{"/Users/al/A"});
    key(Qt::Key_Space);
    layOut();
    // Taking out the last folder removes its heading as well, so the current row lands on the one
    // line left.
    EXPECT_TRUE(model->exclusions().folders.empty());
    EXPECT_EQ(current(*list), "Title x") << "never the heading the folders' row leaves";
    EXPECT_EQ(menu("Propose Again"), QStringList{"Propose Again"});
    EXPECT_TRUE(model->exclusions().isEmpty());
}

// The confirm sheet's list has nothing to press, but the keyboard goes through it, and its badges
// keep their help.
TEST_F(Keyboard, ConfirmListIsReachedAndItsBadgesExplain) {
    model->show(resultWith({finding("a", Section::caches, 3, Safety::safe, true),
                            finding("b", Section::caches, 2, Safety::careful, true)}));
    model->setSelected({"a", "b"});
    model->setConfirming(true);
    // Work started by opening the sheet is let finish first, so that the list does not change
    // while it is being tabbed through.
    ASSERT_TRUE(test::settle(*model));
    layOut();
    auto* confirm = qobject_cast<ConfirmSheet*>(window->sheets().dialog());
    ButtonRowsView* list = shownList();
    ASSERT_TRUE(confirm && list);
    ASSERT_TRUE(tabTo(&confirm->cleanButton(), list));
    EXPECT_EQ(current(*list), "Title a");
    tabsOutAndBack(*list);
    key(Qt::Key_Down);
    EXPECT_EQ(current(*list), "Title b");
    EXPECT_EQ(menu(), QStringList{});
    key(Qt::Key_Return);
    EXPECT_TRUE(model->confirming()) << "Clean is bound to no key";

    // Help depends on the place within a row: 20 pixels in from its left edge lies on the badge,
    // while the middle of the row, tried below, has no help.
    const auto badgeHelp = [&](int row) {
        const QRect rect = list->visualRect(confirm->rows().index(row));
        return list->help(row, QPoint(rect.left() + 20, rect.center().y())).toStdString();
    };
    // Row 0 is the safe finding and row 1 the careful one, so the two texts show that the help
    // follows the finding's level.
    EXPECT_EQ(badgeHelp(0),
              "Caches and build products. Rebuilt or downloaded again when something needs them.");
    EXPECT_EQ(badgeHelp(1), "Your own files. Nothing can rebuild them.");
    const QRect rect = list->visualRect(confirm->rows().index(0));
    EXPECT_TRUE(list->help(0, QPoint(rect.center().x(), rect.center().y())).isEmpty());
    confirm->reject();
}

// A failure's reason on the result sheet is copied by Ctrl+C and by "Copy"; Return is still Done.
TEST_F(Keyboard, FailureReasonsAreCopied) {
    model->show(resultWith({finding("a", Section::caches, 3, Safety::safe, true),
                            finding("b", Section::caches, 2, Safety::safe, true)}));
    // Both findings fail with a message that begins with their own id, so the copied text shows
    // which row it came from.
    fake.clean.answer = [](const Finding& f) {
        return CleanOutcome{f.id, f.title, false, f.id + ": No permission.", {}, std::nullopt, std::nullopt};
    };
    model->clean(false, false, false);
    // The cleaning sheet is a dialog too, so a dialog alone is not enough. Outcomes exist once the
    // clean has ended.
    ASSERT_TRUE(test::waitUntil([&] { return window->sheets().dialog() != nullptr && model->outcomes(); }));
    layOut();
    auto* result = qobject_cast<ResultSheet*>(window->sheets().dialog());
    ASSERT_TRUE(result);
    ButtonRowsView& list = result->failures();
    QPushButton* done = button<QPushButton>("Done", result);
    ASSERT_TRUE(done);
    ASSERT_TRUE(tabTo(done, &list));
    EXPECT_EQ(current(list), "Title a");
    tabsOutAndBack(list);
    key(Qt::Key_Down);
    // Copies from the current row, now b, with no text selected first.
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "b: No permission.");
    key(Qt::Key_Up);
    EXPECT_EQ(menu("Copy"), QStringList{"Copy"});
    EXPECT_EQ(QApplication::clipboard()->text(), "a: No permission.");
    // The list has the focus here and has no use for Return, so the key must pass on to the
    // sheet's default button.
    key(Qt::Key_Return);
    EXPECT_FALSE(model->outcomes()) << "Return chose Done";
}

// The comparison's lines are widgets, not a painted list: a folder's line takes the keyboard for
// its menu, a finding's has none and is passed over.
TEST_F(Keyboard, HistoryFolderLinesOpenTheirMenu) {
    // Folder and finding change in opposite directions between two scans, so both have a line in
    // the comparison: Movies grows from 100 MB to 300 MB and the finding shrinks from 300 MB to
    // 100 MB.
    ScanResult result = resultWith({finding("big", Section::caches, 300'000'000, Safety::safe, true)});
    result.home = "/Users/al";
    result.tree = {{"/Users/al/Movies", 100'000'000}};
    fake.defaultResult = result;
    model->scan(false);
    // The first scan must be in the history before the fake's answer is replaced, or both entries
    // could hold the same numbers.
    ASSERT_TRUE(test::waitUntil([&] { return model->history().size() == 1; }));
    result.tree = {{"/Users/al/Movies", 300'000'000}};
    result.findings[0].bytes = 100'000'000;
    fake.defaultResult = result;
    // The fake clock is set as well, so the second scan has a time of its own.
    fake.now = Date{1'700'100'000};
    model->scan(false);
    ASSERT_TRUE(test::waitUntil([&] { return model->history().size() == 2; }));
    model->setPane(Pane::history);
    layOut();
    // Lines are found by accessible name, the name a screen reader would use. Invisible ones are
    // left out, so a line on the side not shown gives null.
    const auto line = [&](const QString& name) -> QWidget* {
        for (QWidget* w : window->detail()->findChildren<QWidget*>())
            if (w->accessibleName() == name && w->isVisible()) return w;
        return nullptr;
    };
    QWidget* movies = line("~/Movies");
    ASSERT_TRUE(movies);
    ASSERT_TRUE(tabTo(filter(), movies));
    EXPECT_EQ(menu(), QStringList{"Show in Finder"});
    EXPECT_EQ(menu({}, true), QStringList{"Show in Finder"});

    // Switches the comparison from folders to findings through its own button, which is found by
    // its text.
    for (QAbstractButton* b : window->detail()->findChildren<QAbstractButton*>())
        if (b->text() == "Findings") b->click();
    layOut();
    QWidget* big = line("Title big");
    ASSERT_TRUE(big);
    // A line without a menu has nothing for the keyboard to do, so Tab must not stop on it.
    EXPECT_EQ(big->focusPolicy(), Qt::NoFocus);
}
