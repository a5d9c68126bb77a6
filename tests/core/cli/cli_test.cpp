// Runs the command-line tool in process on a fixture home folder with the system folders and the
// tool search path pointed at fixtures, and reads what it writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "cli/cli.hpp"
#include "model/codec.hpp"
#include "platform/system_locations.hpp"
#include "support/lines.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using test::lines;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

// What one run() wrote. The exit status is left out because run() itself expects it to be 0.
struct Output {
    std::string stdout;
    std::string stderr;
};

class CliTest : public ::testing::Test {
  protected:
    // Declaration order matters from here on: `home` is made inside `tree`, and `homeEnv` points
    // HOME at it. Destruction runs in reverse, so the environment and locations are put back
    // before the tree goes.
    test::TempTree tree;
    std::string home = tree.dir("home");
    test::ScopedEnv homeEnv{"HOME", home.c_str()};
    // Timing lines go to standard error, which tests here expect to be empty, so a value from the
    // caller's shell must not reach the run.
    test::ScopedEnv noTiming{"BRIMVALE_TIMING", nullptr};
    // Optional because its value is only known once SetUp has built the fixture paths.
    std::optional<ScopedSystemLocations> locations;

    void SetUp() override {
        SystemLocations fixture;
        // Each default path is kept and prefixed, so the system folders have the same layout under
        // `system` in the tree.
        for (std::string* folder :
             {&fixture.applications, &fixture.library, &fixture.users, &fixture.homes, &fixture.volumes,
              &fixture.system, &fixture.homebrew, &fixture.usrLocal, &fixture.linuxbrew, &fixture.privateVar})
            *folder = tree.path("system") + *folder;
        // A single folder that the fixture leaves empty, so tools installed on the test machine
        // are not found by this search.
        fixture.searchPath = {tree.dir("bin")};
        locations.emplace(fixture);
        tree.filled("home/.npm/_cacache/blob", 25'000'000);
        tree.filled("home/Library/Caches/com.example.editor/data", 6'000'000);
        tree.filled("home/Documents/notes.txt", 2'000);
    }

    // The tool writes to `outFd`; standard error is caught by pointing descriptor 2 at a file for the
    // run. Returns the exit status and what went to standard error.
    std::pair<int, std::string> runTo(std::vector<std::string_view> args, int outFd) {
        const std::string err = tree.path("err.txt");
        // Truncating matters because tests call this several times: each run must see its own
        // messages, not those of the run before.
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Keeps the real standard error so it can be put back. Descriptor 2 belongs to the whole
        // process, so whatever is written to it until then lands in the file.
        const int savedErr = ::dup(STDERR_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        // `outFd` stays with the caller, which closes it after this returns.
        const int status = brimvale::Cli::run(args, outFd);
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedErr);
        ::close(errFd);
        return {status, Files::read(err).value_or("")};
    }

    // Standard output goes to a file.
    Output run(std::vector<std::string_view> args) {
        const std::string out = tree.path("out.txt");
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const auto [status, err] = runTo(args, outFd);
        ::close(outFd);
        // EXPECT rather than ASSERT, since the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_EQ(status, 0);
        return {Files::read(out).value_or(""), err};
    }
};

}  // namespace

TEST_F(CliTest, PrintsTheSummaryOfTheHomeFolder) {
    const Output out = run({});
    EXPECT_EQ(out.stderr, "");
    const std::vector<std::string> l = lines(out.stdout);
    // Fatal, because the lines below index into `l` and call back() on it.
    ASSERT_GE(l.size(), 30u);
    EXPECT_THAT(l[0], MatchesRegex(".+: .+ free of .+, .+ purgeable"));
    EXPECT_THAT(l[1], MatchesRegex("Scanned [0-9]+ files in [0-9]+\\.[0-9] s\\. Full Disk Access: (yes|no)"));
    const auto header = std::find(l.begin(), l.end(), "By category (in the plan / everything listed)");
    ASSERT_NE(header, l.end());
    // Names are right-aligned to 13 columns, sizes to 7 and counts to 5. "applications" has 12
    // letters, so its row starts with the two-space indent and one more space.
    for (int i = 1; i <= 19; ++i)
        EXPECT_THAT(header[i], MatchesRegex("  [ a-zA-Z]{13}  [ 0-9.]{7} [KMGT]B  [ 0-9]{5} items"));
    // The fixture holds no applications, so an empty category must still get its row, with zeros.
    EXPECT_EQ(header[1], "   applications        0 KB      0 items");
    // Fixes the order of the rows too: largeFiles is the eleventh.
    EXPECT_THAT(header[11], StartsWith("     largeFiles"));
    EXPECT_THAT(l, Contains(MatchesRegex("SAFE: frees .* in [0-9]+ items")));
    EXPECT_THAT(l, Contains(MatchesRegex("REVIEW: frees .* in [0-9]+ items")));
    EXPECT_THAT(l, Contains(MatchesRegex("CAREFUL: frees .* in [0-9]+ items")));
    EXPECT_THAT(l, Contains(::testing::HasSubstr("[developer] npm cache")));
    // With no application to list, the heading itself is the last line; otherwise the last line is
    // an application's row.
    EXPECT_THAT(l.back(), MatchesRegex("Applications: [0-9]+, largest:|  .*last opened.*"));
}

