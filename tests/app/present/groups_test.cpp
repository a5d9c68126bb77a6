/*
 * Checks how findings are totalled, grouped, filtered and summed up for a header, and how a
 * volume's figures become the widths of the disk bar. Small builders make the findings in memory,
 * and most calls get them as plain pointers, as the results do in turn. The vector behind them
 * must therefore stay alive and keep its size for as long as a result is read. A group carries a
 * plain sum for sorting, while its header total leaves out nested findings, so the two can differ.
 */
#include <gtest/gtest.h>

#include <limits>

#include "present/disk_bar_layout.hpp"
#include "present/finding_groups.hpp"
#include "support/app/model_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

// Fixes the section, rating and action and leaves the finding out of the plan, so that a test
// differs only in paths, size and group.
Finding at(std::string id, std::vector<std::string> paths, std::int64_t bytes, std::string group = "g") {
    Finding f = finding(std::move(id), Section::caches, bytes, Safety::safe, false, CleanAction::trash,
                        std::move(paths));
    f.group = std::move(group);
    return f;
}

// Takes a reference and points into the caller's vector. Give it a named vector, since pointers
// into a temporary would dangle.
FindingGroups::Shown pointers(const std::vector<Finding>& findings) {
    FindingGroups::Shown out;
    for (const Finding& f : findings) out.push_back(&f);
    return out;
}

std::vector<std::string> ids(const FindingGroups::Shown& shown) {
    std::vector<std::string> out;
    for (const Finding* f : shown) out.push_back(f->id);
    return out;
}

}  // namespace

TEST(FindingGroups, HeaderTotalCountsNestedFindingsOnce) {
    Finding noPaths = at("none", {}, 1 * GB);
    // Cleared by hand so that the list is certainly empty, whatever the helper does with an empty
    // one.
    noPaths.paths.clear();
    struct Case {
        const char* name;
        std::vector<Finding> items;
        std::int64_t total;
    };
    // A finding is left out only when another one covers all of its paths. With one path elsewhere
    // it counts in full, so 5 + 1 gives 6 GB. Paths are compared by whole folder names, so /u/AB
    // is not part of /u/A. Of two findings with equal paths one remains, and the order of the list
    // does not matter: the larger holder may come second.
    const std::vector<Case> cases{
        {"inside a container", {at("a", {"/u/A"}, 5 * GB), at("b", {"/u/A/B"}, 2 * GB)}, 5 * GB},
        {"a sibling with the same beginning",
         {at("b", {"/u/A/B"}, 2 * GB), at("ab", {"/u/AB"}, 1 * GB)},
         3 * GB},
        {"a finding of several paths holds another",
         {at("ac", {"/u/A", "/u/C"}, 4 * GB), at("x", {"/u/A/x"}, 1 * GB)},
         4 * GB},
        {"a path elsewhere keeps a finding counted",
         {at("a", {"/u/A"}, 5 * GB), at("in", {"/u/A/in", "/elsewhere"}, 1 * GB)},
         6 * GB},
        {"no paths always counts", {at("a", {"/u/A"}, 5 * GB), noPaths}, 6 * GB},
        {"deeply nested", {at("r", {"/u"}, 9 * GB), at("d", {"/u/A/B/C"}, 2 * GB)}, 9 * GB},
        {"equal paths count once", {at("a1", {"/u/A"}, 1 * GB), at("a2", {"/u/A"}, 1 * GB)}, 1 * GB},
        {"the finding of more paths holds one that repeats a part of it",
         {at("a", {"/u/A"}, 1 * GB), at("ab", {"/u/A", "/u/B"}, 3 * GB)},
         3 * GB},
        {"a finding's own folders hide nothing", {at("self", {"/u/A", "/u/A/x"}, 2 * GB)}, 2 * GB},
        {"sizes stop at the largest count",
         {at("most", {"/u/M"}, std::numeric_limits<std::int64_t>::max()), at("one", {"/u/N"}, 1)},
         std::numeric_limits<std::int64_t>::max()},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FindingGroups::headerTotal(pointers(c.items)), c.total) << c.name;
}

