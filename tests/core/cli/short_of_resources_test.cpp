// The command-line tool in a child process short of memory or of file descriptors, on a small
// fixture home that every kind of reader has something in: walks in parallel, property lists, JSON,
// SQLite, files compared for duplicates, a tool's receipt. Memory runs out at the N-th allocation
// (N spread over the whole scan and the writing of its report) or at an address-space limit from
// 60 MB up; descriptors at a limit as low as a handful. Each run either writes the whole report,
// the one a run with nothing short writes, and exits 0, or says on standard error what it could not
// do and exits 1. It never ends by a signal, and never writes fewer findings as if that were all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/personal/sqlite_fixture.hpp"
#include "model/codec.hpp"
#include "platform/plist.hpp"
#include "platform/shell.hpp"
#include "support/fixture_system.hpp"
#include "support/plist_inputs.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using ::testing::AnyOf;

#if defined(__SANITIZE_ADDRESS__)
#define BRIMVALE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMVALE_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

const char* const kOutOfMemory = "brimvale-cli: cannot scan: out of memory\n";
const char* const kNoMemoryForReport = "brimvale-cli: cannot build the report: out of memory\n";

// What makes a report whole: every finding with its size, the applications, the folder sizes, the
// files counted and the notes. (The disks and the duration change from run to run.)
std::string whole(const ScanResult& r) {
    std::string out = "files " + std::to_string(r.filesScanned) + "\n";
    for (const Finding& f : r.findings) out += f.id + " " + std::to_string(f.bytes) + "\n";
    for (const AppInfo& a : r.apps) out += "app " + a.name + " " + std::to_string(a.bytes) + "\n";
    for (const auto& [path, bytes] : r.tree) out += "tree " + path + " " + std::to_string(bytes) + "\n";
    for (const std::string& note : r.notes) out += "note " + note + "\n";
    return out;
}

class ShortOfResources : public ::testing::Test {
  protected:
    struct Home {
        test::TempTree tree;
        std::string home = tree.dir("home");
    };
    static inline Home* fixture = nullptr;
    static inline std::string expected;  // whole() of the run with nothing short

