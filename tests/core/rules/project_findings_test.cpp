/*
 * Checks the rules about project folders and the dates they rest on. projectTouched and modified
 * are tested on real files whose ages are set by hand. buildFolders and staleProjects receive the
 * date lookup as a function, so FakeTouched can stand in for it and place a project to the second
 * relative to kNow. The edge cases need that precision: one second decides a grade, a place in the
 * plan or whether there is a finding.
 */
#include <gtest/gtest.h>

#include <map>

#include "scan/scan_rules.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::TempTree;

namespace {

constexpr std::int64_t kDay = 86'400;
const Date kNow{1'750'000'000};

// A touched function that answers from a table and remembers what it was asked.
struct FakeTouched {
    // A path that is not in the table answers with the distant past, the same value projectTouched
    // gives for a missing folder.
    std::map<std::string, Date> dates;
    // Lets a test check that a rule asks for the right folder, and that it does not ask when the
    // size already settles the matter.
    std::vector<std::string> asked;
    // The returned function holds a pointer to this object, so the object must outlive it and stay
    // where it is.
    ScanRules::Touched function() {
        return [this](const std::string& path) {
            asked.push_back(path);
            auto it = dates.find(path);
            return it == dates.end() ? Date::distantPast() : it->second;
        };
    }
};

TEST(ProjectTouched, TakesTheNewestOfTheFolderAndItsProjectFiles) {
    TempTree tree;
    tree.file("p/package.json");
    tree.file("p/.git/index");
    tree.file("p/.git/HEAD");
    tree.dir("p/src");
    tree.file("p/notes.txt");  // not a project file: never looked at
    // Ages are set once everything exists, because creating an entry in a directory renews that
    // directory's own modification time. The ages are 100, 20, 5, 50 and 200 days, so .git/index
    // wins; notes.txt is brand new and would win if it were read.
    tree.age("p/package.json", 100 * kDay);
    tree.age("p/.git/HEAD", 20 * kDay);
    tree.age("p/.git/index", 5 * kDay);
    tree.age("p/src", 50 * kDay);
    tree.age("p", 200 * kDay);
    tree.age("p/notes.txt", 0);

    const std::string project = tree.path("p");
    const Date touched = ScanRules::projectTouched(project);
    EXPECT_EQ(touched, ScanRules::modified(project + "/.git/index"));
    EXPECT_NEAR(static_cast<double>(Date::now() - touched), 5.0 * kDay, 5.0);

    // With the index now the oldest, HEAD at 20 days is the newest left, ahead of src at 50.
    tree.age("p/.git/index", 300 * kDay);
    EXPECT_EQ(ScanRules::projectTouched(project), ScanRules::modified(project + "/.git/HEAD"));

    // The two functions report a missing path differently: projectTouched returns the distant
    // past, which can be compared directly, and modified returns no value.
    EXPECT_EQ(ScanRules::projectTouched(tree.path("missing")), Date::distantPast());
    EXPECT_FALSE(ScanRules::modified(tree.path("missing")));
}

TEST(ProjectTouched, ModifiedReadsALinkItself) {
    TempTree tree;
    // The target does not exist, so following the link would find nothing. Getting a date shows
    // that the link's own entry is read.
    tree.symlink("dangling", "/nonexistent/target");
    EXPECT_TRUE(ScanRules::modified(tree.path("dangling")));
}

TEST(BuildFolders, SizeAndProjectAgeDecideGradeAndPlan) {
    struct Case {
        std::int64_t bytes;
        std::int64_t ageSeconds;
        // When this is false the case expects no finding, and the two fields after it are not
        // looked at.
        bool finding;
        Safety safety;
        bool inPlan;
    };
    // The table fixes three rules. A finding needs 10,000,000 bytes. The plan needs 50,000,000
    // bytes and a project untouched for more than 30 days. More than 60 days raises the grade from
    // review to safe, regardless of size. So 10 MB at 90 days is graded safe but not planned, and
    // 60 MB at 45 days is planned but graded review.
    const Case cases[] = {
        {60'000'000, 45 * kDay, true, Safety::review, true},
        {60'000'000, 10 * kDay, true, Safety::review, false},
        {60'000'000, 90 * kDay, true, Safety::safe, true},
        {9'999'999, 90 * kDay, false, Safety::safe, false},
        {10'000'000, 90 * kDay, true, Safety::safe, false},
        {49'999'999, 45 * kDay, true, Safety::review, false},
        {50'000'000, 45 * kDay, true, Safety::review, true},
        {60'000'000, 30 * kDay, true, Safety::review, false},  // exactly 30 days: not yet before
        {60'000'000, 30 * kDay + 1, true, Safety::review, true},
        {60'000'000, 60 * kDay, true, Safety::review, true},  // exactly 60 days: not yet safe
        {60'000'000, 60 * kDay + 1, true, Safety::safe, true},
    };
    for (const Case& c : cases) {
        // Adds the size and age to a failure message, since all cases share the same assertions.
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << c.ageSeconds << " s");
        // Made anew for each case so that the list of questions starts empty.
        FakeTouched touched;
        // The date belongs to the folder that contains node_modules, not to node_modules itself.
        touched.dates["/h/Projects/app"] = kNow - c.ageSeconds;
        auto found = ScanRules::buildFolders({{"/h/Projects/app/node_modules", "node_modules", c.bytes}},
                                             touched.function(), kNow);
        // The project folder is asked about, and only for a folder large enough to matter.
        EXPECT_EQ(touched.asked,
                  c.finding ? std::vector<std::string>{"/h/Projects/app"} : std::vector<std::string>{});
        ASSERT_EQ(found.size(), c.finding ? 1u : 0u);
        if (!c.finding) continue;
        EXPECT_EQ(found[0].safety, c.safety);
        EXPECT_EQ(found[0].inPlan, c.inPlan);
        EXPECT_EQ(found[0].lastUsed, kNow - c.ageSeconds);
    }
}

TEST(BuildFolders, DescribeTheFolderByProjectAndKind) {
    FakeTouched touched;
    // Only shop gets a date. The project of the second folder is shop/web, its direct parent,
    // which the table does not know; it is not looked up under shop instead.
    touched.dates["/h/Projects/shop"] = kNow - 45 * kDay;
    auto found = ScanRules::buildFolders({{"/h/Projects/shop/target", "target", 12'000'000},
                                          {"/h/Projects/shop/web/.next", ".next", 11'000'000}},
                                         touched.function(), kNow);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, "artifact:/h/Projects/shop/target");
    EXPECT_EQ(found[0].section, Section::developer);
    EXPECT_EQ(found[0].group, "Build folders inside projects");
    EXPECT_EQ(found[0].title, "shop/target");
    EXPECT_EQ(found[0].detail, "Recreated by the next install or build. Project last changed 45 days ago.");
    EXPECT_EQ(found[0].paths, std::vector<std::string>{"/h/Projects/shop/target"});
    EXPECT_EQ(found[0].bytes, 12'000'000);
    EXPECT_EQ(found[0].action, CleanAction::delete_);
    // Walk order is kept; the unknown project counts as untouched since the distant past.
    EXPECT_EQ(found[1].title, "web/.next");
    EXPECT_EQ(found[1].safety, Safety::safe);
    EXPECT_EQ(found[1].lastUsed, Date::distantPast());
}

