// The command-line tool in a child process on a home folder served by a disk that answers slowly:
// each request late, or its reads throttled so that one property list takes longer than the
// watchdog waits on a read without progress. Slow is not dead: the report is the one the same home
// gives at full speed, with no note of a disk that did not answer. Needs root and /dev/fuse; skips
// without them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/personal/sqlite_fixture.hpp"
#include "model/codec.hpp"
#include "platform/plist.hpp"
#include "support/dead_fuse.hpp"
#include "support/fixture_system.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr const char* kSlowRootVariable = "BRIMVALE_SLOW_ROOT";
constexpr const char* kSlowReportVariable = "BRIMVALE_SLOW_REPORT";
constexpr const char* kDevice = "Robin's Phone";
constexpr const char* kBackup = "Library/Application Support/MobileSync/Backup/00008110-001A2B3C";
constexpr const char* kOrphan = "Library/Messages/Attachments/cd/02/old.mov";
// Read at 1 MB/s, the device's list takes about 12 s: longer than the watchdog's 10 s per read.
constexpr long long kDeviceListBytes = 12LL << 20;

struct SlowPace {
    const char* name;
    int delayMs;
    std::uint64_t bytesPerSecond;
    int wakeAfterMs;
    double limit = 120;  // seconds the run may take
};

// What must not change with the disk's pace: each finding with its category and size, the
// applications, the notes.
std::string slowHomeReport(const ScanResult& r) {
    std::string out;
    for (const Finding& f : r.findings)
        out += f.id + " " + std::string(Sections::rawValue(f.section)) + " " + std::to_string(f.bytes) + "\n";
    for (const AppInfo& a : r.apps) out += "app " + a.name + " " + a.bundleID + "\n";
    for (const std::string& note : r.notes) out += "note " + note + "\n";
    return out;
}

std::string slowPaceName(const testing::TestParamInfo<SlowPace>& info) {
    return info.param.name;
}

class SlowHome : public testing::TestWithParam<SlowPace> {
  protected:
    static inline test::TempTree* tree = nullptr;
    static inline std::optional<ScanResult> reference;  // served at full speed

    static void SetUpTestSuite() {
        if (DeadFuse::unavailable()) return;
        tree = new test::TempTree;
        const test::TempTree& t = *tree;
        test::fixtureSystem(t);
        t.dir("mnt");
        // A device backup whose list names the device beside a large icon.
        t.file(std::string("home/") + kBackup + "/Info.plist",
               Plist::toBinary(PlistDict{{"Device Name", kDevice},
                                         {"Product Name", "iPhone"},
                                         {"Unique Identifier", "00008110001A2B3C"},
                                         {"Icon", PlistData{std::string(kDeviceListBytes, 'i')}}}));
        // A Messages history with one conversation, its attachment and one no message refers to.
        t.filled("home/Library/Messages/Attachments/ab/01/photo.jpg", 100'000);
        t.filled(std::string("home/") + kOrphan, 6'000'000);
        test::writeDatabase(
            t.path("home/Library/Messages/chat.db"),
            "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, "
            "created_date INTEGER);"
            "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
            "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
            "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT);"
            "INSERT INTO chat VALUES (1, 'Family', 'chat1');"
            "INSERT INTO attachment VALUES (1, '~/Library/Messages/Attachments/ab/01/photo.jpg', "
            "'image/jpeg', 0);"
            "INSERT INTO message_attachment_join VALUES (1, 1);"
            "INSERT INTO chat_message_join VALUES (1, 1);");
        // A Mail account large enough to be listed, and an application.
        t.filled("home/Library/Mail/V10/4F3A-ACCOUNT/INBOX.mbox/DATA/Messages/1.emlx", 10'500'000);
        t.file("home/Applications/Editor.app/Contents/Info.plist",
               Plist::toBinary(PlistDict{{"CFBundleIdentifier", "com.example.editor"}}));
        reference = scanAt({"FullSpeed", 0, 0, 0, 30});
    }

    static void TearDownTestSuite() {
        delete tree;
        tree = nullptr;
        reference.reset();
    }

    // The report `brimvale-cli --json` writes with the home served at `pace`; nothing when it
    // wrote none (the failure is already counted).
    static std::optional<ScanResult> scanAt(const SlowPace& pace) {
        const std::string report = tree->path(std::string("report-") + pace.name + ".json");
        const Shell::Output out =
            DeadFuse::runInside({{.type = "fuse.sshfs",
                                  .source = "me@far:/home",
                                  .target = tree->path("mnt"),
                                  .serves = tree->path("home"),
                                  .delayMs = pace.delayMs,
                                  .bytesPerSecond = pace.bytesPerSecond,
                                  .wakeAfterMs = pace.wakeAfterMs}},
                                "SlowHomeScan.InsideTheNamespace",
                                {{kSlowRootVariable, tree->root()}, {kSlowReportVariable, report}}, 150);
        if (DeadFuse::refused(out)) return std::nullopt;
        test::LoopMount::expectInsidePassed(out);
        std::string error;
        std::optional<ScanResult> result =
            ScanResults::fromJsonText(Files::read(report).value_or(""), &error);
        EXPECT_TRUE(result) << error;
        return result;
    }
};

}  // namespace