    static void SetUpTestSuite() {
        fixture = new Home;
        const test::TempTree& tree = fixture->tree;
        test::fixtureSystem(tree);  // makes the empty tool folder
        tree.filled("home/.npm/_cacache/blob", 3'000'000);
        tree.filled("home/Library/Caches/com.example.editor/data", 2'000'000);
        tree.file("home/Library/LaunchAgents/com.example.agent.plist",
                  Plist::toXml(PlistDict{{"Label", "com.example.agent"}, {"Program", "/bin/sh"}}));
        tree.file("home/Applications/Editor.app/Contents/Info.plist",
                  Plist::toBinary(PlistDict{{"CFBundleIdentifier", "com.example.editor"}}));
        tree.file("home/Library/Application Support/Google/Chrome/Local State",
                  R"({"profile": {"info_cache": {"Default": {"name": "Me"}}}})");
        tree.file("system/opt/homebrew/Cellar/tool/1.0/INSTALL_RECEIPT.json",
                  R"({"installed_on_request": true})");
        // Two copies of a large file, compared for duplicates.
        tree.filled("home/Documents/film.mov", 21'000'000);
        tree.filled("home/Downloads/film copy.mov", 21'000'000);
        // A Messages history with one attachment large enough to be shown.
        tree.filled("home/Library/Messages/Attachments/ab/01/clip.mov", 11'000'000);
        test::writeDatabase(
            tree.path("home/Library/Messages/chat.db"),
            "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, "
            "created_date INTEGER);"
            "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
            "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
            "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT);"
            "INSERT INTO chat VALUES (1, 'Friends', 'chat1');"
            "INSERT INTO attachment VALUES (1, '~/Library/Messages/Attachments/ab/01/clip.mov', "
            "'video/quicktime', 0);"
            "INSERT INTO message_attachment_join VALUES (1, 1);"
            "INSERT INTO chat_message_join VALUES (1, 1);");
        // Files loose in the home and in Library, and enough folders, some deep, for the walk to
        // share out among its threads.
        tree.file("home/loose.txt", "x");
        tree.file("home/Library/loose.txt", "x");
        for (int i = 0; i < 24; ++i) {
            const std::string n = std::to_string(i);
            tree.file("home/Projects/p" + n + "/src/a/b/c/d/e/f/file.txt", "x");
            tree.file("home/Library/Caches/c" + n + "/x/y/z/file", "x");
            tree.file("home/Library/Application Support/app" + n + "/q/r/file", "x");
        }
        const Shell::Output out = run({}, 0, "--json");
        ASSERT_EQ(out.status, 0) << out.stderr;
        std::string error;
        const std::optional<ScanResult> result = ScanResults::fromJsonText(out.stdout, &error);
        ASSERT_TRUE(result) << error;
        ASSERT_GE(result->findings.size(), 5u);
        expected = whole(*result);
    }

    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }

    // The tool with `arguments` (one option or none), under the limits set by prlimit's `limits`,
    // its `failAt`-th allocation failing (0: none).
    static Shell::Output run(const std::vector<std::string>& limits, unsigned long long failAt,
                             const std::string& option, const Home* in = nullptr) {
        const Home& at = in ? *in : *fixture;
        std::vector<std::string> command;
        if (!limits.empty()) {
            command.push_back("/usr/bin/prlimit");
            command.insert(command.end(), limits.begin(), limits.end());
            command.push_back("--");
        }
        command.insert(command.end(), {BRIMVALE_ALLOC_FAIL, at.tree.root(), std::to_string(failAt)});
        if (!option.empty()) command.push_back(option);
        // What a failed step leaves unfreed is no leak this test looks for.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string sanitizer =
            std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        return Shell::run(
            command, 120, std::nullopt,
            {{"HOME", at.home}, {"BRIMVALE_TIMING", std::nullopt}, {"ASAN_OPTIONS", sanitizer}});
    }

    // How many allocations a whole run makes with `option`.
    static unsigned long long allocations(const std::string& option) {
        const Shell::Output out = run({}, 0, option);
        EXPECT_EQ(out.status, 0) << out.stderr;
        const std::size_t at = out.stderr.rfind("allocations: ");
        return at == std::string::npos ? 0 : std::stoull(out.stderr.substr(at + 13));
    }

    // Runs `count` children, four at a time.
    static std::vector<Shell::Output> runAll(std::size_t count,
                                             const std::function<Shell::Output(std::size_t)>& one) {
        std::vector<Shell::Output> outputs(count);
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&] {
                for (std::size_t k; (k = next++) < count;) outputs[k] = one(k);
            });
        for (std::thread& worker : workers) worker.join();
        return outputs;
    }

    // A run that wrote a report wrote the whole one; one that did not said why, and no more.
    // Returns whether it wrote one.
    static bool wholeOrSaid(const Shell::Output& out, const std::string& option) {
        EXPECT_FALSE(out.timedOut);
        if (out.status == 0) {
            if (option == "--json") {
                std::string error;
                const std::optional<ScanResult> result = ScanResults::fromJsonText(out.stdout, &error);
                EXPECT_TRUE(result) << error;
                if (result) {
                    EXPECT_EQ(whole(*result), expected);
                }
            } else {
                EXPECT_NE(out.stdout.find("By category"), std::string::npos);
            }
            return true;
        }
        // Anything else (6, say: an abort) is no way to end.
        EXPECT_EQ(out.status, 1) << out.stderr;
        EXPECT_EQ(out.stdout, "");
        // Less the count of allocations that a run with none failing adds.
        std::string said = out.stderr;
        if (const std::size_t at = said.find("allocations: "); at != std::string::npos) said.erase(at);
        EXPECT_THAT(said, AnyOf(kOutOfMemory, kNoMemoryForReport));
        return false;
    }
};

// The first 20 allocations (setting the scan up), `spread` more over the scan, and every fifth of
// the last 300 (putting the result together, the report).
std::vector<unsigned long long> failures(unsigned long long count, unsigned long long spread) {
    constexpr unsigned long long kHead = 20, kTail = 300, kStride = 5;
    std::vector<unsigned long long> out;
    for (unsigned long long n = 1; n <= kHead; ++n) out.push_back(n);
    const unsigned long long tail = std::max(count - std::min(count, kTail), kHead + 1);
    for (unsigned long long i = 1; i <= spread; ++i) out.push_back(kHead + (tail - kHead) * i / (spread + 1));
    for (unsigned long long n = tail; n <= count; n += kStride) out.push_back(n);
    return out;
}

}  // namespace

// Most failures fall in the scan, where any of them ends it: a report is written only when the
// failure came after the scan's end and before the report, never one that lacks a finding.
TEST_F(ShortOfResources, EveryFailedAllocationEndsWithTheWholeReportOrWithWhatCouldNotBeDone) {
    struct Mode {
        const char* option;
        unsigned long long spread;
    };
    for (const Mode mode : {Mode{"--json", 80}, Mode{"", 10}}) {
        SCOPED_TRACE(mode.option);
        const unsigned long long count = allocations(mode.option);
        ASSERT_GT(count, 1000u);
        const std::vector<unsigned long long> points = failures(count, mode.spread);
        const std::vector<Shell::Output> outputs =
            runAll(points.size(), [&](std::size_t k) { return run({}, points[k], mode.option); });
        int said = 0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE("allocation " + std::to_string(points[k]));
            if (!wholeOrSaid(outputs[k], mode.option)) ++said;
        }
        EXPECT_GT(said, 0);
    }
}

