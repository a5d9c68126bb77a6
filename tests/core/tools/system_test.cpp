/*
 * Runs the system scanner against fake command-line tools and checks the findings it builds from
 * snapshot listings, simulator runtime listings and two per-user folders. The tool-based tests
 * register a canned reply under one exact argument string in a fixture and then call the scanner,
 * so the fixture has to be set up first and outlive the call. The folder tests need no tool: sizes
 * come from an index the test fills and paths from a lookup function it passes in. A reply that
 * fails, runs out of time or is malformed is expected to give no finding at all.
 */
#include <gtest/gtest.h>

#include "model/format.hpp"
#include "scanners/system_scanner.hpp"
#include "support/fake_tools.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

// Both strings are the full argument lists that the fakes answer to, so a changed argument in the
// scanner leaves it without a reply.
const std::string kListSnapshots = "listlocalsnapshots /";
const std::string kListRuntimes = "simctl runtime list -j";

// Four lines of which two count: the header and the blank line between the names must not raise
// the total.
const std::string kTwoSnapshots =
    "Snapshots for disk /:\n"
    "com.apple.TimeMachine.2024-05-01-101010.local\n"
    "\n"
    "com.apple.TimeMachine.2024-05-01-111010.local\n";

TEST(SystemSnapshots, CountsTheTimeMachineLinesOfAGoodListing) {
    struct Case {
        const char* name;
        // No reply means the tool is not put on the search path at all.
        std::optional<Reply> reply;
        // No title means that the case expects no finding.
        std::optional<std::string> title;
    };
    // The exit 1 and time-out cases carry the same text as the good listing, so they show that a
    // complete-looking output is still refused when the run itself went wrong.
    const Case cases[] = {
        {"two snapshots and a header", ok(kTwoSnapshots), "2 Time Machine local snapshots"},
        {"one snapshot", ok("com.apple.TimeMachine.2024-05-01-101010.local\n"),
         "1 Time Machine local snapshot"},
        {"case-sensitive", ok("com.apple.timemachine.2024-05-01-101010.local\n"), std::nullopt},
        {"none listed", ok("Snapshots for disk /:\n"), std::nullopt},
        {"exit 1", failing(kTwoSnapshots), std::nullopt},
        {"time-out", slow(kTwoSnapshots), std::nullopt},
        {"garbage", ok("\xff\xfe\x00 binary\n"), std::nullopt},
        {"not installed", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that the single recorded call expected below cannot include
        // one from an earlier case.
        ToolFixture fx;
        if (c.reply) fx.tool("tmutil", {{kListSnapshots, *c.reply}});
        // Set before the scan, and just for the slow reply, so the time-out case does not have to
        // sit through the full limit.
        if (c.reply && c.reply->slow) fx.shorten(SystemScanner::kSnapshotsTimeout);
        auto finding = SystemScanner::snapshots();
        if (c.reply) {
            EXPECT_EQ(fx.calls("tmutil"), std::vector<std::string>{kListSnapshots});
        }
        if (!c.title) {
            EXPECT_FALSE(finding);
            continue;
        }
        // An assertion that ends the test here, because the lines below dereference the finding.
        ASSERT_TRUE(finding);
        EXPECT_EQ(finding->id, "system:snapshots");
        EXPECT_EQ(finding->section, Section::system);
        EXPECT_EQ(finding->group, "macOS");
        EXPECT_EQ(finding->title, *c.title);
        EXPECT_EQ(
            finding->detail,
            "Their space counts as purgeable: macOS gives it back when a file needs it. Dropping them now "
            "loses the hourly local restore points, not your backups. macOS asks for your password.");
        EXPECT_TRUE(finding->paths.empty());
        // The listing names snapshots without sizes, so the finding reports zero bytes instead of
        // an estimate.
        EXPECT_EQ(finding->bytes, 0);
        EXPECT_EQ(finding->safety, Safety::review);
        // The administrator batch allows this list and no other.
        EXPECT_EQ(finding->action.kind, CleanAction::adminCommand);
        EXPECT_EQ(
            finding->action.arguments,
            (std::vector<std::string>{"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999", "4"}));
        EXPECT_FALSE(finding->inPlan);
        EXPECT_FALSE(finding->lastUsed);
    }
}

// A function and not a constant, because two dates are counted back from today. Entries A to E are
// expected as findings; F to L each break one rule: not deletable, size absent, size as text, size
// negative, two sizes beyond a signed 64-bit integer, and a deletable flag given as text. The test
// picks findings by position, so a new valid entry shifts the ones after it.
std::string runtimes() {
    return R"({
  "A-IOS": {"deletable": true, "sizeBytes": 7340032000, "platformIdentifier": "com.apple.platform.iphonesimulator",
            "version": "17.2", "lastUsedAt": ")" +
           daysAgo(181) + R"(", "mountPath": "/Library/Developer/CoreSimulator/Volumes/iOS_21C62"},
  "B-TV": {"deletable": true, "sizeBytes": 3000000000.9, "platformIdentifier": "com.apple.platform.appletvsimulator",
           "version": "17.0", "lastUsedAt": ")" +
           daysAgo(179) + R"("},
  "C-WATCH": {"deletable": true, "sizeBytes": 1, "platformIdentifier": "com.apple.platform.watchsimulator"},
  "D-VISION": {"deletable": true, "sizeBytes": 2, "platformIdentifier": "com.apple.platform.xrsimulator",
               "version": "1.0", "lastUsedAt": "2024-01-31T09:15:00.123Z"},
  "E-OTHER": {"deletable": true, "sizeBytes": 3, "platformIdentifier": "com.apple.platform.carsimulator",
              "version": 5, "mountPath": 7},
  "F-FIXED": {"deletable": false, "sizeBytes": 4, "platformIdentifier": "com.apple.platform.iphonesimulator"},
  "G-NOSIZE": {"deletable": true, "platformIdentifier": "com.apple.platform.iphonesimulator"},
  "H-TEXTSIZE": {"deletable": true, "sizeBytes": "5", "platformIdentifier": "com.apple.platform.iphonesimulator"},
  "I-NEGATIVE": {"deletable": true, "sizeBytes": -5},
  "J-HUGE": {"deletable": true, "sizeBytes": 1e300},
  "K-BIG": {"deletable": true, "sizeBytes": 18446744073709551615},
  "L-DELETABLE-TEXT": {"deletable": "true", "sizeBytes": 6}
})";
}