TEST_P(SlowHome, ReportsWhatTheHomeHoldsAtFullSpeed) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    if (!reference) GTEST_SKIP() << "mounting was refused";
    const SlowPace& pace = GetParam();
    const std::optional<ScanResult> r =
        pace.delayMs || pace.bytesPerSecond || pace.wakeAfterMs ? scanAt(pace) : reference;
    ASSERT_TRUE(r);
    for (const std::string& note : r->notes) EXPECT_THAT(note, Not(HasSubstr("not answer")));
    EXPECT_EQ(slowHomeReport(*r), slowHomeReport(*reference));

    const std::string home = tree->path("mnt");
    const auto withId = [&](const std::string& id) {
        return std::find_if(r->findings.begin(), r->findings.end(),
                            [&](const Finding& f) { return f.id == id; });
    };
    const auto orphans = withId("messages:orphans");
    ASSERT_NE(orphans, r->findings.end());
    EXPECT_EQ(orphans->paths, std::vector<std::string>{home + "/" + kOrphan});
    const auto backup = withId("known:" + home + "/" + kBackup);
    ASSERT_NE(backup, r->findings.end());
    EXPECT_THAT(backup->title, HasSubstr(kDevice));
}

// Each request 5 ms late: every stat of a path waits once for each name on its way, so the scan of
// even this small home sends some thousands of requests.
INSTANTIATE_TEST_SUITE_P(Paces, SlowHome,
                         testing::Values(SlowPace{"FullSpeed", 0, 0, 0}, SlowPace{"Delayed", 5, 0, 0},
                                         SlowPace{"Throttled", 0, 1 << 20, 0},
                                         // A disk that spins up for 5 s before its first answer.
                                         SlowPace{"Waking", 0, 0, 5000}),
                         slowPaceName);

// A far disk, each request 100 ms late: the same report in about eleven minutes, too long for every
// run.
INSTANTIATE_TEST_SUITE_P(DISABLED_Far, SlowHome, testing::Values(SlowPace{"Far", 100, 0, 0, 1200}),
                         slowPaceName);

// Run by the tests above where the home is served; skips anywhere else.
TEST(SlowHomeScan, InsideTheNamespace) {
    const char* root = std::getenv(kSlowRootVariable);
    const char* report = std::getenv(kSlowReportVariable);
    if (!root || !report) GTEST_SKIP() << "runs only inside the slow-home test";
    const Shell::Output out =
        Shell::run({BRIMVALE_ALLOC_FAIL, root, "0", "--json"}, 140, std::nullopt,
                   {{"HOME", std::string(root) + "/mnt"}, {"BRIMVALE_TIMING", std::nullopt}});
    EXPECT_FALSE(out.timedOut);
    EXPECT_EQ(out.status, 0) << out.stderr;
    std::ofstream(report) << out.stdout;
}
