/*
 * Builds repositories with shell scripts, hands them to the scanner as artifacts that name the
 * .git folder, and checks the findings or the state read from them. A callback supplies the time
 * of last change, so a test makes a repository stale without touching its files. Where the
 * commands themselves matter, a scripted git on the search path logs its arguments and answers
 * from files. Where a repository names a program to run, that program leaves a marker file: the
 * scanner goes first and must leave no marker, and in several tests plain Git then follows and
 * must leave one.
 */
#include "scanners/git_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "git_fixture.hpp"
#include "model/format.hpp"
#include "platform/system_locations.hpp"
#include "scanners/git_guard.hpp"

using namespace brimvale;

namespace {

// 365 days of 86,400 seconds.
constexpr std::int64_t kYear = 31'536'000;

// lstat does not follow links, so a link whose target is gone still counts as existing. Any
// failure of the call reads as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stands in for the time of last change: whatever the path, the answer lies before the one-year
// cutoff, so the state of the repository is asked.
Date stale(const std::string&) {
    return Date::distantPast();
}

// Serves the tests on real repositories directly, and is the base of the two fixtures below that
// add a scripted git and a marker program.
class GitScannerTest : public test::GitFixture {
  protected:
    // The detail of a stale repository's finding, from a scan that also probes its history.
    static std::string scannedDetail(const std::string& repo) {
        SizeIndex index;
        // The size is only claimed by the artifact. At 200,000,000 bytes it is above the
        // 100,000,000 from which a history is probed, so count-objects is covered as well as the
        // state.
        auto findings = GitScanner::scan({repoArtifact(repo, 200'000'000)}, index, stale);
        // An empty result becomes an empty text, so the caller's check of the first words fails
        // instead of reading a finding that is not there.
        return findings.empty() ? "" : findings[0].detail;
    }
};

// Each row: how the clone differs from its pushed remote, and the summary of what exists only here
// ("" when everything is on the remote).
struct StateCase {
    // Names the clone's folder and the start of its remote's name, so it must be unique: the rows
    // share one tree, and some scripts reach their own remote through it.
    const char* name;
    const char* script;  // run inside the clone
    const char* summary;
};

TEST_F(GitScannerTest, StaleRepositoriesAreGradedByWhatExistsOnlyHere) {
    // Three rows are easy to misread. In "stash-reflog-only" the stash ref is removed, and only
    // its log under .git/logs still tells of the stash. In "gone" the branch topic has no commit
    // beyond main, so a count of unpushed commits would give 0; the upstream that vanished is what
    // has to be reported. In "local-branch" the new branch shares main's pushed commit, so it
    // counts as a branch never pushed but not as unpushed commits.
    const StateCase cases[] = {
        {"pushed", "", ""},
        {"untracked", "echo x > new.txt", "1 uncommitted or untracked file"},
        {"changed", "echo x > new.txt\necho two >> one.txt", "2 uncommitted or untracked files"},
        {"ahead", "echo two >> one.txt\ngit commit -qam two", "commits not pushed"},
        {"stash", "echo two >> one.txt\ngit stash -q", "a stash"},
        {"stash-reflog-only", "echo two >> one.txt\ngit stash -q\nrm .git/refs/stash", "a stash"},
        {"detached", "git checkout -q --detach\necho two >> one.txt\ngit commit -qam two",
         "commits not pushed"},
        {"local-branch", "git branch feature", "1 branch never pushed"},
        {"two-local-branches", "git branch a\ngit branch b", "2 branches never pushed"},
        {"gone",
         "git checkout -qb topic\ngit push -q -u origin topic 2>/dev/null\ngit push -q origin --delete topic "
         "2>/dev/null\ngit fetch -q --prune\ngit checkout -q main",
         "commits not pushed"},
        {"behind",
         "git clone -q ../behind-remote.git ../other 2>/dev/null\ncd ../other\necho b > b.txt\ngit add "
         "b.txt\n"
         "git commit -qm b\ngit push -q 2>/dev/null\ncd ../behind\ngit fetch -q",
         ""},
        {"ahead-and-behind",
         "git clone -q ../ahead-and-behind-remote.git ../other2 2>/dev/null\ncd ../other2\necho b > b.txt\n"
         "git add b.txt\ngit commit -qm b\ngit push -q 2>/dev/null\ncd ../ahead-and-behind\necho c >> "
         "one.txt\n"
         "git commit -qam c\ngit fetch -q",
         "commits not pushed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string repo = pushedRepo(c.name);
        // Each script starts in the root of the tree, so the cd has to come first. Rows that
        // change to another clone work from there.
        sh(std::string("cd ") + c.name + "\n" + c.script);
        SizeIndex index;
        auto findings = GitScanner::scan({repoArtifact(repo)}, index, stale);
        ASSERT_EQ(findings.size(), 1u);
        const Finding& f = findings[0];
        EXPECT_EQ(f.id, "git:" + repo);
        EXPECT_EQ(f.title, c.name);
        EXPECT_EQ(f.paths, std::vector<std::string>{repo});
        // The index starts empty in each round, so the entry compared here can only come from the
        // scan.
        EXPECT_EQ(f.bytes, index.known(repo)->bytes);
        EXPECT_GT(f.bytes, 0);
        // Even a fully pushed clone stays out of the plan at this size;
        // EverythingPushedIsPlannedFromAHundredMegabytes shows where that changes.
        EXPECT_FALSE(f.inPlan);
        if (std::string(c.summary).empty()) {
            EXPECT_EQ(f.group, "Untouched for a year, everything pushed");
            EXPECT_EQ(f.safety, Safety::review);
            EXPECT_TRUE(
                f.detail.starts_with("Every branch is on the remote and nothing is uncommitted: cloning it "
                                     "again brings it all back, except ignored files such as .env. "))
                << f.detail;
        } else {
            EXPECT_EQ(f.group, "Untouched for a year, with work that exists only here");
            EXPECT_EQ(f.safety, Safety::careful);
            EXPECT_TRUE(f.detail.starts_with(std::string("Only on this Mac: ") + c.summary +
                                             ". Push or archive it before removing. "))
                << f.detail;
        }
        EXPECT_EQ(f.action, CleanAction(CleanAction::trash));
    }
}

TEST_F(GitScannerTest, WithoutRemoteTheBranchesAreNotCounted) {
    sh("git init -q -b main solo\ncd solo\necho a > a\ngit add a\ngit commit -qm a\ngit branch x\n");
    SizeIndex index;
    auto findings = GitScanner::scan({repoArtifact(tree.path("solo"))}, index, stale);
    ASSERT_EQ(findings.size(), 1u);
    // The full stop straight after "no remote" is the point: the branches main and x have no
    // upstream either, but nothing more is listed.
    EXPECT_TRUE(findings[0].detail.starts_with("Only on this Mac: no remote. Push")) << findings[0].detail;
}

// Before the first commit HEAD names a branch that does not exist yet, and a plain rev-list of
// HEAD fails. That must not be taken for a repository that cannot be read.
TEST_F(GitScannerTest, ARepositoryWithoutCommitsCanBeRead) {
    sh("git init -q -b main fresh\n");
    const GitScanner::State s = GitScanner::state(tree.path("fresh"));
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(s.summary(), "no remote");
}

// Fills the fields by hand, so the wording is checked without Git.
TEST(GitStateSummary, JoinsPartsInOrder) {
    GitScanner::State s;
    s.noRemote = true;
    s.changes = 3;
    s.unpushed = true;
    s.localOnly = 2;
    s.stash = true;
    // localOnly is 2 and still missing from the text: without a remote no branch could have been
    // pushed, so the count appears only after noRemote is cleared below.
    EXPECT_EQ(s.summary(), "no remote, 3 uncommitted or untracked files, commits not pushed, a stash");
    s.noRemote = false;
    EXPECT_EQ(s.summary(),
              "3 uncommitted or untracked files, commits not pushed, 2 branches never pushed, a stash");
    // The other fields keep their values, which shows that a failure replaces the whole summary
    // instead of joining it.
    s.failed = true;
    EXPECT_EQ(s.summary(), "Git could not read it");
    EXPECT_EQ(GitScanner::State{}.summary(), "");
}

// Only the "size" and "size-garbage" lines count: 12 + 3 = 15 KiB, times 1,024 gives 15,360, while
// size-pack's 400 is left out. Text that is not a number adds nothing, a plus sign is accepted,
// and repeated lines are summed with their signs: -1 + 3 = 2 KiB, or 2,048 bytes.
TEST(GitLooseBytes, AddsSizeAndGarbageInKiB) {
    struct Case {
        const char* output;
        std::int64_t bytes;
    } cases[] = {
        {"count: 4\nsize: 12\nin-pack: 9\nsize-pack: 400\nsize-garbage: 3\n", 15'360},
        {"size: abc\nsize-garbage: 2\n", 2'048},
        {"size: +2\n", 2'048},
        {"size: -1\nsize: 3\n", 2'048},
        {"size: 1: 2\n", 0},  // three pieces: not a size line
        {"size:\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(GitScanner::looseBytes(c.output), c.bytes) << c.output;
}

// A git on the search path that logs its arguments and answers from files of the fixture.
class FakeGitTest : public GitScannerTest {
  protected:
    // The two file-backed answers fail differently. A missing count-objects file gives no output
    // and exit status 0, because the script goes on to its last line. For rev-list the exec hands
    // cat's own status back, so a missing file makes the command fail. The pattern for remote
    // matches only when it is the last argument; other questions get an empty answer and status 0.
    // cat is called by its full path because the script may not count on a search path.
    void SetUp() override {
        tree.script("bin/git", "echo \"$*\" >> '" + tree.path("git.log") + "'\ncase \"$*\" in\n" +
                                   "*count-objects*) /bin/cat '" + tree.path("count-objects") +
                                   "' 2>/dev/null ;;\n" + "*rev-list*) exec /bin/cat '" +
                                   tree.path("rev-list") + "' 2>/dev/null ;;\n" +
                                   "*' remote') echo origin ;;\nesac\nexit 0");
        // By default no commit is unpushed, so together with the remote "origin" and an empty
        // status the repository looks fully pushed.
        tree.file("rev-list", "0\n");
        SystemLocations fake = SystemLocations::current();
        // The fixture's folder is the only entry, so the machine's own git cannot be picked up
        // instead.
        fake.searchPath = {tree.path("bin")};
        locations.emplace(fake);
    }
    // One line for each command, in the order in which they were started. Before the first command
    // there is no file and the text is empty.
    std::string log() { return readAll(tree.path("git.log")); }
    // Optional because the replacement can only be built in SetUp, once the script exists. As a
    // member of the derived class it is destroyed before the tree that holds the script.
    std::optional<ScopedSystemLocations> locations;
};

TEST_F(FakeGitTest, OnlyRepositoriesUntouchedForAYearAreAsked) {
    const Date now = Date::now();
    const std::string atCutoff = tree.dir("at-cutoff"), older = tree.dir("older");
    // The cutoff itself still counts as recent: a change exactly one year ago is within the year,
    // and one second more makes the repository stale. Both folders are empty, since the scripted
    // git answers for them.
    auto touched = [&](const std::string& path) { return path == atCutoff ? now - kYear : now - kYear - 1; };
    SizeIndex index;
    // The same now goes to the scanner and into the expected values; a second reading of the clock
    // could move the first repository across the cutoff.
    auto findings = GitScanner::scan({repoArtifact(atCutoff), repoArtifact(older)}, index, touched, now);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].group, "Changed within the last year");
    EXPECT_EQ(findings[0].safety, Safety::info);
    EXPECT_EQ(findings[0].action, CleanAction(CleanAction::none));
    EXPECT_EQ(findings[0].detail,
              Format::bytes(1000) + " of history, last changed " + Format::ago(now - kYear, now) + ".");
    EXPECT_EQ(findings[0].lastUsed, now - kYear);
    EXPECT_EQ(findings[1].group, "Untouched for a year, everything pushed");

    // Every command names the repository and carries the switches that keep the repository's own
    // programs from starting; the repository is looked at before it is asked. The questions after
    // that are asked at once, so only the count of commits waits for its branch.
    const std::string p = older;
    // Each switch closes one way out. The fsmonitor setting stops a monitor program, the hooks
    // path leads to no hooks, and the protocol setting refuses every transport, so no fetch can
    // start. ignoreSubmodules=none keeps changed submodules in view, and no-optional-locks spares
    // the index a rewrite by status. Naming the Git folder and the work tree stops Git from
    // searching upwards for an enclosing repository.
    const std::string guard =
        "--no-pager --no-optional-locks -c core.fsmonitor=false -c core.hooksPath=/dev/null "
        "-c protocol.allow=never -c diff.ignoreSubmodules=none -C " +
        p + " --git-dir=" + p + "/.git --work-tree=" + p + " ";
    std::vector<std::string> asked;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) asked.push_back(line);
    // Two commands look at the repository and five ask for its state. The recent repository adds
    // none, and at 1,000 bytes neither history is probed.
    ASSERT_EQ(asked.size(), 7u) << log();
    EXPECT_EQ(asked[0], guard + "config --list --includes --show-scope -z");
    EXPECT_EQ(asked[1], guard + "ls-files --stage -z");
    // From the third command on the order may differ from run to run, so these are compared as a
    // set.
    const std::vector<std::string> rest(asked.begin() + 2, asked.end());
    EXPECT_THAT(
        rest,
        ::testing::UnorderedElementsAre(
            guard + "status --porcelain=v2 --branch --untracked-files=normal --ignore-submodules=none",
            guard + "for-each-ref --format=%(upstream:short)|%(upstream:track) refs/heads", guard + "remote",
            guard + "branch --show-current", guard + "rev-list --count HEAD --branches --not --remotes"));
    EXPECT_LT(
        std::find(rest.begin(), rest.end(), guard + "branch --show-current"),
        std::find(rest.begin(), rest.end(), guard + "rev-list --count HEAD --branches --not --remotes"));
}

// A count of commits not pushed that Git did not give makes the repository unreadable, never clean.
TEST_F(FakeGitTest, ACountNotGivenIsAFailure) {
    const std::string repo = tree.dir("r");
    // The null comes first and takes away the "0" that SetUp wrote, so the command exits with
    // status 1. The empty text is a success without an answer, and "none" is an answer that is not
    // a number.
    for (const char* answer : {static_cast<const char*>(nullptr), "", "none\n"}) {
        SCOPED_TRACE(answer ? answer : "exit status 1");
        if (answer)
            tree.file("rev-list", answer);
        else
            ::unlink(tree.path("rev-list").c_str());
        EXPECT_TRUE(GitScanner::state(repo).failed);
    }
}

// The rows sit on either side of three limits. A history is probed from 100,000,000 bytes of .git,
// so the first row is never asked although its answer would be large. Repacking is proposed from
// about 20,000,000 loose bytes: 19,531 KiB is 19,999,744 and too little, 19,532 KiB is 20,000,768
// and enough. It enters the plan from about 100,000,000 loose bytes, between 97,656 and 97,657
// KiB.
TEST_F(FakeGitTest, LargeHistoriesAreProbedForLooseObjects) {
    struct Case {
        std::int64_t gitBytes;
        const char* kib;  // what count-objects reports
        bool probed;
        bool repack;
        // Compared only in rows with repack set, as the others have no second finding.
        bool inPlan;
    } cases[] = {
        {99'999'999, "size: 999999", false, false, false},
        {100'000'000, "size: 19531", true, false, false},  // 19,999,744 bytes
        {100'000'000, "size: 19532", true, true, false},   // 20,000,768 bytes
        {100'000'000, "size: 97656", true, true, false},   // 99,999,744 bytes
        {100'000'000, "size: 97657", true, true, true},    // 100,000,768 bytes
    };
    const Date now = Date::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kib);
        // The rows share one log and one folder. Without the reset, a count-objects line from an
        // earlier row would be found again in a later one.
        tree.file("git.log", "");
        tree.file("count-objects", c.kib);
        const std::string repo = tree.dir("recent");
        SizeIndex index;
        // Recently changed: no state is asked, but a large history is still probed.
        auto findings = GitScanner::scan(
            {repoArtifact(repo, c.gitBytes)}, index, [&](const std::string&) { return now; }, now);
        EXPECT_EQ(log().find("count-objects") != std::string::npos, c.probed);
        EXPECT_EQ(log().find("status") != std::string::npos, false);
        ASSERT_EQ(findings.size(), c.repack ? 2u : 1u);
        if (!c.repack) continue;
        const Finding& gc = findings[1];
        // Uses the scanner's own conversion, which GitLooseBytes checks separately, so this test
        // is about the limits and the wording.
        const std::int64_t loose = GitScanner::looseBytes(c.kib);
        EXPECT_EQ(gc.id, "gitgc:" + repo);
        EXPECT_EQ(gc.group, "Histories worth repacking");
        EXPECT_EQ(gc.title, "recent: repack");
        EXPECT_EQ(gc.detail,
                  Format::bytes(loose) + " of loose objects in a " + Format::bytes(c.gitBytes) +
                      " history. Repacking compresses them; how much it frees depends on the content. "
                      "No commit, branch or stash is lost.");
        EXPECT_EQ(gc.paths, std::vector<std::string>{repo + "/.git"});
        // Counts the loose objects alone, not the whole history.
        EXPECT_EQ(gc.bytes, loose);
        EXPECT_EQ(gc.safety, Safety::safe);
        EXPECT_EQ(gc.action, CleanAction(CleanAction::command, {"git", "-C", repo, "gc", "--prune=now"}));
        EXPECT_FALSE(gc.lastUsed.has_value());
        EXPECT_EQ(gc.inPlan, c.inPlan);
    }
}

TEST_F(FakeGitTest, EverythingPushedIsPlannedFromAHundredMegabytes) {
    // One byte apart, with the limit itself included in the plan. Each total gets a folder of its
    // own through its name.
    for (std::int64_t total : {99'999'999LL, 100'000'000LL}) {
        const std::string repo = tree.dir("r" + std::to_string(total));
        SizeIndex index;
        // The size is planted before the scan, which has to take it from the index: the folder on
        // disk is empty and would never measure this much.
        index.store(repo, {total, 1});
        auto findings = GitScanner::scan({repoArtifact(repo)}, index, stale);
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].bytes, total);
        EXPECT_EQ(findings[0].inPlan, total == 100'000'000);
    }
}

TEST_F(FakeGitTest, AnEmptyListRunsNothing) {
    SizeIndex index;
    EXPECT_TRUE(GitScanner::scan({}, index, stale).empty());
    // SetUp does not create the log; the first command would.
    EXPECT_FALSE(exists(tree.path("git.log")));
}

TEST_F(GitScannerTest, WithoutGitStaleRepositoriesCannotBeRead) {
    const std::string repo = tree.dir("stale"), recent = tree.dir("recent");
    // Just enough for a stash to be noticed without Git: its log file under .git/logs.
    tree.dir("stale/.git/logs/refs");
    tree.file("stale/.git/logs/refs/stash", "x");
    test::TempTree empty;
    SystemLocations none = SystemLocations::current();
    // An empty folder as the only search path, so no git is found. The folder has to outlive the
    // scans that look in it.
    none.searchPath = {empty.root()};
    ScopedSystemLocations scoped(none);
    const Date now = Date::now();
    auto touched = [&](const std::string& path) { return path == recent ? now : Date::distantPast(); };
    SizeIndex index;
    auto findings = GitScanner::scan({repoArtifact(repo), repoArtifact(recent)}, index, touched, now);
    ASSERT_EQ(findings.size(), 2u);
    // The stash that state() sees below is not mentioned here, because a failure takes the place
    // of the other parts of the summary.
    EXPECT_EQ(findings[0].detail,
              "Only on this Mac: Git could not read it. Push or archive it before removing. " +
                  Format::bytes(1000) + " of history, last changed " + Format::ago(Date::distantPast(), now) +
                  ".");
    EXPECT_EQ(findings[0].group, "Untouched for a year, with work that exists only here");
    EXPECT_EQ(findings[0].safety, Safety::careful);
    EXPECT_FALSE(findings[0].inPlan);
    // The stash is still seen when Git is not there to ask.
    EXPECT_TRUE(GitScanner::state(repo).stash);
    EXPECT_TRUE(GitScanner::state(repo).failed);
    // The recent repository is graded by its date alone, so it needs no Git.
    EXPECT_EQ(findings[1].group, "Changed within the last year");
}

// Programs that a repository names in its own configuration would run if Git were left to it.
class RepositoryCodeTest : public GitScannerTest {
  protected:
    std::string marker() { return tree.path("MARKER"); }
    // After leaving the marker the program copies its input to its output, so as a clean filter it
    // hands the content on unchanged and Git carries on.
    void markerProgram() { tree.script("evil", "touch '" + marker() + "'\ncat"); }
    // Proof that the fixture really runs its program when Git is asked plainly. Status alone runs a
    // filter only while the index is racy, so a diff, which always reads the changed content, follows.
    void runStatusDirectly(const std::string& repo) {
        // The results are ignored, since only the marker counts. The diff option shows a
        // submodule's changes as a diff, which makes Git read the files inside it too.
        Shell::run({"git", "-C", repo, "status", "--porcelain=v2"}, 20);
        Shell::run({"git", "-C", repo, "diff", "--submodule=diff"}, 20);
    }
};

// A monitor can be switched off from the command line, so the repository is still asked and the
// answer is complete. A filter driver, in the next test, makes the repository unreadable instead.
TEST_F(RepositoryCodeTest, AFileSystemMonitorProgramNeverRuns) {
    const std::string repo = pushedRepo("monitored");
    markerProgram();
    sh("cd monitored\ngit config core.fsmonitor '" + tree.path("evil") + "'\necho x > new.txt");
    const std::string detail = scannedDetail(repo);
    EXPECT_FALSE(exists(marker()));
    EXPECT_TRUE(detail.starts_with("Only on this Mac: 1 uncommitted or untracked file.")) << detail;

    runStatusDirectly(repo);  // the fixture is live: plain Git would have run it
    EXPECT_TRUE(exists(marker()));
}

TEST_F(RepositoryCodeTest, ARepositoryWithAFilterDriverIsNotAsked) {
    const std::string repo = pushedRepo("filtered");
    markerProgram();
    // The driver is set only after the attributes are committed and pushed. Set earlier, it would
    // run for the fixture's own git add and leave the marker before the scan.
    sh("cd filtered\necho '* filter=evil' > .gitattributes\ngit add .gitattributes\ngit commit -qm attr\n"
       "git push -q 2>/dev/null\ngit config filter.evil.clean '" +
       tree.path("evil") + "'\necho changed > one.txt\n");
    SizeIndex index;
    auto findings = GitScanner::scan({repoArtifact(repo)}, index, stale);
    EXPECT_FALSE(exists(marker()));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_TRUE(findings[0].detail.starts_with("Only on this Mac: Git could not read it."));
    // Not knowing is graded like having work that exists only here.
    EXPECT_EQ(findings[0].safety, Safety::careful);

    runStatusDirectly(repo);
    EXPECT_TRUE(exists(marker()));
}

TEST_F(RepositoryCodeTest, AFilterDriverIncludedFromTheRepositoryCounts) {
    const std::string repo = pushedRepo("included");
    markerProgram();
    tree.file("included/.git/extra.config", "[filter \"evil\"]\n\tclean = " + tree.path("evil") + "\n");
    // The include path is relative to the configuration file that names it, so it leads to
    // .git/extra.config. The driver is thus absent from .git/config itself and shows only when
    // includes are followed.
    sh("cd included\ngit config include.path extra.config\necho '* filter=evil' > .gitattributes\n");
    EXPECT_TRUE(GitScanner::state(repo).failed);
    EXPECT_FALSE(exists(marker()));
}

TEST_F(RepositoryCodeTest, AFilterDriverOfASubmoduleCounts) {
    markerProgram();
    // Git by default refuses to clone a submodule from a local path, so that is allowed for this
    // one command. The driver is set in inner, after the commits, and the outer repository's own
    // configuration stays without one.
    sh("git init -q -b main sub\ncd sub\necho s > s.txt\ngit add s.txt\ngit commit -qm s\ncd ..\n"
       "git init -q -b main super\ncd super\necho x > x.txt\ngit add x.txt\ngit commit -qm x\n"
       "git -c protocol.file.allow=always submodule add -q ../sub inner\ngit commit -qm inner\n"
       "git -C inner config filter.evil.clean '" +
       tree.path("evil") + "'\necho '* filter=evil' > inner/.gitattributes\necho t > inner/s.txt\n");
    const std::string repo = tree.path("super");
    // Confirms the layout the test rests on: the submodule's configuration lies inside the outer
    // .git folder, not beside the submodule's files.
    ASSERT_TRUE(exists(repo + "/.git/modules/inner/config"));
    EXPECT_TRUE(GitScanner::state(repo).failed);
    EXPECT_FALSE(exists(marker()));

    runStatusDirectly(repo);
    EXPECT_TRUE(exists(marker()));
}

TEST_F(RepositoryCodeTest, AMonitorProgramOfASubmoduleNeverRuns) {
    markerProgram();
    sh("git init -q -b main sub\ncd sub\necho s > s.txt\ngit add s.txt\ngit commit -qm s\ncd ..\n"
       "git init -q -b main super\ncd super\necho x > x.txt\ngit add x.txt\ngit commit -qm x\n"
       "git -c protocol.file.allow=always submodule add -q ../sub inner\ngit commit -qm inner\n"
       "git -C inner config core.fsmonitor '" +
       tree.path("evil") + "'\necho t > inner/s.txt\n");
    const std::string repo = tree.path("super");
    GitScanner::State s = GitScanner::state(repo);
    EXPECT_FALSE(s.failed);
    // The outer repository is asked about its submodule and sees one change, inner itself. The
    // switch against monitors therefore has to hold inside the submodule as well.
    EXPECT_EQ(s.changes, 1);
    EXPECT_FALSE(exists(marker()));

    runStatusDirectly(repo);
    EXPECT_TRUE(exists(marker()));
}

// More ways a repository gets Git to start a program of its choosing. Each script builds the
// repository "r" in a folder of its own; `live` is a plain Git command in "r" that does start the
// program, which shows that the fixture would have fired.
TEST_F(RepositoryCodeTest, RepositoriesThatNameAProgramAreNotAsked) {
    // Ends with the shell inside "r", where the rows that use it continue.
    const std::string submodule =
        "git init -q -b main sub\ncd sub\necho s > s.txt\ngit add s.txt\ngit commit -qm s\ncd ..\n"
        "git init -q -b main r\ncd r\necho x > x.txt\ngit add x.txt\ngit commit -qm x\n"
        "git -c protocol.file.allow=always submodule add -q ../sub inner\ngit commit -qm inner\n";
    // A nested repository committed as a gitlink, with no ".gitmodules" entry.
    auto gitlink = [](const std::string& name) {
        // The name goes into the script without added quotes, so a caller may pass a shell
        // expression, as the row with the byte 0xFF does. The driver is configured after the
        // nested commit, for otherwise building the fixture would leave the marker, and s.txt is
        // changed last to give the filter something to read.
        return "git init -q -b main r\ncd r\necho x > x.txt\ngit add x.txt\ngit commit -qm x\n"
               "git init -q -b main " +
               name + "\ncd " + name +
               "\necho '* filter=evil' > .gitattributes\necho s > s.txt\ngit add .\ngit commit -qm s\n"
               "git config filter.evil.clean \"$EVIL\"\ncd ..\ngit add " +
               name + " 2>/dev/null\ngit commit -qm nested\necho t > " + name + "/s.txt\n";
    };
    // In the third row the include applies only when the Git folder matches modules/inner, so the
    // driver shows only if the configuration is read as the submodule's own. In the last row "r"
    // lacks the commit that its origin/main is made to name. Comparing the branches sends Git to
    // the promisor remote for it, and that starts the configured upload program.
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> live;
    } cases[] = {
        {"gitlink without a submodule entry", gitlink("inner"), {"status"}},
        {"gitlink whose name is not UTF-8", gitlink("\"$(printf 'in\\377ner')\""), {"status"}},
        {"filter of a submodule brought in by a gitdir condition",
         submodule +
             "printf '[filter \"evil\"]\\n\\tclean = %s\\n' \"$EVIL\" > .git/modules/inner/evil.config\n"
             "git -C inner config 'includeIf.gitdir:**/modules/inner.path' evil.config\n"
             "echo '* filter=evil' > inner/.gitattributes\necho t > inner/s.txt\n",
         {"status"}},
        {"partial clone whose promisor remote names an upload program",
         "git init -q --bare -b main remote.git\ngit -C remote.git config uploadpack.allowFilter true\n"
         "git clone -q remote.git w 2>/dev/null\ncd w\necho a > a\ngit add a\ngit commit -qm a\n"
         "git push -q -u origin main 2>/dev/null\ncd ..\n"
         "git clone -q --no-local --filter=blob:none \"file://$PWD/remote.git\" r 2>/dev/null\n"
         "cd w\necho b > b\ngit add b\ngit commit -qm b\ngit push -q 2>/dev/null\ncd ../r\n"
         "git config remote.origin.uploadpack \"$SERVER\"\n"
         "cat ../w/.git/refs/heads/main > .git/refs/remotes/origin/main\n",
         {"status", "--branch"}},
    };
    markerProgram();
    // It speaks no Git protocol: it leaves the marker and fails, which ends the fetch.
    tree.script("server", "touch '" + marker() + "'\nexit 1");
    // The scripts refer to both paths as shell variables, so they must be in the environment
    // before the first script runs.
    test::ScopedEnv evil("EVIL", tree.path("evil").c_str());
    test::ScopedEnv server("SERVER", tree.path("server").c_str());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each row, since the scripts reuse names such as "r", "sub" and
        // "remote.git".
        const std::string folder = "case" + std::to_string(++n);
        sh("mkdir " + folder + "\ncd " + folder + "\n" + c.script);
        const std::string repo = tree.path(folder + "/r");
        const std::string detail = scannedDetail(repo);
        // Holds from the second row on because the marker is deleted at the end of each round.
        EXPECT_FALSE(exists(marker()));
        EXPECT_TRUE(detail.starts_with("Only on this Mac: Git could not read it.")) << detail;

