/*
 * Checks the Markdown and CSV reports, partly against golden texts on disk and partly against
 * strings spelled out in the tests. One sample result, full of awkward titles, paths and sizes,
 * feeds most of them; the others build small results of their own. The Markdown prints local time,
 * so its tests hold a fixed time zone for their whole length and pass a fixed moment instead of
 * the clock. One test takes its result through JSON and back before reporting on it.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>

#include "model/codec.hpp"
#include "model/format.hpp"
#include "report/report.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::ScopedEnv;

namespace {

// The golden texts beside this file. With BRIMVALE_UPDATE_GOLDEN set the test writes them anew.
std::string golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(BRIMVALE_TEST_SOURCE_DIR) + "/core/report/golden/" + name;
    // Any value of the variable counts, even an empty one. The file is written before it is read,
    // so the comparison then passes whatever the text is, and the new golden file has to be read
    // by eye.
    if (std::getenv("BRIMVALE_UPDATE_GOLDEN")) Files::writeAtomically(path, actual);
    return Files::read(path).value_or("(missing golden file " + path + ")");
}

// Local time two hours east of UTC, without depending on the zone database.
class FixedZone {
  public:
    // In a TZ string the sign counts westward, so -2 lies east of UTC and 13:10 UTC prints as
    // 15:10.
    FixedZone() : env_(std::in_place, "TZ", "XST-2") { ::tzset(); }
    ~FixedZone() {
        env_.reset();  // the old zone back first, then read it again
        ::tzset();
    }

  private:
    // Optional so that the destructor can end it early. A plain member would outlive the
    // destructor's body, and `tzset` would read the test's zone once more.
    std::optional<ScopedEnv> env_;
};

// Leaves detail, last use and `frees` unset; the sample fills them in afterwards where a case
// needs them.
Finding make(std::string id, Section section, std::string title, std::vector<std::string> paths,
             std::int64_t bytes, Safety safety, CleanAction action, bool inPlan = false) {
    return Finding(std::move(id), section, "Group", std::move(title), "", std::move(paths), bytes, safety,
                   std::move(action), std::nullopt, inPlan);
}

// The order is relied on: five findings written by hand come first, at 0 to 4, then 61 duplicates
// at 5 to 65, and a later test cuts its slice by these positions.
ScanResult sample() {
    ScanResult r;
    r.volume = VolumeInfo{"Macintosh HD", 500'000'000'000, 123'456'789'012, 2'000'000'000};
    r.home = "/Users/al";
    r.filesScanned = 4242;
    r.duration = 12.5;
    r.fullDiskAccess = false;
    r.notes = {"Mail could not be read.", "Docker is not running."};

    // The bar and line break in the title would split a Markdown table row, and the commas and
    // quotes in group and detail need quoting in CSV.
    Finding cache = make("known:cache", Section::caches, "Example | cache\nsecond line",
                         {"/Users/al/Library/Caches/com.example"}, 3'000'000, Safety::safe,
                         CleanAction::deleteContents, true);
    cache.group = "App caches, \"big\" ones";
    cache.detail = "Holds \"temporary\" files, safe to remove";
    // Differs from the size of 3 MB, so swapped size and frees columns would show.
    cache.frees = 2'500'000;
    // The folder al2 only begins like the home folder al, so comparing bare prefixes would wrongly
    // take this path as lying inside it.
    Finding movie = make("large:movie", Section::largeFiles, "movie.mov", {"/Users/al2/movie.mov"},
                         7'000'000'000, Safety::review, CleanAction::trash, true);
    movie.lastUsed = Date{1'700'000'000};
    movie.detail = "Line one\r\nline two";
    std::vector<std::string> derived;
    for (int i = 0; i < 25; ++i)
        derived.push_back("/Users/al/Library/Developer/Xcode/DerivedData/P" + std::to_string(i));
    Finding xcode = make("dev:derived", Section::developer, "Xcode build products", derived, 40'000'000'000,
                         Safety::careful, CleanAction(CleanAction::adminCommand, {"rm", "-rf", "x"}), true);
    Finding brew = make("brew:cleanup", Section::homebrew, "Homebrew downloads", {}, 500'000'000,
                        Safety::safe, CleanAction(CleanAction::command, {"brew", "cleanup"}));
    // In the plan, yet graded info and without an action.
    Finding snap = make("snap:home", Section::system, "Home folder", {"/Users/al"}, 1'000, Safety::info,
                        CleanAction::none, true);
    r.findings = {cache, movie, xcode, brew, snap};
    // Sizes run from 1 MB to 61 MB, except that item 30 gets 30 MB, the same as item 29. With 61
    // items there is one more than the 60 rows shown, and item 0 is the smallest.
    for (int i = 0; i < 61; ++i) {
        // Two of equal size keep their order; the smallest is the one left out.
        const std::int64_t bytes = i == 30 ? 30'000'000 : (i + 1) * 1'000'000;
        r.findings.push_back(make("dup:" + std::to_string(i), Section::duplicates,
                                  "copy-" + std::to_string(i) + ".bin",
                                  {"/Users/al/Dup/copy-" + std::to_string(i) + ".bin", "/Volumes/B/copy.bin"},
                                  bytes, Safety::review, CleanAction::trash));
    }
    return r;
}

// The last id matches no finding, so the golden texts also cover a selection that names something
// absent.
const std::set<std::string> kTicked = {"known:cache", "dup:60", "large:movie", "not-a-finding"};
constexpr Date kWhen{1'741'007'400};  // 2025-03-03T13:10:00Z

}  // namespace

TEST(Report, MarkdownMatchesTheGoldenText) {
    FixedZone zone;
    const std::string text = Report::markdown(sample(), std::nullopt, kTicked, kWhen);
    EXPECT_EQ(text, golden("report.md", text));
}

TEST(Report, CsvMatchesTheGoldenText) {
    // No zone is fixed here although the movie has a last-used date, so the CSV must not depend on
    // local time.
    const std::string text = Report::csv(sample().findings, kTicked);
    EXPECT_EQ(text, golden("report.csv", text));
}

TEST(Report, MarkdownWithoutSelectionAndWithGivenFindings) {
    FixedZone zone;
    ScanResult r = sample();
    std::string text = Report::markdown(r, std::nullopt, std::nullopt, kWhen);
    // No selection is not the same as an empty one: without it the line of ticked totals is gone
    // and no row is marked, though the column for the mark stays.
    EXPECT_EQ(text.find("Ticked:"), std::string::npos);
    EXPECT_EQ(text.find("| x |"), std::string::npos);
    EXPECT_NE(text.find("| Size | Frees | Item | Where |\n|---|---:|---:|---|---|\n|   | 3 MB | 2.5 MB |"),
              std::string::npos);

    // An empty selection counts nothing; the findings given replace the result's.
    std::vector<Finding> sixty(r.findings.begin() + 5, r.findings.begin() + 65);
    // The slice holds dup:0 to dup:59, none of them in the plan, so the plan comes to 0 KB
    // although the result itself has planned findings.
    text = Report::markdown(r, sixty, std::set<std::string>{}, kWhen);
    EXPECT_NE(
        text.find("\n## Cleanup plan: 0 KB\n\nTicked: 0 items, 0 KB.\n\n## Everything listed, by category\n"
                  "\n### Duplicates: 60 items\n"),
        std::string::npos);
    EXPECT_EQ(text.find("smaller ones"), std::string::npos);  // exactly 60: every row shown
}

TEST(Report, ALoadedResultsTotalsStopAtTheLargestCount) {
    FixedZone zone;
    // Adding the second finding's single byte to this would overflow, so the sums have to stop
    // here instead of wrapping below zero.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    ScanResult written;
    written.findings = {
        make("a", Section::caches, "Huge", {"/a"}, kMax, Safety::safe, CleanAction::trash, true),
        make("b", Section::caches, "One", {"/b"}, 1, Safety::safe, CleanAction::trash, true)};
    const std::optional<ScanResult> r = ScanResults::fromJsonText(ScanResults::toJsonText(written));
    ASSERT_TRUE(r);
    const std::string most = Format::bytes(kMax);
    const std::string text = Report::markdown(*r, std::nullopt, std::set<std::string>{"a", "b"}, kWhen);
    // Both findings are planned, ticked and in one category, so three separate sums meet the
    // limit. The item counts still say 2.
    EXPECT_NE(text.find("\n## Cleanup plan: " + most + "\n\nTicked: 2 items, " + most + ".\n"),
              std::string::npos);
    EXPECT_NE(text.find(": " + most + " in 2 items\n"), std::string::npos);
}

TEST(Report, EmptyInputs) {
    FixedZone zone;
    ScanResult empty;
    empty.volume.name = "Disk";
    EXPECT_EQ(Report::markdown(empty, std::nullopt, std::nullopt, kWhen),
              "# Brimvale report\n\n2025-03-03 15:10. Disk: 0 KB free of 0 KB.\n"
              "0 files read in 0 s. Full Disk Access: no.\n\n## Cleanup plan: 0 KB\n\n"
              "## Everything listed, by category\n");
    // A disk that did not tell its capacities is not one of 0 bytes.
    empty.volume = {"Disk", 0, 0, 7, false};
    // 62 is the exact length of the expected text, so changing its wording means changing the
    // number. The 7 purgeable bytes must not show either.
    EXPECT_EQ(Report::markdown(empty, std::nullopt, std::nullopt, kWhen).substr(0, 62),
              "# Brimvale report\n\n2025-03-03 15:10. Disk: capacity not read.\n");
    EXPECT_EQ(Report::csv({}, {}),
              "category,group,title,bytes,frees_bytes,safety,in_plan,ticked,action,last_used,paths,detail\n");
}

TEST(Report, TitlesCoverEverySection) {
    // A new section needs a title of its own and a higher number here.
    EXPECT_EQ(Report::titles().size(), 19u);
    for (Section s : Sections::allCases()) EXPECT_FALSE(Report::title(s).empty());
    EXPECT_EQ(Report::title(Section::cloud), "iCloud and Cloud Drives");
}