TEST_F(CliTest, AllStillPrintsTheSummaryAndOtherArgumentsAreIgnored) {
    const Output out = run({"--all", "--verbose", "-h"});
    EXPECT_EQ(out.stderr, "");
    EXPECT_THAT(lines(out.stdout), Contains("By category (in the plan / everything listed)"));
    EXPECT_THAT(lines(out.stdout), Contains(HasSubstr("[developer] npm cache")));
}

TEST_F(CliTest, JsonReadsBackIntoTheSameResult) {
    for (const std::vector<std::string_view>& args :
         {std::vector<std::string_view>{"--json"},
          std::vector<std::string_view>{"--all", "--json", "--other"}}) {
        const Output out = run(args);
        ASSERT_FALSE(out.stdout.empty());
        EXPECT_EQ(out.stdout.back(), '}');  // no line feed after the document
        std::string error;
        const std::optional<ScanResult> back = ScanResults::fromJsonText(out.stdout, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->home, home);
        // Compares byte for byte, so a field that is written but lost on reading, or an unstable
        // order, shows up here.
        EXPECT_EQ(ScanResults::toJsonText(*back), out.stdout);
        EXPECT_TRUE(std::any_of(back->findings.begin(), back->findings.end(),
                                [&](const Finding& f) { return f.id == "known:~/.npm/_cacache"; }));
        EXPECT_TRUE(back->tree.count(home));
    }
}

TEST_F(CliTest, MarkdownWinsOverCsvAndCsvOverJson) {
    // The winning option stands in the middle, so neither the first nor the last position decides.
    const Output md = run({"--csv", "--markdown", "--json"});
    EXPECT_THAT(md.stdout, StartsWith("# Brimvale report\n\n"));
    EXPECT_THAT(md.stdout, HasSubstr("## Everything listed, by category\n"));
    EXPECT_THAT(md.stdout, ::testing::EndsWith("\n"));

    const Output csv = run({"--json", "--csv"});
    EXPECT_THAT(
        csv.stdout,
        StartsWith(
            "category,group,title,bytes,frees_bytes,safety,in_plan,ticked,action,last_used,paths,detail\n"));
    EXPECT_THAT(csv.stdout, HasSubstr(home + "/.npm/_cacache"));
}

TEST_F(CliTest, TimingGoesToStandardErrorOnly) {
    // Overrides the fixture's `noTiming` for this test alone.
    test::ScopedEnv timing("BRIMVALE_TIMING", "1");
    const Output out = run({"--json"});
    // Parsing fails if a timing line strays into standard output.
    EXPECT_TRUE(ScanResults::fromJsonText(out.stdout));
    const std::vector<std::string> l = lines(out.stderr);
    EXPECT_EQ(l.size(), 14u);  // eight timed work items and six stages
    // The time fills six characters, as in "   0.3 s  home walk", and some lines are indented by
    // eight spaces.
    for (const std::string& line : l)
        EXPECT_THAT(line, MatchesRegex("( {8})?[ 0-9]{4}\\.[0-9] s  [a-zA-Z ,]+"));
    EXPECT_THAT(l, Contains(::testing::EndsWith(" s  home walk")));
    EXPECT_THAT(l, Contains(::testing::EndsWith(" s  Measuring what a clean really frees")));
}

// Where standard output cannot take the report: a reader that has gone is a quiet end, any other
// failure is said and ends with status 1.
TEST_F(CliTest, AReportThatCannotBeWrittenIsAFailureUnlessTheReaderHasGone) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);  // the reader is gone before the scan is done
    // Opening /dev/full succeeds, but every write to it fails with "No space left on device".
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const int readOnly = ::open(tree.file("read-only.txt").c_str(), O_RDONLY | O_CLOEXEC);
    // The options differ so that JSON, the summary and CSV each meet a failed write.
    const struct {
        const char* name;
        int fd;
        std::string_view option;
        int status;
        const char* stderr;
    } cases[] = {
        {"closed pipe", fds[1], "--json", 0, ""},
        {"full disk", full, "--json", 1, "brimvale-cli: cannot write the report: No space left on device\n"},
        {"full disk, summary", full, "--all", 1,
         "brimvale-cli: cannot write the report: No space left on device\n"},
        {"not open for writing", readOnly, "--csv", 1,
         "brimvale-cli: cannot write the report: Bad file descriptor\n"},
    };
    // By default SIGPIPE would end the whole test process at the first write to the closed pipe.
    // Ignored, it lets the write fail with an error instead.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls runTo() directly, since run() supplies its own output file and expects status 0.
        const auto [status, err] = runTo({c.option}, c.fd);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, c.stderr);
    }
    std::signal(SIGPIPE, previous);
    for (int fd : {fds[1], full, readOnly}) ::close(fd);
}
