// Closing the window during a clean: with the menu-bar item the application runs on and the clean
// runs to its end behind the closed window; without it closing quits, and the quit stops the clean
// after the finding being cleaned.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <atomic>
#include <chrono>

#include "sheets/sheet_presenter.hpp"
#include "shell/main_app.hpp"
#include "store/clean_log.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

// An application whose window shows three ticked findings (the last one for the administrator),
// cleaned by a fake that holds its first finding at a gate.
class WindowClose : public testing::Test {
  protected:
    void start(bool menuBarItem) {
        app = std::make_unique<MainApp>(fake.services(), std::vector<std::string>{"brimvale"}, menuBarItem);
        Settings settings = app->model().settings();
        settings.menuBar = true;  // the item shows where the desktop has a tray
        app->model().setSettings(settings);
        ASSERT_EQ(app->menuBarItem().shown(), menuBarItem);
        app->openWindow();
        app->model().show(resultWith({
            finding("first", Section::caches, 3 * GB, Safety::safe, true),
            finding("second", Section::caches, 2 * GB, Safety::review, true),
            finding("system", Section::system, 1 * GB, Safety::safe, true, CleanAction::adminDelete,
                    {"/Library/Caches/x"}),
        }));
        app->model().setSelected({"first", "second", "system"});
        fake.clean.duringRun = [this] {
            if (++calls == 1) gate.wait();
        };
        app->model().clean(false, false, false);
        ASSERT_TRUE(waitUntil([this] { return calls == 1; }));
        ASSERT_EQ(app->window().sheets().current(), Sheet::cleaning);
    }
    void TearDown() override {
        gate.open();
        if (app) {
            EXPECT_TRUE(settle(app->model()));
        }
    }
    // Whether a dialog of the window is shown on its own.
    bool aDialogShows() const {
        for (QDialog* d : app->window().findChildren<QDialog*>())
            if (d->isVisible()) return true;
        return false;
    }
    std::vector<std::string> recorded() const {
        std::vector<std::string> out;
        for (const CleanRecord& r :
             test::byTest([&] { return CleanLogStore(fake.support + "/cleanups").load(); }))
            for (const CleanRecord::Item& item : r.items)
                out.push_back(item.id + (item.ok ? " ok" : " " + item.message));
        return out;
    }

    TempTree tree;
    FakeServices fake{tree.path("support")};
    Gate gate;
    std::atomic<int> calls = 0;
    std::unique_ptr<MainApp> app;
};

}  // namespace

TEST_F(WindowClose, WithTheMenuBarItemTheCleanRunsToItsEndAndShowsWhenTheWindowComesBack) {
    start(true);
    app->model().setAskingForAccess(true);
    EXPECT_TRUE(app->window().close());
    EXPECT_FALSE(app->window().isVisible());
    EXPECT_FALSE(aDialogShows()) << "the cleaning sheet and the alert went with the window";
    EXPECT_FALSE(app->model().askingForAccess()) << "a question left open is answered as cancelled";
    EXPECT_TRUE(app->model().cleaning());
    EXPECT_FALSE(app->model().stoppingClean());

    gate.open();
    ASSERT_TRUE(settle(app->model()));
    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(fake.clean.batches().size(), 1u) << "the administrator batch runs too";
    EXPECT_EQ(recorded(), (std::vector<std::string>{"first ok", "system ok", "second ok"}));
    ASSERT_TRUE(app->model().outcomes());
    EXPECT_FALSE(aDialogShows()) << "the result waits for the window";

    app->openWindow();
    EXPECT_EQ(app->window().sheets().current(), Sheet::result);
    ASSERT_NE(app->window().sheets().dialog(), nullptr);
    EXPECT_TRUE(app->window().sheets().dialog()->isVisible());
    app->window().close();
}

// The quit is real: the event loop runs, closing the last window ends it, and the application
// lets the clean under way finish its finding and record the rest as not cleaned before the
// process would end.
TEST_F(WindowClose, WithoutTheMenuBarItemClosingQuitsAndTheRestIsNotCleaned) {
    start(false);
    QTimer::singleShot(0, &app->window(), [this] { app->window().close(); });
    // Held until the quit is under way, so that the first finding is the one being cleaned.
    QObject context;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &context, [this] { gate.open(); });
    QTimer hang;  // a generous bound: a quit that never comes fails the test instead of hanging it
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    hang.start(60'000);

    EXPECT_EQ(app->exec(), 0);
    EXPECT_TRUE(app->finish(std::chrono::seconds(60)));
    EXPECT_FALSE(app->window().isVisible());
    EXPECT_FALSE(app->model().cleaning());
    EXPECT_EQ(fake.clean.ranIds(), (std::vector<std::string>{"first"}));
    EXPECT_TRUE(fake.clean.batches().empty()) << "no password is asked for on the way out";
    const std::string quit = AppModel::notCleanedOnQuit;
    EXPECT_EQ(recorded(), (std::vector<std::string>{"first ok", "system " + quit, "second " + quit}));
}