TEST(FindingGroups, HeaviestGroupFirstByPlainSumThenName) {
    // The nested pair weighs 5 + 2 GB as a plain sum. The groups A and B tie at 3 GB and fall back
    // to their names, although B comes first in the list. The groups A and a stay apart, because
    // names are matched with their case.
    const std::vector<Finding> findings{
        at("b1", {"/u/b1"}, 3 * GB, "B"),           at("a1", {"/u/a1"}, 3 * GB, "A"),
        at("small", {"/u/s"}, 1 * GB, "a"),         at("folder", {"/u/F"}, 5 * GB, "Nested"),
        at("inside", {"/u/F/x"}, 2 * GB, "Nested"),
    };
    const auto groups = FindingGroups::byGroup(pointers(findings));
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].name, "Nested");  // sorted by 7 GB, though its header shows 5 GB
    EXPECT_EQ(groups[0].total, 7 * GB);
    EXPECT_EQ(FindingGroups::headerTotal(groups[0].items), 5 * GB);
    EXPECT_EQ(ids(groups[0].items), (std::vector<std::string>{"folder", "inside"}));
    EXPECT_EQ(groups[1].name, "A");
    EXPECT_EQ(groups[2].name, "B");
    EXPECT_EQ(groups[3].name, "a");
}

TEST(FindingGroups, FilterTrimsLowersAndLooksAtTitleGroupAndFirstPath) {
    // Each of the first three matches in a different place: title, group or first path. The fourth
    // has the word only in its second path, which is not searched.
    std::vector<Finding> findings{
        at("title", {"/u/x"}, 1, "Other"),      at("group", {"/u/y"}, 1, "Browser CACHES"),
        at("path", {"/u/Library/Caches/z"}, 1), at("second", {"/u/q", "/u/Cache/q"}, 1),
        at("elsewhere", {"/u/w"}, 1),           at("accent", {"/u/é"}, 1, "Écran"),
    };
    findings[0].title = "Chrome cache";
    findings[3].section = Section::caches;
    // Its path would match the search, so only the section keeps it out. That is also why a blank
    // search gives six findings and not seven.
    Finding otherSection = at("mail", {"/u/cache"}, 1);
    otherSection.section = Section::mail;
    findings.push_back(otherSection);

    EXPECT_EQ(FindingGroups::query("  Cache \t"), "cache");
    EXPECT_EQ(ids(FindingGroups::shown(findings, Section::caches, "  Cache ")),
              (std::vector<std::string>{"title", "group", "path"}));
    EXPECT_EQ(FindingGroups::shown(findings, Section::caches, "   ").size(), 6u);
    EXPECT_EQ(FindingGroups::shown(findings, Section::caches, "").size(), 6u);
    EXPECT_EQ(ids(FindingGroups::shown(findings, Section::caches, "ÉCRAN")),
              (std::vector<std::string>{"accent"}));
    EXPECT_TRUE(FindingGroups::shown(findings, Section::caches, "zzz").empty());
}

TEST(FindingGroups, PlanLevelsSkipInfoAndEmptyLevels) {
    auto planned = [](std::string id, Safety safety, bool inPlan = true) {
        return finding(std::move(id), Section::caches, 1, safety, inPlan);
    };
    // The finding rated info is in the plan but gets no level, and the safe one is not in the
    // plan, so its level would be empty and is dropped. The two that remain keep their order.
    const std::vector<Finding> findings{planned("c1", Safety::careful), planned("i", Safety::info),
                                        planned("c2", Safety::careful),
                                        planned("s-out", Safety::safe, false)};
    const auto levels = FindingGroups::planLevels(findings);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].safety, Safety::careful);
    EXPECT_EQ(ids(levels[0].items), (std::vector<std::string>{"c1", "c2"}));
}