TEST(SystemRuntimes, DeletableRuntimesWithASize) {
    ToolFixture fx;
    fx.tool("xcrun", {{kListRuntimes, ok(runtimes())}});
    auto findings = SystemScanner::simulatorRuntimes();
    // Ends the test on a wrong count, since the references below index up to element 4.
    ASSERT_EQ(findings.size(), 5u);

    const Finding& ios = findings[0];
    EXPECT_EQ(ios.id, "simruntime:A-IOS");
    EXPECT_EQ(ios.section, Section::developer);
    EXPECT_EQ(ios.group, "Xcode and Apple platforms");
    EXPECT_EQ(ios.title, "iOS 17.2 simulator runtime");
    // The age is formatted from the finding's own date, so the expected text stays right on
    // whatever day the test runs.
    EXPECT_EQ(ios.detail,
              "Last used " + Format::ago(ios.lastUsed) +
                  ". Xcode downloads it again from Settings > Components when a project needs it.");
    EXPECT_EQ(ios.paths, std::vector<std::string>{"/Library/Developer/CoreSimulator/Volumes/iOS_21C62"});
    EXPECT_EQ(ios.bytes, 7'340'032'000);
    EXPECT_EQ(ios.safety, Safety::review);
    EXPECT_EQ(ios.action,
              CleanAction(CleanAction::command, {"xcrun", "simctl", "runtime", "delete", "A-IOS"}));
    EXPECT_TRUE(ios.lastUsed);
    EXPECT_TRUE(ios.inPlan);  // 181 days

    const Finding& tv = findings[1];
    EXPECT_EQ(tv.title, "tvOS 17.0 simulator runtime");
    // The listing says 3000000000.9; the fraction is cut off, not rounded up.
    EXPECT_EQ(tv.bytes, 3'000'000'000);
    // With the 181-day runtime above, this pins the cut-off for the plan between the two ages.
    EXPECT_FALSE(tv.inPlan);  // 179 days
    EXPECT_TRUE(tv.paths.empty());

    const Finding& watch = findings[2];  // no version, no date, no mount path
    // The two spaces are expected: the title joins platform, version and a fixed ending, and an
    // absent version leaves an empty middle.
    EXPECT_EQ(watch.title, "watchOS  simulator runtime");
    EXPECT_EQ(
        watch.detail,
        "Last used no record. Xcode downloads it again from Settings > Components when a project needs it.");
    EXPECT_FALSE(watch.lastUsed);
    EXPECT_FALSE(watch.inPlan);

    const Finding& vision = findings[3];  // fractional seconds are not the parser's form
    EXPECT_EQ(vision.title, "visionOS 1.0 simulator runtime");
    EXPECT_FALSE(vision.lastUsed);
    // The date in the listing is long past, but one that cannot be parsed counts as unknown, and a
    // runtime of unknown age stays out of the plan.
    EXPECT_FALSE(vision.inPlan);

    const Finding& other = findings[4];
    // A platform without a display name falls back to the last part of its identifier. The version
    // 5 and mount path 7 are numbers where text is wanted, so both are treated as absent.
    EXPECT_EQ(other.title, "carsimulator  simulator runtime");
    EXPECT_TRUE(other.paths.empty());
}

TEST(SystemRuntimes, AnythingButAGoodListingGivesNothing) {
    struct Case {
        const char* name;
        std::optional<Reply> reply;
    };
    // In the mixed case entry A would pass by itself, but the number under B spoils the whole
    // listing: it is accepted entirely or not at all.
    const Case cases[] = {
        {"exit 1", failing(runtimes())},
        {"time-out", slow(runtimes())},
        {"not JSON", ok("xcrun: error: unable to find utility \"simctl\"\n")},
        {"not an object", ok("[]")},
        {"a value that is not an object", ok(R"({"A": {"deletable": true, "sizeBytes": 1}, "B": 3})")},
        {"not installed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolFixture fx;
        if (c.reply) fx.tool("xcrun", {{kListRuntimes, *c.reply}});
        if (c.reply && c.reply->slow) fx.shorten(SystemScanner::kRuntimesTimeout);
        EXPECT_TRUE(SystemScanner::simulatorRuntimes().empty());
    }
}

TEST(SystemUserTemp, FoldersOfMoreThanFiftyMillionBytes) {
    ToolFixture fx;
    const std::string caches = fx.tree.dir("var/folders/xy/C");
    const std::string temporary = fx.tree.dir("var/folders/xy/T");
    // Returns paths with a trailing slash while the index below is filled without one, so a size
    // is found only if the scanner strips it first.
    auto lookup = [&](platform::UserFolder which) -> std::optional<std::string> {
        return (which == platform::UserFolder::caches ? caches : temporary) + "/";
    };
    struct Case {
        std::int64_t caches, temporary;
        std::vector<std::string> titles;
    };
    // The limit is exclusive: 50,000,000 bytes give nothing and 50,000,001 give a finding. When
    // both folders pass, the caches come first.
    const Case cases[] = {
        {50'000'000, 50'000'001, {"Per-user temporary files"}},
        {50'000'001, 60'000'000, {"Per-user system caches", "Per-user temporary files"}},
        {50'000'000, 0, {}},
    };
    for (const Case& c : cases) {
        SizeIndex index;
        index.store(caches, {c.caches, 1});
        index.store(temporary, {c.temporary, 1});
        auto findings = SystemScanner::userTempFrom(index, lookup);
        std::vector<std::string> titles;
        for (const Finding& f : findings) titles.push_back(f.title);
        EXPECT_EQ(titles, c.titles);
    }

    // The caches folder is left out of this index, which shows that a folder of unknown size is
    // skipped.
    SizeIndex index;
    index.store(temporary, {50'000'001, 1});
    auto findings = SystemScanner::userTempFrom(index, lookup);
    ASSERT_EQ(findings.size(), 1u);
    const Finding& f = findings[0];
    EXPECT_EQ(f.id, "system:" + temporary);  // without the trailing "/"
    EXPECT_EQ(f.section, Section::caches);
    EXPECT_EQ(f.group, "Logs and diagnostics");
    EXPECT_EQ(f.detail, "Used by running applications. macOS clears most of it at restart.");
    EXPECT_EQ(f.paths, std::vector<std::string>{temporary});
    EXPECT_EQ(f.bytes, 50'000'001);
    EXPECT_EQ(f.safety, Safety::info);
    EXPECT_EQ(f.action.kind, CleanAction::none);
    EXPECT_FALSE(f.inPlan);

    // A folder the system does not assign gives nothing.
    auto none = [](platform::UserFolder) -> std::optional<std::string> { return std::nullopt; };
    // The index still holds a temporary folder above the limit, so the empty result comes from the
    // lookup alone.
    EXPECT_TRUE(SystemScanner::userTempFrom(index, none).empty());
#if !defined(__APPLE__)
    // Checked just off Apple platforms, where the overload without a lookup has no such folders to
    // offer; on macOS the answer would depend on the machine.
    EXPECT_TRUE(SystemScanner::userTemp(index).empty());
#endif
}

}  // namespace
