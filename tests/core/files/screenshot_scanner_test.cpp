/*
 * Checks the path from the screen-capture preference to the lines offered for cleaning: where
 * captures are saved, which files count as captures, and how they are grouped by age and size. The
 * fixture keeps a temporary home folder and points HOME at it, so the disk tests work on files
 * they made themselves. The grouping tests build captures in memory and pass their own current
 * time, which lets them sit exactly on a limit.
 */
#include "scanners/screenshot_scanner.hpp"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "model/format.hpp"
#include "platform/file_info.hpp"
#include "platform/plist.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using ScreenshotScanner::Capture;

namespace {

constexpr std::int64_t kYear = 31'536'000;
constexpr std::int64_t kDay = 86'400;

class ScreenshotHome : public ::testing::Test {
  protected:
    test::TempTree tree;
    std::string home = tree.dir("home");
    // Members are built from top to bottom, so tree and home must stay above this one, which takes
    // a pointer into home.
    test::ScopedEnv homeEnv{"HOME", home.c_str()};

    void preference(const PlistValue& value) {
        tree.file("home/Library/Preferences/com.apple.screencapture.plist",
                  Plist::toXml(PlistValue(PlistDict{{"location", value}})));
    }
};

TEST_F(ScreenshotHome, TheLocationPreferenceElseTheDesktop) {
    // Asked before a preference file exists, so it must stay ahead of the loop.
    EXPECT_EQ(ScreenshotScanner::location(home), home + "/Desktop");
    // A leading tilde becomes the home folder and a trailing slash is dropped. A value that is not
    // text, such as the number 3, counts as no preference.
    struct Case {
        PlistValue value;
        std::string location;
    } cases[] = {
        {"~/Pictures/Shots/", home + "/Pictures/Shots"},
        {"/Volumes/Shots", "/Volumes/Shots"},
        {"~", home},
        {"", home + "/Desktop"},
        {std::int64_t{3}, home + "/Desktop"},
    };
    for (const auto& c : cases) {
        preference(c.value);
        EXPECT_EQ(ScreenshotScanner::location(home), c.location);
    }
}

TEST_F(ScreenshotHome, CapturesAreFoundByAttributeOrByName) {
    const std::string desktop = tree.dir("home/Desktop");
    tree.file("home/Desktop/Screenshot 2024-01-02 at 10.00.00.PNG", "a");
    tree.file("home/Desktop/Screen Shot 2019-05-06.jpg", "b");
    tree.file("home/Desktop/Capture d\u2019\u00e9cran 2024.png", "c");
    tree.file("home/Desktop/Screen Recording 2024.mov", "d");
    // Refused from here on: a name in lower case, a text file, a hidden file, a link and a folder,
    // even where name and extension fit. The deep file is refused because subfolders are not
    // entered.
    tree.file("home/Desktop/screenshot lower case.png", "e");
    tree.file("home/Desktop/Screenshot notes.txt", "f");
    tree.file("home/Desktop/.Screenshot hidden.png", "g");
    tree.symlink("home/Desktop/Screenshot link.png", "Screen Shot 2019-05-06.jpg");
    tree.dir("home/Desktop/Screenshot folder.png");
    tree.file("home/Pictures/Trips/Screenshot deep.png", "h");
    tree.file("home/Pictures/Screenshots/Screenshot kept.heic", "i");
    const std::string marked = tree.file("home/Movies/holiday.mp4", "j");
    // Some file systems refuse user attributes. The result decides whether the marked film, whose
    // name says nothing, can be expected.
    const bool attributes =
        ::setxattr(marked.c_str(), "user.com.apple.metadata:kMDItemIsScreenCapture", "1", 1, 0) == 0;

    // The Desktop is passed twice and one folder does not exist: the first must not double its
    // captures, the second must not stop the search.
    auto captures =
        ScreenshotScanner::captures({desktop, desktop, home + "/Pictures", home + "/Pictures/Screenshots",
                                     home + "/Movies", home + "/Nowhere"});
    std::vector<std::string> paths;
    for (const auto& c : captures) paths.push_back(c.path);
    // The order follows the folders as passed, then the names within each: Movies comes after
    // Pictures because it was passed later.
    std::vector<std::string> expected = {
        desktop + "/Capture d\u2019\u00e9cran 2024.png", desktop + "/Screen Recording 2024.mov",
        desktop + "/Screen Shot 2019-05-06.jpg", desktop + "/Screenshot 2024-01-02 at 10.00.00.PNG",
        home + "/Pictures/Screenshots/Screenshot kept.heic"};
    if (attributes) expected.push_back(marked);
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(captures[1].recording);
    EXPECT_FALSE(captures[0].recording);
    EXPECT_EQ(captures[0].bytes, 4096);  // allocated, not the length
    if (attributes) {
        EXPECT_TRUE(captures.back().recording);
    }
}

TEST_F(ScreenshotHome, TheDateIsWhenTheFileWasMade) {
    const std::string path = tree.file("home/Desktop/Screenshot now.png", "x");
    // This moves the modification time back three years, so a date near the present must come from
    // the creation time.
    tree.age("home/Desktop/Screenshot now.png", 3 * kYear);
    if (!platform::birthTime(path)) GTEST_SKIP() << "this file system keeps no creation date";
    auto captures = ScreenshotScanner::captures({home + "/Desktop"});
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_NEAR(double(captures[0].made.seconds), double(Date::now().seconds), 60);
}

TEST_F(ScreenshotHome, AScanWalksTheDesktopOnceByDefault) {
    // Each file is far below the floor of 5,000,000 bytes, but together they reach it. Five paths
    // rather than ten show that no capture was read twice.
    for (int i = 0; i < 5; ++i)
        tree.filled("home/Desktop/Screenshot " + std::to_string(i) + ".png", 1'000'000);
    auto findings = ScreenshotScanner::scan(home);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].id, "captures:shots-recent");
    EXPECT_EQ(findings[0].title, "5 screenshots of the last twelve months");
    EXPECT_EQ(findings[0].paths.size(), 5u);
}

