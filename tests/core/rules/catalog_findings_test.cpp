/*
 * Checks the step from catalog rows to findings. A row's pattern is expanded against the fixture
 * home, the pair goes to ScanRules::catalogFindings together with the size index, and the paths it
 * takes over are added to the claimed set. The tests cover both ways of treating several matches,
 * one finding each or one for all, and what is claimed when no finding results. The last test
 * checks catalogHits, which makes the pairs for the real catalog.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture_home.hpp"
#include "scan/scan_rules.hpp"

using namespace brimvale;
using brimvale::test::FixtureHome;

namespace {

// The parameter each selects a finding per match instead of one for all matches, and plan says
// whether the row may enter the plan at all. The remaining fields are constant so that
// expectations can be written as literals.
KnownPath row(std::string pattern, bool each, bool plan) {
    KnownPath r;
    r.pattern = std::move(pattern);
    r.section = Section::developer;
    r.group = "JavaScript";
    r.title = "Node";
    r.note = "Reinstall with nvm.";
    r.safety = Safety::review;
    r.action = CleanAction::trash;
    r.plan = plan;
    r.each = each;
    return r;
}

class CatalogFindings : public FixtureHome {
  protected:
    // Filled by catalogFindings and compared afterwards. GoogleTest builds a new fixture object
    // for each test, so it starts empty every time.
    std::set<std::string> claimed;

    // The row with its expansion against the fixture home, as the scan pairs them.
    ScanRules::CatalogHits hit(const KnownPath& r) const { return {{r, Catalog::expand(r.pattern, home)}}; }
};

TEST_F(CatalogFindings, MatchesThatStandAloneAreFindingsOfTheirOwnAndAllClaimed) {
    // The folders have to exist for the pattern to expand to them; their sizes are stored by hand
    // below. Those sizes straddle two limits: 999,999 bytes gives no finding, 19,999,999 gives one
    // outside the plan, and 20,000,000 gives one inside it.
    for (const char* version : {"v18", "v20", "v21"})
        tree.dir("home/.nvm/versions/node/" + std::string(version));
    // Backdating one folder lets the test tell its modification time from the moment of its
    // creation.
    tree.age("home/.nvm/versions/node/v20", 3 * 86400);
    index.store(at(".nvm/versions/node/v18"), {999'999, 1});
    index.store(at(".nvm/versions/node/v20"), {20'000'000, 1});
    index.store(at(".nvm/versions/node/v21"), {19'999'999, 1});

    auto found = ScanRules::catalogFindings(hit(row("~/.nvm/versions/node/*", true, true)), index, claimed);

    ASSERT_EQ(found.size(), 2u);
    const Finding& v20 = found[0];
    EXPECT_EQ(v20.id, "known:" + at(".nvm/versions/node/v20"));
    EXPECT_EQ(v20.title, "Node: v20");
    EXPECT_EQ(v20.detail, "Reinstall with nvm.");
    EXPECT_EQ(v20.section, Section::developer);
    EXPECT_EQ(v20.group, "JavaScript");
    EXPECT_EQ(v20.safety, Safety::review);
    EXPECT_EQ(v20.action, CleanAction::trash);
    EXPECT_EQ(v20.paths, std::vector<std::string>{at(".nvm/versions/node/v20")});
    EXPECT_EQ(v20.bytes, 20'000'000);
    EXPECT_TRUE(v20.inPlan);
    EXPECT_EQ(v20.lastUsed, ScanRules::modified(at(".nvm/versions/node/v20")));
    // Stops here if the date is absent, because the next line dereferences it.
    ASSERT_TRUE(v20.lastUsed);
    // The five seconds allow for the time that passes between setting the age and reading the
    // clock.
    EXPECT_NEAR(static_cast<double>(Date::now() - *v20.lastUsed), 3 * 86400.0, 5.0);

    EXPECT_EQ(found[1].title, "Node: v21");
    EXPECT_FALSE(found[1].inPlan);  // one byte short of the plan

    // The 999,999-byte version made no finding but is claimed all the same.
    EXPECT_EQ(claimed, (std::set<std::string>{at(".nvm/versions/node/v18"), at(".nvm/versions/node/v20"),
                                              at(".nvm/versions/node/v21")}));
}

TEST_F(CatalogFindings, TitleNamesOneComponentPerWildcard) {
    // Two wildcards matched "nodejs" and "20.1.0", so the title carries both. The second pattern
    // has no wildcard and falls back to the last component, "Archives".
    folder(".asdf/installs/nodejs/20.1.0", 2'000'000);
    folder("Library/Developer/Xcode/Archives", 2'000'000);

    ScanRules::CatalogHits hits = hit(row("~/.asdf/installs/*/*", true, false));
    auto plain = hit(row("~/Library/Developer/Xcode/Archives", true, false));
    hits.insert(hits.end(), plain.begin(), plain.end());
    auto found = ScanRules::catalogFindings(hits, index, claimed);

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, "Node: nodejs 20.1.0");
    EXPECT_EQ(found[1].title, "Node: Archives");
    EXPECT_FALSE(found[0].inPlan);  // the row is no plan candidate
}