TEST(FindingGroups, HeaderStateOfLinkAndSharedApplication) {
    std::vector<Finding> items{at("a", {"/a"}, 1), at("b", {"/b"}, 1), at("c", {"/c"}, 1),
                               at("n", {"/n"}, 1)};
    items[3].action = CleanAction::none;
    for (Finding& f : items) f.app = "/Applications/Notes.app";
    const auto shown = pointers(items);
    std::set<std::string> ticked{"a"};
    // Captures the set by reference, so assigning new ids to it below changes the answers without
    // a new function.
    auto isTicked = [&](const std::string& id) { return ticked.contains(id); };

    auto state = FindingGroups::headerState(shown, isTicked);
    EXPECT_EQ(ids(state.actionable), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(state.allTicked);
    EXPECT_EQ(state.sharedApp, "/Applications/Notes.app");
    ticked = {"a", "b", "c"};  // the finding that cannot be cleaned does not count
    EXPECT_TRUE(FindingGroups::headerState(shown, isTicked).allTicked);

    // One finding without an application is enough to lose the shared one, even though the other
    // three agree.
    items[2].app.reset();
    EXPECT_EQ(FindingGroups::headerState(pointers(items), isTicked).sharedApp, std::nullopt);
    for (Finding& f : items) f.action = CleanAction::none;
    state = FindingGroups::headerState(pointers(items), isTicked);
    EXPECT_TRUE(state.actionable.empty());
    // With nothing that can be cleaned the state is not ticked, although a plain test of all over
    // an empty list would say yes.
    EXPECT_FALSE(state.allTicked);
}

TEST(DiskBarLayout, Segments) {
    using K = DiskBarLayout::Kind;
    // Keeps kind and width in drawing order, so a missing, extra or misplaced segment fails the
    // comparison as well.
    auto widths = [](const VolumeInfo& v, std::int64_t plan, double width) {
        std::vector<std::pair<K, double>> out;
        for (const auto& s : DiskBarLayout::segments(v, plan, width)) out.emplace_back(s.kind, s.width);
        return out;
    };
    // The gaps between segments are taken from the track: four segments cost it three gaps, two
    // cost it one, and it stops at 0 when the others fill the bar. In the bars 500 wide for 500
    // GB, 1 GB is one unit. There 10 bytes would be far too thin to see, so the plan gets a width
    // of 2.
    const double g = DiskBarLayout::gap;
    // 350 GB used of 500: 300 plain, 50 in the plan, 30 purgeable, the rest free.
    EXPECT_EQ(widths({"d", 500 * GB, 120 * GB, 30 * GB}, 50 * GB, 500),
              (std::vector<std::pair<K, double>>{
                  {K::used, 300}, {K::plan, 50}, {K::purgeable, 30}, {K::track, 120 - 3 * g}}));
    EXPECT_EQ(widths({"d", 500 * GB, 120 * GB, 0}, 0, 500),
              (std::vector<std::pair<K, double>>{{K::used, 380}, {K::track, 120 - g}}));
    // More in the plan than is used: the plan covers all used space.
    EXPECT_EQ(widths({"d", 500 * GB, 400 * GB, 0}, 900 * GB, 500),
              (std::vector<std::pair<K, double>>{{K::used, 0}, {K::plan, 100}, {K::track, 400 - 2 * g}}));
    // A few bytes in the plan still show.
    EXPECT_EQ(widths({"d", 500 * GB, 100 * GB, 0}, 10, 500)[1], (std::pair<K, double>{K::plan, 2}));
    // A volume that reports nothing.
    EXPECT_EQ(widths({"d", 0, 0, 0}, 0, 300),
              (std::vector<std::pair<K, double>>{{K::used, 0}, {K::track, 300 - g}}));
    // No room left: the track has no width.
    EXPECT_EQ(widths({"d", 500 * GB, 0, 0}, 1, 100).back(), (std::pair<K, double>{K::track, 0}));
    // Figures that would wrap around stop at the largest count: all used, all in the plan.
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // The largest total less the smallest free count would exceed 64 bits. Held at the largest
    // count, the plan equals the used space and takes the full 100, leaving 0 for plain use and
    // for the track.
    EXPECT_EQ(widths({"d", most, std::numeric_limits<std::int64_t>::min(), 0}, most, 100),
              (std::vector<std::pair<K, double>>{{K::used, 0}, {K::plan, 100}, {K::track, 0}}));
}