// Sets up a home with real folders, because the marker file named in the text is looked up on
// disk, while ages come from the table and sizes from the artifact list.
class StaleProjects : public ::testing::Test {
  protected:
    TempTree tree;
    // Must stay below tree: members are initialised in the order of their declaration, and this
    // one creates its folder through tree.
    std::string home = tree.dir("home");
    FakeTouched touched;
    std::vector<Artifact> projects;

    // Registers a project in all three places a rule consults: the folder on disk, the list of
    // artifacts and the table of dates. The absolute path is the key that ties them together, so
    // it is returned for use in expectations.
    std::string project(const std::string& relative, std::int64_t bytes, std::int64_t ageSeconds) {
        std::string path = tree.dir("home/" + relative);
        projects.push_back({path, "project", bytes});
        touched.dates[path] = kNow - ageSeconds;
        return path;
    }
    std::vector<std::string> ids(const std::vector<Finding>& found) {
        std::vector<std::string> out;
        for (const Finding& f : found) out.push_back(f.id);
        return out;
    }
};

TEST_F(StaleProjects, AnOldProjectOutsideGitNamesItsFirstMarker) {
    // Twice 365 days reads as "2 years ago" in the text.
    const std::string alpha = project("Work/alpha", 25'000'000, 2 * 365 * kDay);
    // Cargo.toml is created first and also sorts first, yet the text names pom.xml. The choice
    // follows the rule's own order of markers, not that of the disk. The project bravo has no
    // marker and gets the general wording.
    tree.file("home/Work/alpha/Cargo.toml");
    tree.file("home/Work/alpha/pom.xml");
    const std::string bravo = project("Work/bravo", 25'000'000, 2 * 365 * kDay);

    auto found = ScanRules::staleProjects(projects, {}, home, kNow, touched.function());

    ASSERT_EQ(found.size(), 2u);
    const Finding& f = found[0];
    EXPECT_EQ(f.id, "project:" + alpha);
    EXPECT_EQ(f.section, Section::git);
    EXPECT_EQ(f.group, "Untouched for a year, not under Git");
    EXPECT_EQ(f.title, "alpha");
    EXPECT_EQ(
        f.detail,
        "A project (pom.xml) with no Git history: this folder is the only copy. Last changed 2 years ago. It "
        "can be zipped before it goes.");
    EXPECT_EQ(f.paths, std::vector<std::string>{alpha});
    EXPECT_EQ(f.bytes, 25'000'000);
    EXPECT_EQ(f.safety, Safety::careful);
    EXPECT_EQ(f.action, CleanAction::trash);
    EXPECT_EQ(f.lastUsed, kNow - 2 * 365 * kDay);
    EXPECT_FALSE(f.inPlan);
    EXPECT_FALSE(f.app);

    EXPECT_EQ(found[1].id, "project:" + bravo);
    EXPECT_TRUE(found[1].detail.starts_with("A project (a project file) with no Git history"));
}

