// The sheets and panes that remove data and put it back, offscreen, over fake clean services.

#include <QCheckBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "model/stores.hpp"
#include "panes/apps_pane.hpp"
#include "panes/log_pane.hpp"
#include "sheets/confirm_sheet.hpp"
#include "sheets/result_sheets.hpp"
#include "sheets/sheet_presenter.hpp"
#include "sheets/uninstall_sheet.hpp"
#include "shell/action_bar.hpp"
#include "widgets/style.hpp"
#include "widgets/symbol_label.hpp"
#include "widgets/text_block.hpp"
#include "window_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using brimvale::test::resultWith;

namespace {

// The window, model and fake services come from WindowTest. Added here are a typed look at the
// open sheet, a sample application, and helpers for the log, whose buttons are painted by a
// delegate and so cannot be found or clicked as widgets.
class CleanViews : public test::WindowTest {
  protected:
    template <typename T>
    T* sheet() const {
        // Null both when no sheet is open and when the open one is of another type, so a test can
        // poll for ResultSheet while the cleaning sheet still shows. A pointer taken earlier is
        // not reused once a sheet has been reopened.
        return qobject_cast<T*>(window->sheets().dialog());
    }
    // The sizes are chosen to tell the parts apart in a total: the bundle is 400 MB, the cache 30
    // MB and the launch daemon 4 KB. Bundle and cache together read as 430 MB.
    AppInfo editor() const {
        AppInfo app;
        app.name = "Editor";
        app.bundleID = "com.example.editor";
        app.path = "/Applications/Editor.app";
        app.bytes = 400'000'000;
        app.related = {{"/Users/al/Library/Caches/Editor", 30'000'000, "Cache"},
                       {"/Library/LaunchDaemons/editor.plist", 4'000, "Launch daemon"}};
        return app;
    }
    // The row of the log's item with this id.
    static int logRow(LogPane& log, const std::string& id) {
        // A row without an item, such as the record's header in row 0, gives null and is passed
        // over. The result is -1 when no row has the id.
        for (int i = 0; i < log.rows().rowCount(); ++i)
            if (const CleanRecord::Item* item = log.rows().item(i); item && item->id == id) return i;
        return -1;
    }
    static void press(ButtonRowsView& list, const QRect& button) {
        // An empty rectangle means the delegate offers no button there, so the helper fails
        // instead of clicking at a meaningless point. The assertion leaves this helper alone, not
        // the test that called it, and it needs a void return type.
        ASSERT_FALSE(button.isEmpty());
        // The click goes to the viewport, not to the list, because the delegate's rectangles are
        // in the viewport's coordinates.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, button.center());
    }
};

}  // namespace

// One selection followed through the whole path: confirm sheet, cleaning sheet, result sheet, log,
// Put Back and clearing the log. The steps build on each other, so their order matters.
TEST_F(CleanViews, ReviewCleanSeeTheResultThenTheLog) {
    ScanResult r = resultWith({finding("a", Section::caches, 3'000'000'000, Safety::safe, true),
                               finding("b", Section::caches, 1'000'000'000, Safety::safe, true)});
    model->show(r);
    // Finding b fails and yet reports a path in the Trash, as an item moved in part would. The
    // headline must then count a alone, 3 GB and not 4 GB, while the log can still put back both.
    fake.clean.answer = [](const Finding& f) {
        return CleanOutcome{f.id,
                            f.title,
                            f.id == "a",
                            f.id == "a" ? "Done." : "b: No permission.",
                            {{f.paths[0], "/Users/al/.Trash/" + f.id}},
                            std::nullopt,
                            std::nullopt};
    };
    // Nothing is ticked by hand: showing the result left both findings selected, which the two
    // rows of the sheet confirm.
    window->actionBar().reviewButton().click();
    layOut();
    ConfirmSheet* confirm = sheet<ConfirmSheet>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->rows().rowCount(), 2);
    EXPECT_EQ(confirm->cleanButton().text(), "Clean 2 Items");
    EXPECT_FALSE(confirm->moveBox().isVisible()) << "nothing to copy";
    // Another selection of the same size while it is open: it lists what Clean would clean.
    model->setSelected({"a"});
    // From a to b the count stays at one, so a sheet that compared only the number of selected
    // findings would still list a here.
    model->setSelected({"b"});
    ASSERT_EQ(confirm->rows().rowCount(), 1);
    EXPECT_EQ(confirm->rows().finding(0).id, "b");
    model->setSelected({"a", "b"});
    EXPECT_EQ(confirm->rows().rowCount(), 2);

    // A clean that holds at its first finding shows the cleaning sheet, which Escape cannot close.
    test::Gate gate;
    // The hook runs on the clean's own thread, so waiting there holds the clean at its first
    // finding while this thread goes on to look at the sheet and press Escape.
    fake.clean.duringRun = [&] { gate.wait(); };
    confirm->cleanButton().click();
    layOut();
    CleaningSheet* cleaning = sheet<CleaningSheet>();
    ASSERT_TRUE(cleaning);
    EXPECT_EQ(cleaning->counter().text(), "Cleaning 1 of 2");
    QTest::keyClick(cleaning, Qt::Key_Escape);
    EXPECT_EQ(sheet<CleaningSheet>(), cleaning);
    // Opened only after the Escape check: once the clean may go on, the cleaning sheet gives way
    // to the result sheet and there would be nothing left to test.
    gate.open();
    ASSERT_TRUE(test::waitUntil([&] { return sheet<ResultSheet>() != nullptr; }));

    ResultSheet* result = sheet<ResultSheet>();
    EXPECT_EQ(result->headline().text(), "3 GB cleaned");
    EXPECT_EQ(result->failedHeading().text(), "1 item could not be cleaned");
    EXPECT_EQ(result->failureRows().rowCount(), 1);
    button("Show Cleanup Log", result)->click();
    layOut();
    // The button does two things: it drops the outcomes, which closes the result sheet, and it
    // turns the window to the log.
    EXPECT_FALSE(model->outcomes());
    EXPECT_EQ(model->pane(), Pane::log);
    auto* log = qobject_cast<LogPane*>(window->detail());
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->clearButton().isEnabled());

    // Put Back on the row of the item that went to the Trash.
    fake.clean.inTrash = {"/Users/al/.Trash/a", "/Users/al/.Trash/b"};
    // The Trash was filled after the log had been shown, so the pane is left and entered again for
    // its count to see both paths. The log pointer is then fetched anew, since the earlier one may
    // not be the pane now shown.
    model->setPane(Pane::history);
    model->setPane(Pane::log);
    layOut();
    log = qobject_cast<LogPane*>(window->detail());
    ASSERT_TRUE(log);
    EXPECT_EQ(log->rows().putBackCount(0), 2u) << "a failed item still in the Trash counts too";
    EXPECT_FALSE(log->delegate().buttonRect(0, LogDelegate::putBackAll).isEmpty());
    // The row is looked up by id because the header takes a row too: an item's place in the record
    // is not its row in the list.
    press(log->list(), log->delegate().buttonRect(logRow(*log, "a"), LogDelegate::putBack));
    layOut();
    EXPECT_TRUE(log->banner().isVisible());
    EXPECT_EQ(model->putBackNote(), "Title a is back where it was. Scan again to see it in the lists.");
    // Item 0 is a, the first finding cleaned. The record keeps the item and marks it restored
    // instead of dropping it.
    EXPECT_TRUE(model->log().front().items[0].restored);
    log->clearLog(true);
    layOut();
    EXPECT_TRUE(model->log().empty());
    EXPECT_FALSE(log->clearButton().isEnabled());
    EXPECT_TRUE(log->banner().isVisible()) << "the note stays when the log is cleared";
}

// A long reason for a failure wraps to a second line of the log, inside its row.
TEST_F(CleanViews, ALongFailureReadsOnTwoLinesOfTheLog) {
    // One finding that fails with a long message, so that the record holds one item and the height
    // measured below is that of its row.
    model->show(resultWith({finding("a", Section::caches, 3'000'000'000, Safety::safe, true)}));
    const std::string reason =
        "Not copied, so not removed: a: the copy on the other disk differs from the original, "
        "so the original stays where it was and the copy was removed again.";
    fake.clean.answer = [&](const Finding& f) {
        return CleanOutcome{f.id, f.title, false, reason, {}, std::nullopt, std::nullopt};
    };
    model->clean(false, false, false);
    ASSERT_TRUE(test::waitUntil([&] { return model->outcomes().has_value(); }));
    // Dropping the outcomes closes the result sheet, so the window is free to show the log.
    model->setOutcomes(std::nullopt);
    model->setPane(Pane::log);
    layOut();
    auto* log = qobject_cast<LogPane*>(window->detail());
    ASSERT_TRUE(log);
    const int row = logRow(*log, "a");
    ASSERT_GE(row, 0);
    const QRect rect = log->list().visualRect(log->rows().index(row));
    // The bound is worked out from the same fonts the program's style gives, not from fixed
    // pixels, so it holds whatever font the machine has. With a title 17 pixels high and reason
    // lines of 15, the row must be at least 47 high.
    const int line = QFontMetrics(Style::font(Style::Text::callout)).lineSpacing();
    const int title = QFontMetrics(Style::font(Style::Text::body, QFont::Medium)).height();
    EXPECT_GE(rect.height(), title + 2 * line) << "its row is tall enough for both lines";
}

// A record too long to count at once is counted between events; a Put Back then changes its row
// and the count, and shows nothing anew.
TEST_F(CleanViews, ALongRecordIsCountedInSlicesAndAPutBackChangesItsRowAlone) {
    std::vector<CleanRecord::Item> items(2'500);
    // Id, title and both paths share the same number, so an item can be named in the fake Trash
    // and found again by its row.
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].id = "item" + std::to_string(i);
        items[i].title = "Item " + std::to_string(i);
        items[i].ok = true;
        items[i].how = "Moved to the Trash";
        items[i].moved = {Moved("/Users/al/" + items[i].id, "/Users/al/.Trash/" + items[i].id)};
    }
    // The record must be on disk before the model that reads it is made. The fixture's own model
    // already exists at this point, so a second one is built over the same support folder.
    ModelStores(fake.support).saveLog(CleanRecord(Date{1'700'000'000}, 0, items));
    // Two of the three items stand at the start and one at index 2400 of 2,500. A count that
    // stopped after its first part would find two, so reaching three shows that it went on to the
    // far end.
    fake.clean.inTrash = {"/Users/al/.Trash/item0", "/Users/al/.Trash/item1", "/Users/al/.Trash/item2400"};
    AppModel logged(fake.services());
    // Declared after the model it refers to, so that it is destroyed before it.
    LogPane log(logged);
    log.resize(900, 600);
    log.show();
    layOut();
    ASSERT_TRUE(test::waitUntil([&] { return log.rows().putBackCount(0) == 3u; }));

    // The spies start after the count has reached three, so signals sent while counting are not
    // mistaken for those of the Put Back.
    QSignalSpy resets(&log.rows(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(&log.rows(), &QAbstractItemModel::dataChanged);
    press(log.list(), log.delegate().buttonRect(logRow(log, "item1"), LogDelegate::putBack));
    layOut();
    EXPECT_TRUE(logged.log().front().items[1].restored);
    // A reset would make the view forget its current row and lay out 2,500 rows again for the sake
    // of one.
    EXPECT_EQ(resets.count(), 0);
    ASSERT_FALSE(changes.isEmpty());
    // The first argument of the first dataChanged signal is the top left index of the change,
    // which must be the row that was pressed.
    EXPECT_EQ(changes.front().front().value<QModelIndex>().row(), logRow(log, "item1"));
    EXPECT_TRUE(log.delegate().buttonRect(logRow(log, "item1"), LogDelegate::putBack).isEmpty());
    // Three were in the Trash and one was put back. The wait is for the header's number, which may
    // follow the row's own change.
    EXPECT_TRUE(test::waitUntil([&] { return log.rows().putBackCount(0) == 2u; }));
    // Background work of the second model is over before the model and its pane go out of scope.
    EXPECT_TRUE(test::settle(logged));
}

TEST_F(CleanViews, ConfirmOptionsStartAfreshAndTheCopyFolder) {
    // A careful finding among the large files is the user's own data, so the sheet offers to copy
    // it first. Findings from the caches, as in the first test, leave that box hidden.
    ScanResult r = resultWith({finding("large:movie", Section::largeFiles, 3'000'000'000, Safety::careful,
                                       true, CleanAction::trash, {"/Users/al/Movies/movie.mov"})});
    model->show(r);
    model->setSelected({"large:movie"});
    model->setConfirming(true);
    layOut();
    ConfirmSheet* confirm = sheet<ConfirmSheet>();
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->moveBox().isEnabled()) << "no folder chosen yet";
    EXPECT_EQ(confirm->moveBox().text(), "Copy your own files to another disk first");
    EXPECT_EQ(confirm->moveFolderButton().text(), "Choose a Folder…");

    // The fake folder chooser answers with this path when the button is pressed, in place of a
    // dialog.
    fake.chosenFolders = {"/Users/al/Keep"};
    // Only /Users/al has a device here. The chosen /Users/al/Keep has none, so the model must
    // climb to /Users/al, finds device 1, and sees that the movie lies on the same one.
    fake.clean.devices = {{"/Users/al", 1}};
    confirm->moveFolderButton().click();
    layOut();
    // Choosing a folder also ticks the box, without a second click.
    EXPECT_TRUE(confirm->moveBox().isChecked());
    EXPECT_EQ(confirm->moveBox().text(), "Copy 1 item (3 GB) to ~/Keep first");
    EXPECT_TRUE(model->moveFolderOnThisDisk()) << "judged by the nearest folder that exists";
    // The warning has no accessor on the sheet, so it is looked for among the labels by its
    // opening words. Visibility counts as well, since a hidden label would keep its text.
    bool warned = false;
    for (SymbolLabel* l : confirm->findChildren<SymbolLabel*>())
        warned = warned || (l->isVisible() && l->text().startsWith("That folder is on this disk"));
    EXPECT_TRUE(warned);
    // Permanent removal is ticked and the sheet then dismissed, to prove that so drastic a choice
    // does not carry over to the next opening.
    confirm->permanentBox().setChecked(true);
    confirm->reject();
    layOut();
    EXPECT_FALSE(model->confirming());

    model->setConfirming(true);
    layOut();
    // The reopened sheet is back to its defaults: archive on, permanent and copy off. Copy is off
    // even though a folder was chosen before.
    confirm = sheet<ConfirmSheet>();
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->permanent());
    EXPECT_TRUE(confirm->archive());
    EXPECT_FALSE(confirm->move());
}

TEST_F(CleanViews, RunningApplicationNoteAndQuit) {
    Finding held = finding("slack", Section::caches, 100, Safety::safe, true);
    // The finding names the application it belongs to by path, and the running list below holds
    // that same path. That match brings up the note and its button.
    held.app = "/Applications/Slack.app";
    model->show(resultWith({held}));
    fake.clean.running = {{"Slack", "/Applications/Slack.app", "com.slack"}};
    model->setConfirming(true);
    layOut();
    ConfirmSheet* confirm = sheet<ConfirmSheet>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->quitButton().text(), "Quit Slack");
    EXPECT_TRUE(confirm->quitButton().isVisible());
    confirm->quitButton().click();
    // The request is waited for, as it need not have reached the fake by the time the click
    // returns.
    ASSERT_TRUE(test::waitUntil([&] { return !fake.clean.quitRequests.empty(); }));
    EXPECT_EQ(fake.clean.quitRequests.front(), (std::vector<std::string>{"/Applications/Slack.app", "0"}));
    fake.clean.running.clear();
    // Emptying the fake's list tells the sheet nothing, so it is asked to look again by hand.
    confirm->renderRunning();
    EXPECT_FALSE(confirm->quitButton().isVisible());
}

TEST_F(CleanViews, ApplicationsPaneAndUninstallSheet) {
    AppInfo safari;
    safari.name = "Safari";
    safari.path = "/Applications/Safari.app";
    safari.isProtected = true;
    // No findings at all: the applications pane is filled from the result's applications alone.
    ScanResult r = resultWith({});
    r.apps = {editor(), safari};
    model->show(r);
    model->setPane(Pane::applications);
    layOut();
    auto* pane = qobject_cast<AppsPane*>(window->detail());
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->shownPaths(),
              (std::vector<std::string>{"/Applications/Editor.app", "/Applications/Safari.app"}));
    EXPECT_FALSE(pane->delegate().canUninstall(1));
    EXPECT_EQ(pane->delegate().helpAt(1, pane->delegate().uninstallRect(1).center()),
              "Part of macOS: it cannot be removed.");
    // The protected row still has a button rectangle, so the click lands on it. It is the press
    // that must have no effect, not the button that must be absent.
    press(pane->list(), pane->delegate().uninstallRect(1));
    EXPECT_FALSE(model->uninstalling()) << "a disabled button does nothing";
    pane->setFilter(Present::AppFilter::noRecord);
    model->setSearch("zzz");
    EXPECT_TRUE(pane->shownPaths().empty());
    model->setSearch("");
    // Search and filter are both cleared before the next press, which relies on row 0 being Editor
    // again.
    pane->setFilter(Present::AppFilter::all);

    fake.clean.systemFiles = {"/Library/LaunchDaemons/editor.plist"};
    // Another name and another path but the same bundle identifier as Editor, so a check by path
    // alone would miss this running copy.
    fake.clean.running = {{"Other Editor", "/opt/Editor.app", "com.example.editor"}};
    press(pane->list(), pane->delegate().uninstallRect(0));
    layOut();
    // The local variable hides the fixture's method of the same name, hence the explicit this.
    UninstallSheet* sheet = this->sheet<UninstallSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->openNote().isVisible()) << "a copy elsewhere with the same identifier counts";
    EXPECT_EQ(sheet->footer().text(), "430 MB in 2 items") << "what the user may not delete starts unticked";
    // The chosen list holds related files only. The bundle is not in it, although the footer
    // counts it: 400 MB and 30 MB make the two items.
    EXPECT_EQ(sheet->chosen(), (std::vector<std::string>{"/Users/al/Library/Caches/Editor"}));
    bool locked = false;
    for (QLabel* l : sheet->findChildren<QLabel*>())
        locked = locked || l->text() == "Launch daemon, needs your password";
    EXPECT_TRUE(locked);
    // The box named Editor is the cache folder, after the last part of its path. Unticking it
    // takes 30 MB off the footer's 430 MB and leaves the bundle.
    for (QCheckBox* box : sheet->findChildren<QCheckBox*>())
        if (box->accessibleName() == "Editor") box->setChecked(false);
    EXPECT_EQ(sheet->footer().text(), "400 MB in 1 items");

    fake.clean.present = {"/Applications/Editor.app"};
    sheet->moveButton().click();
    ASSERT_TRUE(test::settle(*model));
    ASSERT_EQ(fake.clean.runs().size(), 1u);
    // One run with one path: neither the unticked cache nor the locked launch daemon went along
    // with the bundle.
    EXPECT_EQ(fake.clean.runs()[0].finding.paths, (std::vector<std::string>{"/Applications/Editor.app"}));
    EXPECT_EQ(model->result()->apps.size(), 1u);
}

// Closing never waits for a clean, nor stops it: that is for quitting alone.
TEST_F(CleanViews, ClosingTheWindowDuringACleanClosesItAtOnceAndTheCleanGoesOn) {
    model->show(resultWith({finding("a", Section::caches, 3, Safety::safe, true),
                            finding("b", Section::caches, 2, Safety::safe, true)}));
    // The clean is held at its first finding, so the window is certain to close while work
    // remains.
    test::Gate gate;
    fake.clean.duringRun = [&] { gate.wait(); };
    model->clean(false, false, false);
    layOut();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    gate.open();
    ASSERT_TRUE(test::settle(*model));
    // Both findings ran although the window closed during the first, and the record below has both
    // as well.
    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(model->log().size(), 1u);
    EXPECT_EQ(model->log().front().items.size(), 2u);
}

// Return on the result sheet chooses Done. A failed export or eject is one failed outcome on it,
// whose header no longer repeats the last clean.
TEST_F(CleanViews, AfterAFailedExportOrEjectTheSheetSaysNothingWasCleaned) {
    ScanResult r = resultWith({finding("a", Section::caches, 23'000'000, Safety::safe, true)});
    MountedVolume disk;
    disk.name = "Backup";
    disk.path = "/Volumes/Backup";
    r.volumes = {disk};
    model->show(r);
    fake.volume.free = 100'000'000'000;
    model->setSelected({"a"});
    model->clean(false, false, false);
    ASSERT_TRUE(test::waitUntil([&] { return sheet<ResultSheet>() != nullptr; }));
    EXPECT_EQ(sheet<ResultSheet>()->headline().text(), "23 MB cleaned");
    QTest::keyClick(sheet<ResultSheet>(), Qt::Key_Return);
    layOut();
    EXPECT_FALSE(model->outcomes()) << "Return chose Done";

    // Makes one action fail, then reads the sheet it leads to. An assertion in here ends this
    // lambda only, so a first failure does not keep the second case from running.
    const auto failAndLook = [&](const std::function<void()>& fail, const QString& title,
                                 const QString& message) {
        fail();
        ASSERT_TRUE(test::waitUntil([&] { return sheet<ResultSheet>() != nullptr; }));
        ResultSheet* result = sheet<ResultSheet>();
        // The clean before this reported 23 MB, so a header kept from it would show at once.
        EXPECT_EQ(result->headline().text(), "0 KB cleaned");
        EXPECT_EQ(result->failedHeading().text(), "1 item could not be cleaned");
        ASSERT_EQ(result->failureRows().rowCount(), 1);
        EXPECT_EQ(result->failureRows().failure(0).title, title);
        EXPECT_EQ(result->failureRows().failure(0).message, message);
        // The sheet is closed before returning. Otherwise the next call's wait would be met by
        // this old sheet and read the wrong failure.
        button("Done", result)->click();
        layOut();
    };
    failAndLook(
        [&] {
            // The folders in this path do not exist, so writing the report fails, and the message
            // is the system's own wording for that error.
            fake.savePath = tree.path("no/such/folder/report.md");
            model->exportReport(false);
        },
        "Export", "No such file or directory.");
    // The answer pairs a failure with its reason, and the reason must reach the sheet unchanged.
    fake.ejectAnswer = {false, std::string("The disk is in use.")};
    failAndLook([&] { model->eject(disk); }, "Eject Backup", "The disk is in use.");
}
