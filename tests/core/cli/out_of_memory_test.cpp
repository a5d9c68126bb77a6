// The command-line tool in a child process whose N-th allocation fails (as when memory runs out at
// that point), for N spread over a whole scan of a small fixture home and the writing of its
// report: either it writes a report and exits 0, or it says on standard error what it could not do
// and exits 1. It never aborts, never exits 0 without a report, and never says the home folder is
// missing when it is there.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "model/codec.hpp"
#include "platform/plist.hpp"
#include "platform/shell.hpp"
#include "support/fixture_system.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using ::testing::AnyOf;

namespace {

constexpr const char* kNoHome = "The home folder could not be found";

class OutOfMemory : public ::testing::Test {
  protected:
    test::TempTree tree;
    std::string home = tree.dir("home");

    void SetUp() override {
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
    }

    // The tool with `arguments`, its `failAt`-th allocation failing (0: none).
    Shell::Output run(unsigned long long failAt, const std::string& mode) const {
        std::vector<std::string> command{BRIMVALE_ALLOC_FAIL, tree.root(), std::to_string(failAt)};
        if (!mode.empty()) command.push_back(mode);
        // What a failed step leaves unfreed is no leak this test looks for.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string sanitizer =
            std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        return Shell::run(command, 120, std::nullopt,
                          {{"HOME", home}, {"BRIMVALE_TIMING", std::nullopt}, {"ASAN_OPTIONS", sanitizer}});
    }

    // How many allocations a whole run makes in `mode`.
    unsigned long long allocations(const std::string& mode) const {
        const Shell::Output out = run(0, mode);
        EXPECT_EQ(out.status, 0) << out.stderr;
        const std::size_t at = out.stderr.rfind("allocations: ");
        return at == std::string::npos ? 0 : std::stoull(out.stderr.substr(at + 13));
    }
};

// The first 20 allocations (setting the scan up), every fifth of the last 300 (putting the result
// together, the report) and `spread` more over the rest.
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

TEST_F(OutOfMemory, EveryFailedAllocationEndsWithAReportOrWithWhatCouldNotBeDone) {
    struct Mode {
        const char* option;
        unsigned long long spread;
    };
    for (const Mode mode : {Mode{"--json", 60}, Mode{"", 10}}) {
        SCOPED_TRACE(mode.option);
        const unsigned long long count = allocations(mode.option);
        ASSERT_GT(count, 1000u);
        const std::vector<unsigned long long> points = failures(count, mode.spread);

        // Four children at a time.
        std::vector<Shell::Output> outputs(points.size());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&] {
                for (std::size_t k; (k = next++) < points.size();) outputs[k] = run(points[k], mode.option);
            });
        for (std::thread& worker : workers) worker.join();

        int reports = 0, reasons = 0;
        for (std::size_t k = 0; k < points.size(); ++k) {
            SCOPED_TRACE("allocation " + std::to_string(points[k]));
            const Shell::Output& out = outputs[k];
            ASSERT_FALSE(out.timedOut);
            if (out.status == 0) {
                ++reports;
                ASSERT_FALSE(out.stdout.empty());
                EXPECT_EQ(out.stdout.find(kNoHome), std::string::npos);
                if (std::string(mode.option) == "--json") {
                    std::string error;
                    EXPECT_TRUE(ScanResults::fromJsonText(out.stdout, &error)) << error;
                } else {
                    EXPECT_NE(out.stdout.find("By category"), std::string::npos);
                }
            } else {
                ++reasons;
                // Anything else (6, say: an abort) is no way to end.
                ASSERT_EQ(out.status, 1) << out.stderr;
                EXPECT_EQ(out.stdout, "");
                EXPECT_THAT(out.stderr, AnyOf("brimvale-cli: cannot scan: out of memory\n",
                                              "brimvale-cli: cannot build the report: out of memory\n"));
            }
        }
        // The failures reached both the scanners, which do without what they lost, and the steps
        // no report can do without.
        EXPECT_GT(reports, 0);
        EXPECT_GT(reasons, 0);
    }
}
