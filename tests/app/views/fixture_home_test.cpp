// From the window, through the real engine in a fixture home: review a selection, clean it into
// the Trash, see it in the cleanup log and put it back.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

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

QPushButton* buttonIn(QWidget* in, const QString& text) {
    for (QPushButton* b : in->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisible()) return b;
    return nullptr;
}

}  // namespace

TEST(WindowInAFixtureHome, ReviewCleanSeeTheLogAndPutBack) {
    test::FixtureHome fixture;
    AppModel model(fixture.services());
    {
        MainWindow window(model);
        window.resize(1200, 800);
        window.show();
        model.show(fixture.result());
        model.setSelected({"known:cache", "download:setup"});
        QTest::qWait(30);

        window.actionBar().reviewButton().click();
        QTest::qWait(30);
        auto* confirm = qobject_cast<ConfirmSheet*>(window.sheets().dialog());
        ASSERT_TRUE(confirm);
        confirm->cleanButton().click();
        ASSERT_TRUE(test::waitUntil([&] { return qobject_cast<ResultSheet*>(window.sheets().dialog()); }));
        auto* result = qobject_cast<ResultSheet*>(window.sheets().dialog());
        EXPECT_FALSE(result->failedHeading().isVisible()) << "nothing failed";
        EXPECT_FALSE(fs::exists(fixture.cache));
        EXPECT_FALSE(fs::exists(fixture.download));

        QPushButton* showLog = buttonIn(result, "Show Cleanup Log");
        ASSERT_TRUE(showLog);
        showLog->click();
        QTest::qWait(30);
        auto* log = qobject_cast<LogPane*>(window.detail());
        ASSERT_TRUE(log);
        QPushButton* all = buttonIn(log, "Put Back All 2");
        ASSERT_TRUE(all);
        all->click();
        QTest::qWait(30);
        EXPECT_TRUE(fs::exists(fixture.cache + "/blob"));
        EXPECT_TRUE(fs::exists(fixture.download));
        EXPECT_FALSE(buttonIn(log, "Put Back")) << "nothing left in the Trash to put back";
    }
    EXPECT_TRUE(test::settle(model));
}
