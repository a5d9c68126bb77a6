/*
 * Measures a small temporary home with the real walk code and compares it with the system's own
 * du, then runs a scripted tool through the command runner. The first test walks the same tree
 * twice, once in a single pass and once as a home split into separate folders, and ties both
 * results to du and to each other. The second checks how exit status, output and a missing command
 * are reported.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/system_locations.hpp"
#include "scan/home_walk.hpp"
#include "scan/progress.hpp"
#include "scan/shell.hpp"
#include "scan/walk.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;

namespace {
// Stays on one file system and asks for allocated bytes, not file lengths. Returns -1 when du
// cannot start or prints no number, which no real total can equal.
std::int64_t duBytes(const std::string& path) {
    std::string cmd = "du -sB1 -x '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    long long v = -1;
    if (p && std::fscanf(p, "%lld", &v) != 1) v = -1;
    if (p) ::pclose(p);
    return v;
}
}  // namespace

TEST(WalkSmoke, TotalMatchesDuAndHomeWalkAddsUp) {
    test::TempTree t;
    t.filled("home/Projects/app/package.json", 10);
    t.filled("home/Projects/app/node_modules/x/index.js", 5000);
    t.filled("home/Library/Caches/com.x/blob", 70000);
    t.filled("home/Documents/a.bin", 9000);
    // Both names share one inode, so its blocks must be counted once, as du does.
    t.hardlink("home/Projects/link.bin", "home/Documents/a.bin");
    t.symlink("home/Documents/loop", "..");
    t.filled("home/loose.txt", 100);
    const std::string home = t.path("home");

    InodeSet inodes;
    UnitOutput out = walkTree(home, 0, 0, WalkRules{}, false, inodes, nullptr);
    EXPECT_EQ(out.total.bytes, duBytes(home));

    SizeIndex index;
    ScanProgress progress;
    WalkRules rules;
    rules.recordDepth = 3;
    rules.lookupDepth = 3;
    HomeWalkResult r = walkHome(home, rules, index, progress);
    ASSERT_EQ(r.artifacts.size(), 1u);
    EXPECT_EQ(r.artifacts[0].kind, "node_modules");
    ASSERT_EQ(r.projects.size(), 1u);
    // Home's total leaves out only the split folders' own blocks.
    std::int64_t own = 0;
    for (const char* split : {"home", "home/Library", "home/Library/Caches"}) {
        struct stat st {};
        ::lstat(t.path(split).c_str(), &st);
        // st_blocks is in units of 512 bytes whatever the file system's block size: 8 units are
        // 4096 bytes.
        own += st.st_blocks * 512;
    }
    EXPECT_EQ(index.known(home)->bytes + own, duBytes(home));
    EXPECT_EQ(index.known(home)->files, out.total.files);
}

TEST(ShellSmoke, RunsAndReports) {
    test::TempTree t;
    // Byte \377 is never valid in UTF-8, so the captured text must hold the replacement character,
    // EF BF BD, in its place.
    t.script("bin/hello", "printf 'hi \\377'; echo \"$HOMEBREW_NO_AUTO_UPDATE\" >&2; exit 3");
    SystemLocations loc;
    loc.searchPath = {t.path("bin")};
    ScopedSystemLocations scope(loc);
    Shell::Output o = Shell::run({"hello"}, 5);
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.stdout, "hi \xEF\xBF\xBD");
    EXPECT_EQ(o.stderr, "1\n");
    EXPECT_FALSE(o.timedOut);
    Shell::Output missing = Shell::run({"nothere"}, 5);
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.stderr, "nothere is not installed");
}
