/*
 * Drives the finding panes through a real, shown window: each test gives the model a scan result,
 * picks a pane, lets the layout settle with layOut() and then clicks or reads what the detail area
 * shows. The model is the state both sides share, so a click on a row is checked through the
 * model's selection, and a change in the model through the visible list and labels.
 */
#include <QLabel>

#include "panes/findings_pane.hpp"
#include "widgets/access_notice.hpp"
#include "widgets/empty_state.hpp"
#include "window_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using brimvale::test::resultWith;

namespace {

class Panes : public test::WindowTest {
  protected:
    // Reads the visible list from top to bottom; header rows carry no finding and are passed over.
    // A list must be showing, because list() is dereferenced without a check.
    std::vector<std::string> listedIds() const {
        std::vector<std::string> ids;
        for (int i = 0; i < list()->rows().rowCount(); ++i)
            if (const Finding* f = list()->rows().row(i).finding) ids.push_back(f->id);
        return ids;
    }
    // Compares the whole text of a label, so "1" does not match "1 KB". findChildren() also
    // returns hidden labels, which do not count.
    bool showsText(const QString& text) const {
        for (QLabel* label : window->detail()->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return true;
        return false;
    }
};

// Each finding gets the same 1'000'000 bytes, so the total of a few planned ones is easy to tell:
// four of them read as "4 MB".
Finding grouped(std::string id, std::string group, Safety safety, bool inPlan,
                CleanAction action = CleanAction::trash) {
    Finding f = finding(std::move(id), Section::caches, 1'000'000, safety, inPlan, std::move(action));
    f.group = std::move(group);
    return f;
}

// Four of the five are in the plan and "c" has no action. show() ticks just "a" and "log", the
// ones that are both safe and in the plan.
ScanResult caches() {
    return resultWith({grouped("a", "Apps", Safety::safe, true), grouped("b", "Apps", Safety::review, true),
                       grouped("c", "Apps", Safety::info, false, CleanAction::none),
                       grouped("log", "Logs", Safety::safe, true),
                       grouped("careful", "Logs", Safety::careful, true)});
}

}  // namespace

TEST_F(Panes, TickingRowsAndGroups) {
    model->show(caches());
    model->setPane(Pane::caches);
    layOut();
    ASSERT_TRUE(list());
    EXPECT_EQ(model->selected(), (std::unordered_set<std::string>{"a", "log"}));

    clickAt(list()->checkboxRect(rowOf("b")));
    EXPECT_TRUE(model->isSelected("b"));
    clickAt(list()->checkboxRect(rowOf("a")));
    EXPECT_FALSE(model->isSelected("a"));
    EXPECT_TRUE(list()->checkboxRect(rowOf("c")).isEmpty())
        << "nothing to tick on a finding that cannot be cleaned";

    // The group's link ticks what is left, then unticks all; never the finding without an action.
    const int apps = headerOf("Apps");
    // Here "a" is unticked and "b" ticked, so the first click adds "a"; the second finds both
    // ticked and clears them.
    clickAt(list()->linkRect(apps));
    EXPECT_TRUE(model->isSelected("a") && model->isSelected("b"));
    clickAt(list()->linkRect(apps));
    EXPECT_FALSE(model->isSelected("a") || model->isSelected("b") || model->isSelected("c"));
    EXPECT_TRUE(model->isSelected("log")) << "another group stays as it was";
    EXPECT_EQ(list()->rows().index(rowOf("log")).data(Qt::CheckStateRole), Qt::Checked);
}

TEST_F(Panes, PlanButtonsTickUpToALevel) {
    ScanResult result = caches();
    result.findings.push_back(grouped("outside", "Other", Safety::careful, false));
    model->show(result);
    // show() leaves a careful finding outside the plan unticked, so one toggle ticks it.
    model->toggle(model->findings().back());  // ticked outside the plan
    model->setPane(Pane::plan);
    layOut();
    // Sections: Safe, Review, Careful; the info finding is in none.
    std::vector<std::string> titles;
    for (int s = 0; s < list()->rows().sectionCount(); ++s)
        titles.push_back(list()->rows().section(s).content.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Safe", "Review", "Careful"}));

    using Ids = std::unordered_set<std::string>;
    // From {a, log, outside} this adds "b"; "careful" is in the plan but above the level and stays
    // unticked. "outside" survives all three clicks, because the buttons leave findings outside
    // the plan alone.
    button("Safe and Review")->click();
    EXPECT_EQ(model->selected(), (Ids{"a", "log", "b", "outside"}));
    button("None")->click();
    EXPECT_EQ(model->selected(), (Ids{"outside"}));
    button("Safe Only")->click();
    EXPECT_EQ(model->selected(), (Ids{"a", "log", "outside"}));
}

TEST_F(Panes, FilterNarrowsAndSaysWhenNothingMatches) {
    ScanResult result = caches();
    // Index 3 is "log". The filter "  log " finds it and also "careful", whose group is "Logs":
    // blanks around the word and the case of letters do not count.
    result.findings[3].title = "System LOG files";
    model->show(result);
    model->setPane(Pane::caches);
    layOut();
    EXPECT_EQ(listedIds().size(), 5u);
    model->setSearch("  log ");
    EXPECT_EQ(listedIds(), (std::vector<std::string>{"log", "careful"})) << "by group or title";
    model->setSearch("zzz");
    layOut();
    // With no match the pane has no visible list at all, so listedIds() must not be called here.
    EXPECT_FALSE(list());
    EXPECT_TRUE(showsText("No match"));
    model->setSearch("");
    layOut();
    EXPECT_EQ(listedIds().size(), 5u);
}

TEST_F(Panes, AccessNoticeOnlyWithoutFullDiskAccessInPanesThatNeedIt) {
    ScanResult result = caches();
    result.fullDiskAccess = false;
    model->show(result);
    // Searches the detail area anew at each call, because a change of pane may replace the
    // widgets.
    auto noticeShown = [&] {
        for (AccessNotice* n : window->detail()->findChildren<AccessNotice*>())
            if (n->isVisible()) return true;
        return false;
    };
    model->setPane(Pane::caches);
    layOut();
    EXPECT_TRUE(noticeShown());
    model->setPane(Pane::largeFiles);
    layOut();
    EXPECT_FALSE(noticeShown());
    EXPECT_TRUE(showsText("Nothing here"));

    // Mail without findings: the notice over an empty area; with a filter, "No match" too.
    model->setPane(Pane::mail);
    layOut();
    EXPECT_TRUE(noticeShown());
    EXPECT_TRUE(showsText("Brimvale could not read Mail"));
    EXPECT_FALSE(showsText("Nothing here"));
    model->setSearch("   ");
    layOut();
    EXPECT_TRUE(showsText("No match")) << "blanks are a filter as typed";

    // The same pane without a filter as in the first check, so that the access flag alone makes
    // the difference.
    result.fullDiskAccess = true;
    model->setSearch("");
    model->show(result);
    model->setPane(Pane::caches);
    layOut();
    EXPECT_FALSE(noticeShown());
}

TEST_F(Panes, PaneFigureIsThePlanOrTheCount) {
    ScanResult result = caches();
    // The large file is not in the plan, so its pane shows the count, "1" and "item", instead of a
    // planned size.
    result.findings.push_back(finding("big", Section::largeFiles, 1, Safety::careful, false));
    model->show(result);
    model->setPane(Pane::caches);
    layOut();
    EXPECT_TRUE(showsText("4 MB"));
    EXPECT_TRUE(showsText("in the plan"));
    model->setPane(Pane::largeFiles);
    layOut();
    EXPECT_TRUE(showsText("1"));
    EXPECT_TRUE(showsText("item"));
}
