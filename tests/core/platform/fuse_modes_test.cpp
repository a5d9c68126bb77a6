// The FUSE mounts tests meet slow and dead disks with: a folder served through a mount, however
// slowly, lists and reads as the folder does (SQLite opens a database there read-only) and refuses
// changes; a mount whose server took a request and vanished holds the caller past a kill, and the
// run still ends. Needs root and /dev/fuse; skips without them.

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/dead_fuse.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
using brimvale::test::TempTree;

namespace {

constexpr const char* kFuseTreeVariable = "BRIMVALE_FUSE_TREE";

// Runs the test `inner` where `mount` is mounted on the folder "mnt" of `tree`.
void expectPassedWith(DeadFuse::Mount mount, const TempTree& tree, const std::string& inner) {
    mount.target = tree.dir("mnt");
    const Shell::Output out = DeadFuse::runInside({mount}, inner, {{kFuseTreeVariable, tree.root()}});
    if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
    test::LoopMount::expectInsidePassed(out);
}

// The mount inside a run of the tests above, or none elsewhere.
std::optional<std::string> mountInside() {
    const char* tree = std::getenv(kFuseTreeVariable);
    if (!tree) return std::nullopt;
    return std::string(tree) + "/mnt";
}

struct Pace {
    const char* name;
    int delayMs;
    std::uint64_t bytesPerSecond;
    int wakeAfterMs;
};

class ServedFuse : public testing::TestWithParam<Pace> {};

}  // namespace

TEST_P(ServedFuse, ListsAndReadsTheFolder) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    t.file("source/notes.txt", "hello");
    t.symlink("source/link", "notes.txt");
    t.dir("source/sub");
    sqlite3* db = nullptr;
    sqlite3_open(t.path("source/data.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t(v); INSERT INTO t VALUES (42)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const Pace& pace = GetParam();
    expectPassedWith({.type = "fuse.sshfs",
                      .source = "me@far:/",
                      .serves = t.path("source"),
                      .delayMs = pace.delayMs,
                      .bytesPerSecond = pace.bytesPerSecond,
                      .wakeAfterMs = pace.wakeAfterMs},
                     t, "FuseModes.ServedInsideTheNamespace");
}

INSTANTIATE_TEST_SUITE_P(Paces, ServedFuse,
                         testing::Values(Pace{"AtOnce", 0, 0, 0}, Pace{"Delayed", 20, 0, 0},
                                         Pace{"Throttled", 0, 64 * 1024, 0}, Pace{"Waking", 0, 0, 300}),
                         [](const testing::TestParamInfo<Pace>& info) {
                             return std::string(info.param.name);
                         });

// Run by the tests above inside their namespace; skips anywhere else.
TEST(FuseModes, ServedInsideTheNamespace) {
    const std::optional<std::string> mnt = mountInside();
    if (!mnt) GTEST_SKIP() << "runs only inside the served-mount test";
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(*mnt))
        names.push_back(entry.path().filename());
    EXPECT_THAT(names, testing::UnorderedElementsAre("notes.txt", "link", "sub", "data.db"));
    std::ifstream file(*mnt + "/notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "hello");
    EXPECT_EQ(std::filesystem::read_symlink(*mnt + "/link"), "notes.txt");
    EXPECT_TRUE(std::filesystem::is_directory(*mnt + "/sub"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((*mnt + "/data.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &query, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(query, 0), 42);
    sqlite3_finalize(query);
    sqlite3_close(db);

    EXPECT_EQ(::open((*mnt + "/new").c_str(), O_WRONLY | O_CREAT, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(::open((*mnt + "/notes.txt").c_str(), O_WRONLY), -1);
    EXPECT_EQ(errno, EROFS);
}

TEST(FuseModes, TakenRequestsHoldPastAKillUntilTheRunEnds) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    expectPassedWith({.type = "fuse.sshfs", .source = "me@gone:/", .answers = "takes"}, t,
                     "FuseModes.TakesInsideTheNamespace");
}

// Run by the test above inside its namespace; skips anywhere else.
TEST(FuseModes, TakesInsideTheNamespace) {
    const std::optional<std::string> mnt = mountInside();
    if (!mnt) GTEST_SKIP() << "runs only inside the taking-mount test";
    const std::string name = *mnt + "/file";
    const pid_t child = ::fork();
    if (child == 0) {
        struct stat st {};
        ::stat(name.c_str(), &st);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    // A thread of this run waits as well: the run must still end.
    std::thread([name] {
        struct stat st {};
        ::stat(name.c_str(), &st);
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the stat came back";
    ::kill(child, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "a kill ended the wait";
}
