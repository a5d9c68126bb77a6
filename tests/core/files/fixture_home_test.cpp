// The four scanners over one fixture home folder, fed as the scan feeds them: the home walk's large
// files and repositories, the screenshot paths handed on to the downloads scanner.

#include <gtest/gtest.h>

#include <algorithm>

#include "git_fixture.hpp"
#include "scan/home_walk.hpp"
#include "scan/progress.hpp"
#include "scan/scan_rules.hpp"
#include "scanners/downloads_scanner.hpp"
#include "scanners/duplicate_scanner.hpp"
#include "scanners/git_scanner.hpp"
#include "scanners/screenshot_scanner.hpp"
#include "util/paths.hpp"

using namespace brimvale;

namespace {

constexpr std::int64_t kDay = 86'400;

class FixtureHome : public test::GitFixture {};

// The pointer leads into the vector passed in, so it holds only until that vector grows. It is
// null when no finding has the id, which is why callers assert before they read through it.
const Finding* byId(const std::vector<Finding>& findings, const std::string& id) {
    auto it = std::find_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.id == id; });
    return it == findings.end() ? nullptr : &*it;
}

TEST_F(FixtureHome, GitDownloadsScreenshotsAndDuplicates) {
    const std::string home = tree.dir("home");
    test::ScopedEnv homeEnv("HOME", home.c_str());
    tree.filled("home/Desktop/Screenshot 2024-03-01.png", 6'000'000);
    tree.filled("home/Downloads/Screenshot 2023-10-01.png", 3'000'000);
    tree.filled("home/Downloads/old1.bin", 3'000'000);
    tree.filled("home/Downloads/old2.bin", 3'000'000);
    tree.filled("home/Downloads/FooBar-2.dmg", 6'000'000);
    // The installer stays fresh while these three turn 400 days old. The screenshot is aged too,
    // so its age cannot explain why it is missing from the old downloads.
    for (const char* name : {"Screenshot 2023-10-01.png", "old1.bin", "old2.bin"})
        tree.age(std::string("home/Downloads/") + name, 400 * kDay);
    // Four files share one size and fill, each above the 20,000,000 bytes that count as large
    // below. Three are reported, since the copy under Library is filtered out of the candidates.
    tree.filled("home/Media/movie.mkv", 21'000'000, 'm');
    tree.filled("home/Backup/movie.mkv", 21'000'000, 'm');
    tree.filled("home/Library/Caches/movie.mkv", 21'000'000, 'm');
    tree.age("home/Backup/movie.mkv", 30 * kDay);
    // The new branch points at the commit already pushed, so it adds a branch without a remote
    // counterpart but no unpushed commit.
    sh("git init -q --bare -b main remote.git\ngit clone -q remote.git home/Projects/app 2>/dev/null\n"
       "cd home/Projects/app\necho a > a.txt\ngit add a.txt\ngit commit -qm a\ngit push -q -u origin main "
       "2>/dev/null\n"
       "git branch experiment\n");
    tree.filled("home/Projects/app/assets/movie.mkv", 21'000'000, 'm');
    // Backup is 30 days old, Media 10 and the project's copy one; the expected finding keeps the
    // one in Backup, the oldest.
    tree.age("home/Media/movie.mkv", 10 * kDay);
    tree.age("home/Projects/app/assets/movie.mkv", kDay);
    // Comes after the writes in the repository: Git's commands and the new assets folder renew
    // these times, and the repository would no longer pass for untouched.
    for (const char* part : {"", "/.git/index", "/.git/HEAD"})
        tree.age(std::string("home/Projects/app") + part, 400 * kDay);

    SizeIndex index;
    ScanProgress progress;
    WalkRules rules;
    rules.recordDepth = 3;
    rules.lookupDepth = 3;
    rules.largeFile = 20'000'000;
    HomeWalkResult walk = walkHome(home, rules, index, progress);

    std::vector<FileHit> candidates;
    for (const auto& hit : walk.large) {
        // Cuts the home folder and the slash after it, leaving for example "Media/movie.mkv", so
        // that the prefixes tested next apply to the top folder.
        std::string_view rel = std::string_view(hit.path).substr(home.size() + 1);
        if (!rel.starts_with(".") && !rel.starts_with("Library/") &&
            hit.path.find("/.git/") == std::string::npos)
            candidates.push_back(hit);
    }
    std::vector<std::string> repositories;
    // The walk reports the .git folder, while the duplicate scanner is given the working folder
    // above it.
    for (const auto& repo : walk.repos) repositories.emplace_back(Paths::parent(repo.path));
    ASSERT_EQ(repositories, std::vector<std::string>{home + "/Projects/app"});

    std::vector<Finding> findings = DuplicateScanner::scan(candidates, home, repositories);
    auto git = GitScanner::scan(walk.repos, index, ScanRules::projectTouched);
    auto captures = ScreenshotScanner::scan(home);
    std::unordered_set<std::string> shots;
    for (const auto& f : captures) shots.insert(f.paths.begin(), f.paths.end());
    AppInfo fooBar;
    fooBar.name = "FooBar";
    fooBar.path = "/Applications/FooBar.app";
    // Nobody can set a change time back: the modification time stands in for each item's arrival.
    const auto byModification = [](const std::string&) { return std::optional<Date>(); };
    auto downloads = DownloadsScanner::scan(home, index, {fooBar}, shots, Date::now(), byModification);
    // Duplicates come first, which the checks on findings[0] rely on. byId is called only once the
    // vector has stopped growing.
    for (auto* part : {&git, &captures, &downloads})
        findings.insert(findings.end(), part->begin(), part->end());

    ASSERT_EQ(findings[0].section, Section::duplicates);
    EXPECT_EQ(findings[0].title, "movie.mkv: 3 copies");
    EXPECT_TRUE(findings[0].detail.starts_with("Keeps ~/Backup/movie.mkv. ")) << findings[0].detail;
    EXPECT_EQ(findings[0].paths,
              (std::vector<std::string>{home + "/Media/movie.mkv", home + "/Projects/app/assets/movie.mkv"}));
    EXPECT_EQ(findings[0].safety, Safety::careful);

    const Finding* repo = byId(findings, "git:" + home + "/Projects/app");
    ASSERT_NE(repo, nullptr);
    EXPECT_TRUE(
        repo->detail.starts_with("Only on this Mac: 1 uncommitted or untracked file, 1 branch never pushed."))
        << repo->detail;
    // The untracked movie has to be in the figure, so the size covers the working folder and not
    // just its history.
    EXPECT_GE(repo->bytes, 21'000'000);

    const Finding* shotsLine = byId(findings, "captures:shots-recent");
    ASSERT_NE(shotsLine, nullptr);
    EXPECT_EQ(shotsLine->paths, (std::vector<std::string>{home + "/Desktop/Screenshot 2024-03-01.png",
                                                          home + "/Downloads/Screenshot 2023-10-01.png"}));

    const Finding* installer = byId(findings, "installer:" + home + "/Downloads/FooBar-2.dmg");
    ASSERT_NE(installer, nullptr);
    EXPECT_EQ(installer->app, "/Applications/FooBar.app");
    const Finding* small = byId(findings, "download-small:1");
    ASSERT_NE(small, nullptr);
    // The screenshot in Downloads is proposed once, by the screenshot scanner.
    EXPECT_EQ(small->paths,
              (std::vector<std::string>{home + "/Downloads/old1.bin", home + "/Downloads/old2.bin"}));
    // One finding each for the duplicates, the repository, the screenshots, the installer and the
    // small downloads; an item proposed twice would raise the count.
    EXPECT_EQ(findings.size(), 5u);
}

}  // namespace