Capture shot(const std::string& name, std::int64_t bytes, Date made, bool recording = false) {
    return {"/h/Desktop/" + name, bytes, made, recording};
}

TEST(ScreenshotFindings, LinesByAgeAndLargeRecordingsAlone) {
    const Date now = Date::now();
    const Date yearAgo = now - kYear;
    // The two old and the two recent screenshots each add up to exactly 5,000,000 bytes. A
    // recording of 100,000,000 bytes gets a line of its own; one byte less goes to the shared
    // line.
    auto findings = ScreenshotScanner::findings(
        {
            shot("b.png", 2'500'000, yearAgo),  // at the cutoff: recent
            shot("a.png", 2'500'000, yearAgo - 100),
            shot("c.png", 2'500'000, yearAgo - 1),  // one second earlier: old
            shot("d.png", 2'500'000, now - kDay),
            shot("big.mov", 100'000'000, now - 3 * kDay, true),
            shot("short.mov", 99'999'999, now - 2 * kDay, true),
        },
        now);
    ASSERT_EQ(findings.size(), 4u);
    const Finding& old = findings[0];
    EXPECT_EQ(old.id, "captures:shots-old");
    EXPECT_EQ(old.section, Section::media);
    EXPECT_EQ(old.group, "Screenshots and screen recordings");
    EXPECT_EQ(old.title, "2 screenshots older than a year");
    EXPECT_EQ(old.detail, "Taken more than a year ago and still where macOS saved them.");
    EXPECT_EQ(old.paths, (std::vector<std::string>{"/h/Desktop/a.png", "/h/Desktop/c.png"}));
    EXPECT_EQ(old.bytes, 5'000'000);
    // The group carries its newest date: c.png at one second past the cutoff, not a.png at a
    // hundred.
    EXPECT_EQ(old.lastUsed, yearAgo - 1);
    EXPECT_EQ(old.safety, Safety::careful);
    EXPECT_EQ(old.action, CleanAction(CleanAction::trash));
    EXPECT_FALSE(old.inPlan);

    EXPECT_EQ(findings[1].id, "captures:shots-recent");
    EXPECT_EQ(findings[1].title, "2 screenshots of the last twelve months");
    EXPECT_EQ(findings[1].detail, "Still where macOS saved them.");
    EXPECT_EQ(findings[1].paths, (std::vector<std::string>{"/h/Desktop/b.png", "/h/Desktop/d.png"}));

    EXPECT_EQ(findings[2].id, "capture:/h/Desktop/big.mov");
    EXPECT_EQ(findings[2].title, "big.mov");
    EXPECT_EQ(findings[2].detail, "A screen recording made " + Format::ago(now - 3 * kDay, now) + ".");
    EXPECT_EQ(findings[2].bytes, 100'000'000);
    EXPECT_EQ(findings[2].lastUsed, now - 3 * kDay);
    EXPECT_FALSE(findings[2].inPlan);

    EXPECT_EQ(findings[3].id, "captures:recordings");
    EXPECT_EQ(findings[3].title, "1 shorter screen recordings");
    EXPECT_EQ(findings[3].detail, "Screen recordings under 100 MB each.");
    EXPECT_EQ(findings[3].paths, std::vector<std::string>{"/h/Desktop/short.mov"});
}

TEST(ScreenshotFindings, ALineNeedsFiveMegabytes) {
    const Date now = Date::now();
    // 2,500,000 + 2,499,999 is one byte short of the floor, which applies to the sum of the group
    // and not to each file.
    EXPECT_TRUE(
        ScreenshotScanner::findings({shot("a.png", 2'500'000, now), shot("b.png", 2'499'999, now)}, now)
            .empty());
    EXPECT_EQ(ScreenshotScanner::findings({shot("a.png", 5'000'000, now)}, now).size(), 1u);
    EXPECT_TRUE(ScreenshotScanner::findings({}, now).empty());
}

}  // namespace
