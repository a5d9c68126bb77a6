// Runs the built brimvale-cli on a fixture home folder and reads what it writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "model/codec.hpp"
#include "scan/shell.hpp"
#include "support/lines.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using test::lines;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

class Cli : public ::testing::Test {
  protected:
    test::TempTree tree;
    std::string home = tree.dir("home");
    test::ScopedEnv homeEnv{"HOME", home.c_str()};
    test::ScopedEnv noTiming{"BRIMVALE_TIMING", nullptr};

    void SetUp() override {
        const char* dir = std::getenv("BRIMVALE_TEST_BINARY_DIR");
        ASSERT_NE(dir, nullptr);
        binary = std::string(dir) + "/brimvale-cli";
        tree.filled("home/.npm/_cacache/blob", 25'000'000);
        tree.filled("home/Library/Caches/com.example.editor/data", 6'000'000);
        tree.filled("home/Documents/notes.txt", 2'000);
    }

    Shell::Output run(std::vector<std::string> args) {
        args.insert(args.begin(), binary);
        return Shell::run(args, 300);
    }

    std::string binary;
};

}  // namespace

TEST_F(Cli, PrintsTheSummaryOfTheHomeFolder) {
    const Shell::Output out = run({});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stderr, "");
    const std::vector<std::string> l = lines(out.stdout);
    ASSERT_GE(l.size(), 30u);
    EXPECT_THAT(l[0], MatchesRegex(".+: .+ free of .+, .+ purgeable"));
    EXPECT_THAT(l[1], MatchesRegex("Scanned [0-9]+ files in [0-9]+\\.[0-9] s\\. Full Disk Access: (yes|no)"));
    const auto header = std::find(l.begin(), l.end(), "By category (in the plan / everything listed)");
    ASSERT_NE(header, l.end());
    for (int i = 1; i <= 19; ++i)
        EXPECT_THAT(header[i], MatchesRegex("  [ a-zA-Z]{13}  [ 0-9.]{7} [KMGT]B  [ 0-9]{5} items"));
    EXPECT_EQ(header[1], "   applications        0 KB      0 items");
    EXPECT_THAT(header[11], StartsWith("     largeFiles"));
    EXPECT_THAT(l, Contains(MatchesRegex("SAFE: frees .* in [0-9]+ items")));
    EXPECT_THAT(l, Contains(MatchesRegex("REVIEW: frees .* in [0-9]+ items")));
    EXPECT_THAT(l, Contains(MatchesRegex("CAREFUL: frees .* in [0-9]+ items")));
    EXPECT_THAT(l, Contains(::testing::HasSubstr("[developer] npm cache")));
    EXPECT_THAT(l.back(), MatchesRegex("Applications: [0-9]+, largest:|  .*last opened.*"));
}

TEST_F(Cli, AllStillPrintsTheSummaryAndOtherArgumentsAreIgnored) {
    const Shell::Output out = run({"--all", "--verbose", "-h"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stderr, "");
    EXPECT_THAT(lines(out.stdout), Contains("By category (in the plan / everything listed)"));
    EXPECT_THAT(lines(out.stdout), Contains(HasSubstr("[developer] npm cache")));
}

TEST_F(Cli, JsonReadsBackIntoTheSameResult) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json"}, std::vector<std::string>{"--all", "--json", "--other"}}) {
        const Shell::Output out = run(args);
        EXPECT_EQ(out.status, 0);
        ASSERT_FALSE(out.stdout.empty());
        EXPECT_EQ(out.stdout.back(), '}');  // no line feed after the document
        std::string error;
        const std::optional<ScanResult> back = ScanResults::fromJsonText(out.stdout, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->home, home);
        EXPECT_EQ(ScanResults::toJsonText(*back), out.stdout);
        EXPECT_TRUE(std::any_of(back->findings.begin(), back->findings.end(),
                                [&](const Finding& f) { return f.id == "known:~/.npm/_cacache"; }));
        EXPECT_TRUE(back->tree.count(home));
    }
}

TEST_F(Cli, MarkdownWinsOverCsvAndCsvOverJson) {
    const Shell::Output md = run({"--csv", "--markdown", "--json"});
    EXPECT_EQ(md.status, 0);
    EXPECT_THAT(md.stdout, StartsWith("# Brimvale report\n\n"));
    EXPECT_THAT(md.stdout, HasSubstr("## Everything listed, by category\n"));
    EXPECT_THAT(md.stdout, ::testing::EndsWith("\n"));

    const Shell::Output csv = run({"--json", "--csv"});
    EXPECT_EQ(csv.status, 0);
    EXPECT_THAT(
        csv.stdout,
        StartsWith(
            "category,group,title,bytes,frees_bytes,safety,in_plan,ticked,action,last_used,paths,detail\n"));
    EXPECT_THAT(csv.stdout, HasSubstr(home + "/.npm/_cacache"));
}

TEST_F(Cli, TimingGoesToStandardErrorOnly) {
    test::ScopedEnv timing("BRIMVALE_TIMING", "1");
    const Shell::Output out = run({"--json"});
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(ScanResults::fromJsonText(out.stdout));
    const std::vector<std::string> l = lines(out.stderr);
    EXPECT_EQ(l.size(), 14u);  // eight timed work items and six stages
    for (const std::string& line : l)
        EXPECT_THAT(line, MatchesRegex("( {8})?[ 0-9]{4}\\.[0-9] s  [a-zA-Z ,]+"));
    EXPECT_THAT(l, Contains(::testing::EndsWith(" s  home walk")));
    EXPECT_THAT(l, Contains(::testing::EndsWith(" s  Measuring what a clean really frees")));
}

TEST_F(Cli, AClosedPipeEndsItQuietly) {
    // The reader is gone before the scan is done, so every write meets a closed pipe.
    const Shell::Output out = Shell::run(
        {"/bin/bash", "-c", "set -o pipefail; '" + binary + "' --json | true; echo \"status $?\""}, 300);
    EXPECT_EQ(out.stdout, "status 0\n");
    EXPECT_EQ(out.stderr, "");
}
