// From the window, through the real engine in a fixture home: review a selection, clean it into
// the Trash, see it in the cleanup log and put it back; uninstall an application with its files.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "panes/apps_pane.hpp"
#include "panes/log_pane.hpp"
#include "sheets/confirm_sheet.hpp"
#include "sheets/result_sheets.hpp"
#include "sheets/sheet_presenter.hpp"
#include "shell/action_bar.hpp"
#include "shell/main_window.hpp"
#include "support/app/fixture_home.hpp"
#include "support/app/model_fixture.hpp"

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

// Finds a button by its text among those on screen, or gives null. Hidden ones are passed over
// because clicking them would test something the user cannot do.
QPushButton* buttonIn(QWidget* in, const QString& text) {
    for (QPushButton* b : in->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

void pressIn(ButtonRowsView& list, const QRect& button) {
    // An empty rectangle means no button is offered. The failure ends this helper only, and the
    // caller goes on.
    ASSERT_FALSE(button.isEmpty());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, button.center());
}

}  // namespace

TEST(WindowInAFixtureHome, ReviewCleanSeeTheLogAndPutBack) {
    test::FixtureHome fixture;
    AppModel model(fixture.services());
    // Waited for first, so that reading the stores cannot still be under way when the clean writes
    // its record.
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    {
        // The window has a scope of its own: it is destroyed before the model it shows, and the
        // model can then finish what it has left to do.
        MainWindow window(model);
        window.resize(1200, 800);
        window.show();
        model.show(fixture.result());
        // These two ids stand for the fixture's cache folder and its downloaded file, whose paths
        // are checked on disk below.
        model.setSelected({"known:cache", "download:setup"});
        QTest::qWait(30);

        window.actionBar().reviewButton().click();
        ASSERT_TRUE(test::waitUntil([&] { return window.sheets().dialog(); }));
        auto* confirm = qobject_cast<ConfirmSheet*>(window.sheets().dialog());
        ASSERT_TRUE(confirm);
        confirm->cleanButton().click();
        // The wait is for the type of sheet, not just for a sheet, since the confirm or cleaning
        // sheet may still be open while files are moved.
        ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<ResultSheet*>(window.sheets().dialog()); }));
        auto* result = qobject_cast<ResultSheet*>(window.sheets().dialog());
        EXPECT_FALSE(result->failedHeading().isVisible()) << "nothing failed";
        // Real files are checked here: success on the sheet must mean that both have left their
        // places.
        EXPECT_FALSE(fs::exists(fixture.cache));
        EXPECT_FALSE(fs::exists(fixture.download));

        QPushButton* showLog = buttonIn(result, "Show Cleanup Log");
        ASSERT_TRUE(showLog);
        showLog->click();
        QTest::qWait(30);
        auto* log = qobject_cast<LogPane*>(window.detail());
        ASSERT_TRUE(log);
        // Counted on a worker.
        EXPECT_TRUE(test::waitUntil([&] { return log->rows().putBackCount(0) == 2u; }));
        // Row 0 is the record's header, whose button puts back both items at once.
        pressIn(log->list(), log->delegate().buttonRect(0, LogDelegate::putBackAll));
        // Files are moved back in the background, so the disk is looked at only after the model
        // has settled.
        EXPECT_TRUE(test::settle(model));
        QTest::qWait(30);
        // The file inside the folder is checked, not just the folder: an empty folder made anew
        // would otherwise pass.
        EXPECT_TRUE(fs::exists(fixture.cache + "/blob"));
        EXPECT_TRUE(fs::exists(fixture.download));
        for (int row = 0; row < log->rows().rowCount(); ++row)
            EXPECT_TRUE(log->delegate().buttonRect(row, LogDelegate::putBack).isEmpty())
                << "nothing left in the Trash to put back";
    }
    EXPECT_TRUE(test::settle(model));
}

// An application with a related file, uninstalled from the applications pane into the Trash.
TEST(WindowInAFixtureHome, UninstallAnApplicationWithItsFiles) {
    test::FixtureHome fixture;
    AppInfo app;
    app.name = "Editor";
    app.bundleID = "com.example.editor";
    app.path = fixture.tree.dir("Applications/Editor.app");
    // Puts a file inside the bundle, so that a folder with contents is moved, not an empty one.
    fixture.tree.file("Applications/Editor.app/Contents/Info.plist", "plist");
    const std::string support = fixture.tree.dir("home/Library/Application Support/Editor");
    // The size is simply stated for the list, while the path is a real folder that must leave the
    // disk with the application.
    app.related = {{support, 4096, "Application Support"}};
    ScanResult result = fixture.result();
    result.apps = {app};
    AppModel model(fixture.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    {
        MainWindow window(model);
        window.resize(1200, 800);
        window.show();
        model.show(result);
        model.setPane(Pane::applications);
        QTest::qWait(30);

        auto* apps = qobject_cast<AppsPane*>(window.detail());
        ASSERT_TRUE(apps);
        // Editor is the only application in the result, so it has row 0.
        pressIn(apps->list(), apps->delegate().uninstallRect(0));
        ASSERT_TRUE(test::waitUntil([&] { return window.sheets().dialog(); }));
        ASSERT_TRUE(window.sheets().dialog());
        QPushButton* move = buttonIn(window.sheets().dialog(), "Move to Trash");
        ASSERT_TRUE(move);
        move->click();
        ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<ResultSheet*>(window.sheets().dialog()); }));
        // Checked before the outcome is read through the optional. If the uninstall failed, its
        // own message is printed.
        ASSERT_TRUE(model.outcomes());
        EXPECT_TRUE(model.outcomes()->front().ok) << model.outcomes()->front().message;
    }
    EXPECT_FALSE(fs::exists(app.path));
    EXPECT_FALSE(fs::exists(support));
    EXPECT_TRUE(model.result()->apps.empty());
    // The result sheet can appear before the record is saved, so the log is read only after this
    // wait.
    ASSERT_TRUE(test::settle(model)) << "the record is saved off the main thread";
    ASSERT_EQ(model.log().size(), 1u);
    // One item holds both moves, so a single Put Back can cover the application and its file.
    EXPECT_EQ(model.log().front().items[0].moved.size(), 2u) << "the bundle and its file, in the Trash";
    EXPECT_TRUE(test::settle(model));
}