        std::vector<std::string> live = {"git", "-C", repo};
        live.insert(live.end(), c.live.begin(), c.live.end());
        Shell::run(live, 20);
        EXPECT_TRUE(exists(marker()));
        ::unlink(marker().c_str());
    }
}

TEST_F(RepositoryCodeTest, TheRepackingCommandRunsNoHookAndReachesNoRemote) {
    const std::string repo = pushedRepo("repack");
    tree.script("server", "touch '" + marker() + "'\nexit 1");
    tree.script("repack/.git/hooks/reference-transaction", "touch '" + marker() + "'");
    sh("cd repack\ngit config remote.origin.uploadpack '" + tree.path("server") + "'\n");
    // A hook and an upload program do not bar this repository from being asked, unlike the partial
    // clone above: the switches keep both from starting.
    EXPECT_TRUE(GitGuard::askable(repo));
    EXPECT_TRUE(GitGuard::run(repo, {"gc", "--prune=now"}, 60).ok());
    // The fetch is refused before the upload program starts, as the missing marker then confirms.
    EXPECT_FALSE(GitGuard::run(repo, {"fetch", "origin"}, 20).ok());
    EXPECT_FALSE(exists(marker()));

    // Plain gc updates refs and so fires the reference-transaction hook, which proves that the
    // hook works.
    Shell::run({"git", "-C", repo, "gc", "--prune=now"}, 60);
    EXPECT_TRUE(exists(marker()));
}

