/*
 * Checks the fixed tables behind the sidebar: the raw names of the panes, their sections and
 * texts, and their grouping and order. Apart from a few spot values the tests go through all
 * cases, so a new pane is covered as soon as it is in the list.
 */
#include <gtest/gtest.h>

#include <set>

#include "model/pane.hpp"

using namespace brimvale;

TEST(Pane, RawValuesMatchExactly) {
    EXPECT_EQ(Panes::fromRaw("largeFiles"), Pane::largeFiles);
    for (const char* text : {"LargeFiles", " largeFiles", "largeFiles ", ""})
        EXPECT_EQ(Panes::fromRaw(text), std::nullopt) << '"' << text << '"';
    // The round trip also fails if two panes share a raw name.
    for (Pane pane : Panes::allCases()) EXPECT_EQ(Panes::fromRaw(Panes::rawValue(pane)), pane);
}

TEST(Pane, SectionsAndBlurbs) {
    // Any pane not named here must have a section with the same raw name, so a new pane needs
    // either such a section or a place in this set.
    const std::set<Pane> withoutSection{Pane::overview,   Pane::plan,    Pane::history, Pane::log,
                                        Pane::exclusions, Pane::monitor, Pane::map};
    for (Pane pane : Panes::allCases()) {
        if (withoutSection.contains(pane))
            EXPECT_EQ(Panes::section(pane), std::nullopt) << Panes::rawValue(pane);
        else
            EXPECT_EQ(Sections::rawValue(Panes::section(pane).value()), Panes::rawValue(pane));
        EXPECT_EQ(Panes::blurb(pane).empty(), pane == Pane::overview) << Panes::rawValue(pane);
        EXPECT_FALSE(Panes::title(pane).empty());
    }
}

TEST(Pane, GroupsHoldEveryPaneOnceInSidebarOrder) {
    std::vector<Pane> flat;
    for (const PaneGroup& group : Panes::groups())
        flat.insert(flat.end(), group.panes.begin(), group.panes.end());
    // Equal counts for the list and the set mean that no pane appears twice. The size is asserted
    // first because fixed positions up to 25 are read below.
    ASSERT_EQ(flat.size(), 26u);
    EXPECT_EQ(std::set<Pane>(flat.begin(), flat.end()).size(), 26u);
    const std::vector<Pane> head(flat.begin(), flat.begin() + 5);
    EXPECT_EQ(head,
              (std::vector<Pane>{Pane::overview, Pane::plan, Pane::history, Pane::log, Pane::applications}));
    EXPECT_EQ(flat[24], Pane::exclusions);
    EXPECT_EQ(flat[25], Pane::monitor);
    EXPECT_FALSE(Panes::groups()[0].title.has_value());
    EXPECT_EQ(Panes::groups()[4].title, "System");
}