// Below about 60 MB the program's libraries no longer load; the top of the range leaves room for
// every thread the scan would make.
TEST_F(ShortOfResources, AnAddressSpaceLimitEndsWithTheWholeReportOrOutOfMemory) {
#ifdef BRIMVALE_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit tried here";
#endif
    std::vector<int> megabytes;
    for (int mb = 60; mb <= 200; mb += 5) megabytes.push_back(mb);
    megabytes.push_back(2048);
    const std::vector<Shell::Output> outputs = runAll(megabytes.size(), [&](std::size_t k) {
        return run({"--as=" + std::to_string(megabytes[k] * 1024LL * 1024)}, 0, "--json");
    });
    for (std::size_t k = 0; k < megabytes.size(); ++k) {
        SCOPED_TRACE(std::to_string(megabytes[k]) + " MB");
        wholeOrSaid(outputs[k], "--json");
    }
    EXPECT_EQ(outputs.back().status, 0);
}

// Property lists that build near what one may: a binary list of 700,000 references to one value
// (about 110 MB once read) and an XML list of 150,000 strings (about 40 MB). libplist cannot
// survive an allocation that fails, so each is read only where the address space it builds in is
// there, and the scan ends as out of memory where it is not; never by a signal.
TEST_F(ShortOfResources, PropertyListsNearTheirBudgetUnderAnAddressSpaceLimit) {
#ifdef BRIMVALE_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit tried here";
#endif
    Home big;
    test::fixtureSystem(big.tree);
    big.tree.file("home/Applications/Refs.app/Contents/Info.plist",
                  test::repeatedBinaryPlist(700'000, "\x09"));
    std::string xml =
        "<plist><dict><key>CFBundleIdentifier</key><string>com.example.big</string>"
        "<key>L</key><array>";
    for (int i = 0; i < 150'000; ++i)
        xml += "<string>s" + std::to_string(i) + std::string(32, 'x') + "</string>";
    big.tree.file("home/Applications/Strings.app/Contents/Info.plist", xml + "</array></dict></plist>");
    std::vector<int> megabytes;
    for (int mb = 60; mb <= 300; mb += 8) megabytes.push_back(mb);
    megabytes.push_back(2048);
    const std::vector<Shell::Output> outputs = runAll(megabytes.size(), [&](std::size_t k) {
        return run({"--as=" + std::to_string(megabytes[k] * 1024LL * 1024)}, 0, "--json", &big);
    });
    for (std::size_t k = 0; k < megabytes.size(); ++k) {
        SCOPED_TRACE(std::to_string(megabytes[k]) + " MB");
        const Shell::Output& out = outputs[k];
        EXPECT_FALSE(out.timedOut);
        if (out.status == 0) continue;
        EXPECT_EQ(out.status, 1) << out.stderr;
        EXPECT_EQ(out.stdout, "");
        EXPECT_THAT(out.stderr, ::testing::StartsWith(kOutOfMemory));
    }
    ASSERT_EQ(outputs.back().status, 0) << outputs.back().stderr;
    std::string error;
    const std::optional<ScanResult> result = ScanResults::fromJsonText(outputs.back().stdout, &error);
    ASSERT_TRUE(result) << error;
    const auto strings = std::find_if(result->apps.begin(), result->apps.end(),
                                      [](const AppInfo& a) { return a.name == "Strings"; });
    ASSERT_NE(strings, result->apps.end());
    EXPECT_EQ(strings->bundleID, "com.example.big");
}

// With as few descriptors as these the scan still reads everything: the limit is raised where the
// hard one allows, and the work is done with fewer threads, one item after another. (With fewer
// still, what could not be read is named: see the walk's and the driver's tests.)
TEST_F(ShortOfResources, FewDescriptorsStillGiveTheWholeReport) {
    const char* const limits[] = {"16:16", "8:8", "8:4096"};  // soft:hard
    const std::vector<Shell::Output> outputs = runAll(std::size(limits), [&](std::size_t k) {
        return run({std::string("--nofile=") + limits[k]}, 0, "--json");
    });
    for (std::size_t k = 0; k < std::size(limits); ++k) {
        SCOPED_TRACE(limits[k]);
        const Shell::Output& out = outputs[k];
        ASSERT_EQ(out.status, 0) << out.stderr;
        std::string error;
        const std::optional<ScanResult> result = ScanResults::fromJsonText(out.stdout, &error);
        ASSERT_TRUE(result) << error;
        EXPECT_EQ(whole(*result), expected);
    }
}