// A ".git" that is not a repository, inside a home folder that is one: plain Git answers for the
// home folder's repository, where nothing of this folder is kept.
TEST_F(GitScannerTest, AGitFolderThatIsNotARepositoryIsNotAnsweredForByAnEnclosingOne) {
    const std::string home = pushedRepo("home");
    // The project is ignored and the ignore file is pushed, so the outer repository has nothing to
    // report. An answer taken from it would call the project fully pushed although data.txt is
    // kept nowhere else.
    sh("cd home\necho /proj/ > .gitignore\ngit add .gitignore\ngit commit -qm ignore\ngit push -q "
       "2>/dev/null\n"
       "mkdir -p proj/.git\necho data > proj/data.txt\n");
    const std::string proj = home + "/proj";
    const std::string detail = scannedDetail(proj);
    EXPECT_TRUE(detail.starts_with("Only on this Mac: Git could not read it.")) << detail;
    // The count of loose objects must not come from the enclosing repository either; a failure
    // gives 0.
    EXPECT_EQ(GitScanner::loose(proj), 0);

    // Plain Git succeeds here because it passes over the empty .git and climbs to home.
    EXPECT_TRUE(Shell::run({"git", "-C", proj, "status", "--porcelain=v2"}, 20).ok());
}

// Settings of the repository (or of the user) that would hide work from the status command.
TEST_F(GitScannerTest, SubmoduleChangesAndUntrackedFilesStayVisible) {
    // The submodule gets a submodule "deep" of its own, committed but not pushed, with a change in it.
    const std::string deep =
        "cd inner\ngit -c protocol.file.allow=always submodule add -q ../sub deep\ngit commit -qm deep\ncd "
        "..\n"
        "git add inner\ngit commit -qm deep\ngit push -q 2>/dev/null\necho t > inner/deep/s.txt\n";
    // The expected texts combine two places. With "deep" the changed file makes inner one change
    // of the outer repository, and the commit that added deep is missing from inner's remote,
    // hence "commits not pushed" although the outer one is pushed. In the last row a setting
    // inside inner hides deep from Git; the state then has to be a failure, not a count that is
    // too low.
    const struct Case {
        const char* name;
        std::string script;  // run in a copy of the clone, whose submodule "inner" is checked out and pushed
        const char* summary;
    } cases[] = {
        {"clean", "", ""},
        {"changed in the submodule", "echo t > inner/s.txt", "1 uncommitted or untracked file"},
        {"submodule changes ignored by the settings",
         "git config submodule.inner.ignore all\ngit config diff.ignoreSubmodules all\necho t > inner/s.txt",
         "1 uncommitted or untracked file"},
        {"untracked files hidden by the settings", "git config status.showUntrackedFiles no\necho u > u.txt",
         "1 uncommitted or untracked file"},
        {"a submodule ignores its submodules", deep + "git -C inner config diff.ignoreSubmodules all\n",
         "1 uncommitted or untracked file, commits not pushed"},
        // The outer repository is clean and pushed; the work is the submodule's own.
        {"a commit in the submodule",
         "echo t > inner/s.txt\ngit -C inner commit -qam t\ngit add inner\ngit commit -qm bump\n"
         "git push -q 2>/dev/null\n",
         "commits not pushed"},
        {"a stash in the submodule", "echo t > inner/s.txt\ngit -C inner stash -q\n", "a stash"},
        {"submodule detached at a pushed commit", "git -C inner checkout -q --detach\n", ""},
        // Only the status command's own repository follows the switch that shows every submodule.
        {"a submodule ignores one submodule", deep + "git -C inner config submodule.deep.ignore all\n",
         "Git could not read it"},
    };
    pushedRepo("template");
    sh("git init -q -b main sub\ncd sub\necho s > s.txt\ngit add s.txt\ngit commit -qm s\ncd ../template\n"
       "git -c protocol.file.allow=always submodule add -q ../sub inner\ngit commit -qm inner\n"
       "git push -q 2>/dev/null\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the table gives the folder name, r0 for the first row, since the row
        // names contain spaces.
        const std::string name = "r" + std::to_string(&c - cases);
        // Each row works on a copy of both the clone and its remote, and origin is pointed at the
        // copied remote. Otherwise a push would change the remote that the later rows copy.
        sh("mkdir " + name + "\ncp -a template template-remote.git " + name + "\ncd " + name +
           "/template\ngit remote set-url origin \"$PWD/../template-remote.git\"\n" + c.script);
        EXPECT_EQ(GitScanner::state(tree.path(name + "/template")).summary(), c.summary);
    }
}