TEST_F(StaleProjects, SizeAndAgeEdges) {
    // Twenty million bytes is enough and one byte less is not; exactly 365 days is too recent and
    // one second more counts.
    const std::string atSize = project("Work/at-size", 20'000'000, 2 * 365 * kDay);
    project("Work/under-size", 19'999'999, 2 * 365 * kDay);
    project("Work/a-year", 25'000'000, 365 * kDay);
    const std::string overAYear = project("Work/a-year-and", 25'000'000, 365 * kDay + 1);

    auto found = ScanRules::staleProjects(projects, {}, home, kNow, touched.function());
    // The 20 MB project stands before the 25 MB one, so the result is not ordered by size.
    EXPECT_EQ(ids(found), (std::vector<std::string>{"project:" + atSize, "project:" + overAYear}));
}

TEST_F(StaleProjects, ProjectsUnderGitOrInsideAnEarlierProjectAreLeftOut) {
    // Passed to the rule as a Git working folder. It rules out itself and the projects below it,
    // but not repo2, whose name only begins the same way.
    const std::string repo = home + "/Code/repo";
    project("Code/repo", 30'000'000, 2 * 365 * kDay);               // the working folder itself
    project("Code/repo/packages/app", 30'000'000, 2 * 365 * kDay);  // below it
    const std::string lookalike = project("Code/repo2", 30'000'000, 2 * 365 * kDay);
    // At 10 days it makes no finding, but it still keeps inner from being reported on its own. A
    // project below the size limit has no such effect, which is why tiny/sub is reported.
    project("Work/outer", 30'000'000, 10 * kDay);  // recent, yet taken first
    project("Work/outer/inner", 25'000'000, 2 * 365 * kDay);
    project("Work/tiny", 19'999'999, 2 * 365 * kDay);  // too small to be taken
    const std::string nested = project("Work/tiny/sub", 25'000'000, 2 * 365 * kDay);

    // Walk order lists inner folders first; the shorter paths are still considered first.
    std::reverse(projects.begin(), projects.end());
    auto found = ScanRules::staleProjects(projects, {repo}, home, kNow, touched.function());
    EXPECT_EQ(ids(found), (std::vector<std::string>{"project:" + lookalike, "project:" + nested}));
}

}  // namespace