TEST_F(CatalogFindings, MatchesTakenTogetherMakeOneFindingAndClaimOnlyWhenMade) {
    // The sums decide, not the single folders: 15 + 5 = 20 MB reaches the plan, 999,998 + 1 =
    // 999,999 bytes falls short of a finding, and 19,999,999 is a finding outside the plan.
    folder(".gradle/caches/modules-2", 15'000'000);
    folder(".gradle/caches/transforms-3", 5'000'000);
    folder(".m2/a", 999'998);
    folder(".m2/b", 1);
    folder(".pub-cache/hosted", 19'999'999);

    ScanRules::CatalogHits hits;
    for (const char* pattern : {"~/.gradle/caches/*", "~/.m2/*", "~/.pub-cache/*", "~/.nothing/*"}) {
        auto h = hit(row(pattern, false, true));
        hits.insert(hits.end(), h.begin(), h.end());
    }
    auto found = ScanRules::catalogFindings(hits, index, claimed);

    ASSERT_EQ(found.size(), 2u);
    const Finding& gradle = found[0];
    // One finding stands for several paths, so the id comes from the pattern, the title has no
    // suffix and there is no single date to show.
    EXPECT_EQ(gradle.id, "known:~/.gradle/caches/*");
    EXPECT_EQ(gradle.title, "Node");
    EXPECT_EQ(gradle.paths,
              (std::vector<std::string>{at(".gradle/caches/modules-2"), at(".gradle/caches/transforms-3")}));
    EXPECT_EQ(gradle.bytes, 20'000'000);
    EXPECT_TRUE(gradle.inPlan);
    EXPECT_FALSE(gradle.lastUsed);

    EXPECT_EQ(found[1].id, "known:~/.pub-cache/*");
    EXPECT_FALSE(found[1].inPlan);

    // 999,999 bytes in all: no finding and nothing claimed.
    EXPECT_EQ(claimed, (std::set<std::string>{at(".gradle/caches/modules-2"),
                                              at(".gradle/caches/transforms-3"), at(".pub-cache/hosted")}));
}

TEST_F(CatalogFindings, AMatchThatVanishedBeforeMeasuringGivesNothingButIsClaimed) {
    // The pair is written by hand because expanding the pattern would not return a path that does
    // not exist. It stands for a folder deleted between expansion and measuring. A row with each
    // set claims its matches even so.
    KnownPath r = row("~/gone", true, true);
    ScanRules::CatalogHits hits = {{r, {at("gone")}}};
    EXPECT_TRUE(ScanRules::catalogFindings(hits, index, claimed).empty());
    EXPECT_EQ(claimed, std::set<std::string>{at("gone")});
}

TEST_F(CatalogFindings, HitsPairEveryCatalogRowWithItsExpansion) {
    tree.dir("home/.npm/_cacache");
    auto hits = ScanRules::catalogHits(home);
    ASSERT_EQ(hits.size(), Catalog::entries().size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Pairs must come in catalog order, one per row, even where nothing matched. A mismatch
        // ends the test, since the later checks rely on the pairing.
        ASSERT_EQ(hits[i].first, Catalog::entries()[i]);
        if (hits[i].first.pattern == "~/.npm/_cacache") {
            EXPECT_EQ(hits[i].second, std::vector<std::string>{at(".npm/_cacache")});
        } else if (hits[i].first.pattern.starts_with("~")) {
            // Patterns under "~" resolve inside the fixture home, where only the npm cache was
            // created. The others may match real folders on the machine running the test, so
            // nothing is asserted about them.
            EXPECT_TRUE(hits[i].second.empty()) << hits[i].first.pattern;
        }
    }
}

}  // namespace