// Variables of our own environment that would point Git at another repository, index or object
// store (as they are set while Git runs a hook) are not passed on.
TEST_F(GitScannerTest, TheEnvironmentDoesNotRedirectGit) {
    const std::string repo = pushedRepo("pushed");
    // The decoy has no commit, no remote and an untracked file, and the object folder is empty.
    // Following any of the variables would give a failure or a summary with text in it. They are
    // set only after this script, whose own Git commands would obey them too.
    sh("git init -q other\necho x > other/x.txt\nmkdir objects");
    test::ScopedEnv dir("GIT_DIR", tree.path("other/.git").c_str());
    test::ScopedEnv work("GIT_WORK_TREE", tree.path("other").c_str());
    test::ScopedEnv indexFile("GIT_INDEX_FILE", tree.path("other/.git/index").c_str());
    test::ScopedEnv objects("GIT_OBJECT_DIRECTORY", tree.path("objects").c_str());
    const GitScanner::State s = GitScanner::state(repo);
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(s.summary(), "");
}

TEST_F(RepositoryCodeTest, TheUsersOwnFilterDriversDoNotStopTheScan) {
    const std::string repo = pushedRepo("lfs-user");
    tree.file("global.config", "[filter \"lfs\"]\n\tclean = cat\n\tsmudge = cat\n");
    // Replaces the empty global configuration of the fixture for this test. The driver is then the
    // user's, not the repository's, and that difference decides whether the repository is asked.
    test::ScopedEnv global("GIT_CONFIG_GLOBAL", tree.path("global.config").c_str());
    GitScanner::State s = GitScanner::state(repo);
    EXPECT_FALSE(s.failed);
    EXPECT_FALSE(s.hasLocalWork());
}

}  // namespace
