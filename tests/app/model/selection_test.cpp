/*
 * Checks which findings an AppModel keeps ticked and what the byte totals and change signals say
 * about them. A model is built over fake services and settled before use, then given a hand-made
 * result through show(), after which findings are ticked, excluded or picked by safety level. The
 * selection is compared as a set of ids, while totals are summed over the listed findings, so the
 * two can differ when ids repeat. Where a finding is addressed by index, the order passed to
 * show() matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::TempTree;
using Ids = std::unordered_set<std::string>;

namespace {

class Selection : public testing::Test {
  protected:
    // Returned through a pointer because a QObject, whose signal the last test connects to, can be
    // neither copied nor moved.
    std::unique_ptr<AppModel> makeModel() {
        auto model = std::make_unique<AppModel>(fake.services());
        // Settling first keeps the reading of the stores from overlapping with what a test does
        // next. EXPECT is used because the ASSERT macros need a function returning void.
        EXPECT_TRUE(test::settle(*model)) << "the stores are read";
        return model;
    }

    // What the totals must always agree with: the sum over the ticked listed findings.
    static void expectConsistent(const AppModel& model) {
        std::int64_t sum = 0;
        for (const Finding& f : model.selectedFindings()) sum += f.reclaim();
        EXPECT_EQ(model.selectedBytes(), sum);
    }

    // Must stay above fake: members are built in order of declaration, and fake takes its support
    // path from this tree.
    TempTree tree;
    FakeServices fake{tree.path("support")};
};

// Gives a finding a freed amount that differs from its size; reclaim() then reports that amount. A
// finding of size 100 with frees 40 counts as 40 in the totals.
Finding withFrees(Finding f, std::int64_t frees) {
    f.frees = frees;
    return f;
}

}  // namespace

// No file is put in the tree beforehand, so missing stores have to read as empty ones with default
// settings, and reading must not create the support folder.
TEST_F(Selection, NewModelWithNoStoresOnDisk) {
    auto model = makeModel();
    EXPECT_EQ(model->phase(), AppModel::Phase::idle);
    EXPECT_EQ(model->pane(), Pane::overview);
    EXPECT_EQ(model->mapRoot(), "/Users/al");
    EXPECT_EQ(model->mapRootName(), "Home");
    EXPECT_EQ(model->notifications(), "unknown");
    EXPECT_EQ(model->volume().free, fake.volume.free);
    EXPECT_TRUE(model->history().empty());
    EXPECT_TRUE(model->log().empty());
    EXPECT_TRUE(model->exclusions().isEmpty());
    EXPECT_TRUE(model->selected().empty());
    EXPECT_EQ(model->settings(), Settings{});
    EXPECT_FALSE(model->result().has_value());
    EXPECT_FALSE(std::filesystem::exists(fake.support)) << "creating the model writes nothing";
}

TEST_F(Selection, PlanTotalsPerPane) {
    auto model = makeModel();
    model->show(resultWith({
        withFrees(finding("large:a", Section::largeFiles, 100, Safety::review, true), 40),
        finding("large:b", Section::largeFiles, 1000, Safety::review, false),
        finding("cache:a", Section::caches, 10, Safety::safe, true),
        finding("git:a", Section::git, 5, Safety::careful, true, CleanAction::none),
    }));
    // The plan's 55 is 40 + 10 + 5: large:a counts by its frees, and git:a counts although its
    // action is none. large:b is outside the plan, so its 1000 appears in no total. Panes without
    // planned findings give 0.
    const std::vector<std::pair<Pane, std::int64_t>> cases{
        {Pane::plan, 55}, {Pane::largeFiles, 40}, {Pane::caches, 10}, {Pane::git, 5},
        {Pane::mail, 0},  {Pane::map, 0},         {Pane::history, 0}, {Pane::overview, 0},
    };
    for (const auto& [pane, bytes] : cases)
        EXPECT_EQ(model->reclaimable(pane), bytes) << Panes::rawValue(pane);
    EXPECT_EQ(model->plan().size(), 3u);
    // Both large findings are listed here, in the plan or not, unlike in the totals above.
    EXPECT_EQ(model->items(Section::largeFiles).size(), 2u);
}

TEST_F(Selection, TickingOneOrManyTakesOnlyListedFindingsThatCanBeCleaned) {
    auto model = makeModel();
    const Finding a = finding("a", Section::caches, 10, Safety::safe, true);
    const Finding e = finding("e", Section::largeFiles, 50, Safety::review, false);
    const Finding f = finding("f", Section::system, 60, Safety::info, false, CleanAction::none);
    const Finding hidden = finding("hidden", Section::caches, 70, Safety::safe, false);
    const Finding elsewhere = finding("elsewhere", Section::caches, 80, Safety::safe, false);
    // elsewhere is left out on purpose, so it stands for a finding the model has never been shown.
    model->show(resultWith({a, e, f, hidden}));
    model->exclude(hidden);
    EXPECT_EQ(model->selected(), Ids{"a"}) << "the safe plan is ticked after a result is shown";

    model->toggle(f);
    model->toggle(hidden);
    model->toggle(elsewhere);
    EXPECT_EQ(model->selected(), Ids{"a"}) << "nothing to clean, excluded, or not in the result";
    model->toggle(e);
    EXPECT_EQ(model->selected(), (Ids{"a", "e"}));
    model->toggle(e);
    EXPECT_EQ(model->selected(), Ids{"a"});

    model->select({a, e, f, hidden, elsewhere}, false);
    EXPECT_TRUE(model->selected().empty());
    // Starting from an empty selection, four findings are offered and just e passes: f has no
    // clean action, hidden is excluded and elsewhere is not in the result.
    model->select({e, f, hidden, elsewhere}, true);
    EXPECT_EQ(model->selected(), Ids{"e"});
    EXPECT_EQ(model->selectedBytes(), 50);

    // Replaces the selection instead of adding to it: e, ticked until now, drops out. Ids go
    // through the same filter as findings, so a alone remains and the total falls from 50 to 10.
    model->setSelected({"a", "hidden", "elsewhere"});
    EXPECT_EQ(model->selected(), Ids{"a"});
    EXPECT_EQ(model->selectedBytes(), 10);
}

TEST_F(Selection, TickingThePlanUpToALevel) {
    auto model = makeModel();
    model->show(resultWith({
        finding("careful", Section::git, 30, Safety::careful, true),
        finding("safe", Section::caches, 10, Safety::safe, true),
        finding("info", Section::system, 40, Safety::info, true, CleanAction::none),
        finding("review", Section::developer, 20, Safety::review, true),
        finding("outside", Section::largeFiles, 50, Safety::review, false),
    }));
    // Index 4 is "outside", the one finding not in the plan. Ticked by hand, it has to survive
    // each selectPlan() call below.
    model->toggle(model->findings()[4]);
    // The cases run on one model, so each starts from the selection the previous one left. Showing
    // the result had already ticked "safe", which makes the first case prove that no level unticks
    // the plan. Each later level adds its own findings to those of the levels before it.
    const std::vector<std::pair<std::optional<Safety>, Ids>> cases{
        {std::nullopt, {"outside"}},
        {Safety::safe, {"outside", "safe"}},
        {Safety::review, {"outside", "safe", "review"}},
        {Safety::careful, {"outside", "safe", "review", "careful"}},
        {Safety::info, {"outside", "safe", "review", "careful", "info"}},  // actionability not asked
    };
    for (const auto& [level, ids] : cases) {
        model->selectPlan(level);
        EXPECT_EQ(model->selected(), ids) << (level ? Safeties::name(*level) : "none");
        expectConsistent(*model);
    }
}

TEST_F(Selection, TotalsFollowTheListedFindingsInTheirOrder) {
    auto model = makeModel();
    // Two findings may share an id; both count, as both are listed (in places of their own).
    model->show(resultWith({
        finding("big", Section::largeFiles, 500, Safety::review, false),
        withFrees(finding("twice", Section::duplicates, 300, Safety::review, false), 100),
        finding("small", Section::caches, 5, Safety::review, false),
        finding("twice", Section::duplicates, 300, Safety::review, false, CleanAction::trash,
                {"/Users/al/copy"}),
    }));
    // Ticked as small, big, twice, so that the order read back below can come from the listing
    // alone and not from the order of ticking.
    model->toggle(model->findings()[2]);
    model->toggle(model->findings()[0]);
    model->toggle(model->findings()[1]);
    std::vector<std::string> order;
    for (const Finding& f : model->selectedFindings()) order.push_back(f.id);
    EXPECT_EQ(order, (std::vector<std::string>{"big", "twice", "small", "twice"}));
    // One tick of the shared id brings in both findings named "twice": the first adds its frees of
    // 100, the second its full 300, for 905 in all.
    EXPECT_EQ(model->selectedBytes(), 500 + 100 + 5 + 300);
    expectConsistent(*model);

    model->exclude(model->findings()[0]);
    EXPECT_EQ(model->selected(), (Ids{"twice", "small"})) << "an excluded finding leaves the selection";
    EXPECT_EQ(model->selectedBytes(), 100 + 5 + 300);
    expectConsistent(*model);
}

TEST_F(Selection, ChangesAreAnnouncedOncePerOperationAndOnlyWhenTheyChangeSomething) {
    auto model = makeModel();
    std::vector<AppModel::Groups> seen;
    QObject::connect(model.get(), &AppModel::changed, [&](AppModel::Groups g) { seen.push_back(g); });
    using G = AppModel::Group;

    // A new model already shows the overview pane, so this write changes nothing.
    model->setPane(Pane::overview);
    model->setSearch("");
    EXPECT_TRUE(seen.empty()) << "writing the value a field holds announces nothing";

    model->setVolume(model->volume());
    ASSERT_EQ(seen.size(), 1u) << "the volume announces every write";
    EXPECT_EQ(seen[0], AppModel::Groups(G::volume));

    // Cleared so that the count below covers show() alone.
    seen.clear();
    model->show(resultWith({finding("a", Section::caches, 10, Safety::safe, true)}));
    ASSERT_EQ(seen.size(), 1u);
    // The single signal carries a mask of groups. Each listed one must be set in it, and further
    // groups would not fail the test.
    for (G g : {G::result, G::findings, G::selection, G::map, G::phase}) EXPECT_TRUE(seen[0] & g);

    int updates = 0;
    QObject context;
    model->bind(&context, G::selection, [&] { ++updates; });
    EXPECT_EQ(updates, 1) << "a binding runs once at once";
    // Changes the pane but not the selection, so a binding to the selection group must not run;
    // the toggle after it must run it once more.
    model->setPane(Pane::plan);
    EXPECT_EQ(updates, 1);
    model->toggle(model->findings()[0]);
    EXPECT_EQ(updates, 2);
}
