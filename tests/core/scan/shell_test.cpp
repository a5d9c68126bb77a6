#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/shell.hpp"
#include "platform/system_locations.hpp"
#include "support/child_process.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"
#include "util/shortage.hpp"

using namespace brimvale;
using brimvale::test::ScopedEnv;
using brimvale::test::TempTree;

namespace {

// Two folders of fake tools as the whole search path.
struct FakeTools {
    TempTree t;
    std::string first = t.dir("first");
    std::string second = t.dir("second");
    ScopedSystemLocations scope{[&] {
        SystemLocations l;
        l.searchPath = {first, second};
        return l;
    }()};

    std::string tool(const std::string& folder, const std::string& name, const std::string& body) {
        return t.script(folder.substr(t.root().size() + 1) + "/" + name, body);
    }
};

double elapsed(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Children of this process that have ended and not been reaped.
int zombieChildren() {
    int zombies = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = Files::read("/proc/" + name + "/stat");
        if (!stat) continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const auto close = stat->rfind(')');
        if (close == std::string::npos || close + 4 >= stat->size()) continue;
        const char state = (*stat)[close + 2];
        const long ppid = std::strtol(stat->c_str() + close + 4, nullptr, 10);
        if (state == 'Z' && ppid == ::getpid()) ++zombies;
    }
    return zombies;
}

int threadCount() {
    auto status = Files::read("/proc/self/status");
    const auto at = status ? status->find("Threads:") : std::string::npos;
    return at == std::string::npos ? -1 : std::atoi(status->c_str() + at + 8);
}

}  // namespace

TEST(Shell, NotInstalledAndCannotStart) {
    FakeTools f;
    const std::string plain = f.t.file("first/plain", "#!/bin/sh\necho never\n");  // not executable
    f.tool(f.second, "plain", "echo searched");
    f.t.dir("first/folder-tool");  // a folder is no tool: the search goes on
    f.tool(f.second, "folder-tool", "echo second");
    const std::string garbage = f.t.file("first/garbage", std::string("\x01\x02\x03\x04", 4));
    ::chmod(garbage.c_str(), 0755);

    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> cwd;
        int status;
        std::string stdout, stderr;
    };
    const std::vector<Case> cases = {
        {{"nothere"}, {}, 127, "", "nothere is not installed"},
        {{"nothere", "--version"}, {}, 127, "", "nothere is not installed"},
        {{}, {}, 127, "", " is not installed"},
        {{""}, {}, 127, "", " is not installed"},
        {{plain}, {}, 127, "", plain + " is not installed"},  // absolute: no search
        {{f.t.path("first/missing")}, {}, 127, "", f.t.path("first/missing") + " is not installed"},
        {{"folder-tool"}, {}, 0, "second\n", ""},
        {{"garbage"}, {}, 126, "", std::strerror(ENOEXEC)},
        {{"folder-tool"}, f.t.path("no-such-folder"), 126, "", std::strerror(ENOENT)},
    };
    for (const auto& c : cases) {
        const Shell::Output out = Shell::run(c.arguments, 5, c.cwd);
        const std::string what = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(out.status, c.status) << what;
        EXPECT_EQ(out.stdout, c.stdout) << what;
        EXPECT_EQ(out.stderr, c.stderr) << what;
        EXPECT_FALSE(out.timedOut) << what;
    }
}

// A tool that cannot be started for want of descriptors is told apart from one that failed: the
// scan learns what it lost.
TEST(Shell, NoDescriptorsToStartWithIsAShortage) {
    FakeTools f;
    f.tool(f.first, "tool", "echo ran");
    const std::optional<std::string> report = test::inChild([] {
        // The lowest free descriptor number as the limit: none is left to open.
        const int lowestFree = ::dup(STDERR_FILENO);
        ::close(lowestFree);
        const rlimit none{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return std::string("limit refused");
        const Shortage::Counts before = Shortage::counts();
        const Shell::Output out = Shell::run({"tool"}, 5);
        if (out.status != Shell::kCannotStart) return "status " + std::to_string(out.status);
        return Shortage::counts().descriptors > before.descriptors ? std::string() : std::string("not told");
    });
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "");
}

TEST(Shell, WhichLooksOnlyInTheSearchPathInOrder) {
    FakeTools f;
    const std::string inFirst = f.tool(f.first, "both", "echo first");
    f.tool(f.second, "both", "echo second");
    const std::string onlySecond = f.tool(f.second, "only", "echo \"$PATH\"");
    ScopedEnv path("PATH", "/nonexistent");  // the inherited PATH plays no part

    EXPECT_EQ(Shell::which("both"), inFirst);
    EXPECT_EQ(Shell::which("only"), onlySecond);
    EXPECT_EQ(Shell::which(onlySecond), onlySecond);
    EXPECT_EQ(Shell::which("sh"), std::nullopt);  // /bin is not in this search path
    EXPECT_EQ(Shell::which(""), std::nullopt);
    EXPECT_EQ(Shell::run({"both"}, 5).stdout, "first\n");
    // The tool runs with the search path as its PATH.
    EXPECT_EQ(Shell::run({"only"}, 5).stdout, f.first + ":" + f.second + "\n");
}

TEST(Shell, ArgumentsEnvironmentInputAndFolder) {
    FakeTools f;
    f.tool(
        f.first, "show",
        "for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo\n"
        "echo \"$HOMEBREW_NO_AUTO_UPDATE $HOMEBREW_NO_ANALYTICS $HOMEBREW_NO_ENV_HINTS $BRIMVALE_PASSED\"\n"
        "/bin/pwd\n"
        "/usr/bin/wc -c\n"
        "echo oops >&2; exit 3");
    ScopedEnv a("HOMEBREW_NO_AUTO_UPDATE", "0");
    ScopedEnv b("HOMEBREW_NO_ANALYTICS", "no");
    ScopedEnv c("HOMEBREW_NO_ENV_HINTS", nullptr);
    ScopedEnv d("BRIMVALE_PASSED", "yes");
    const std::string work = f.t.dir("work");

    const Shell::Output out = Shell::run({"show", "two words", "", "$HOME"}, 5, work);
    EXPECT_EQ(out.stdout, "[two words][][$HOME]\n1 1 1 yes\n" + work + "\n0\n");
    EXPECT_EQ(out.stderr, "oops\n");
    EXPECT_EQ(out.status, 3);
    EXPECT_FALSE(out.timedOut);
    EXPECT_FALSE(out.ok());
    // Without a folder the tool runs in ours.
    char here[4096];
    ASSERT_TRUE(::getcwd(here, sizeof here));
    EXPECT_NE(Shell::run({"show"}, 5).stdout.find(std::string("\n") + here + "\n"), std::string::npos);

    // Changes asked for by the caller: one removed, one set; the runner's own entries stay.
    const Shell::Output changed =
        Shell::run({"show"}, 5, work, {{"BRIMVALE_PASSED", std::nullopt}, {"HOMEBREW_NO_ANALYTICS", "0"}});
    EXPECT_EQ(changed.stdout, "\n1 1 1 \n" + work + "\n0\n");
    f.tool(f.first, "added", "echo \"$BRIMVALE_ADDED\"");
    EXPECT_EQ(Shell::run({"added"}, 5, std::nullopt, {{"BRIMVALE_ADDED", "a=b"}}).stdout, "a=b\n");
}

TEST(Shell, OutputIsRepairedAndReadWhole) {
    FakeTools f;
    f.tool(f.first, "bad-bytes", "printf 'a\\377b\\303'; printf '\\342\\202' >&2");
    f.tool(f.first, "chatty",
           "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\000' a\n"
           "/usr/bin/head -c 700000 /dev/zero | /usr/bin/tr '\\000' b >&2");
    Shell::Output out = Shell::run({"bad-bytes"}, 5);
    EXPECT_EQ(out.stdout,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(out.stderr, "\xEF\xBF\xBD");
    EXPECT_TRUE(out.ok());
    // Both pipes are read while the tool runs, so a tool that writes much never blocks.
    out = Shell::run({"chatty"}, 20);
    EXPECT_EQ(out.stdout, std::string(1000000, 'a'));
    EXPECT_EQ(out.stderr, std::string(700000, 'b'));
}

TEST(Shell, ToolsThatOutliveTheirLimit) {
    FakeTools f;
    f.tool(f.first, "sleeper", "echo started; exec /bin/sleep 30");
    f.tool(f.first, "stubborn", "trap '' TERM; echo started; exec /bin/sleep 30");

    auto start = std::chrono::steady_clock::now();
    Shell::Output out = Shell::run({"sleeper"}, 0.2);
    EXPECT_TRUE(out.timedOut);
    EXPECT_EQ(out.status, SIGTERM);
    EXPECT_EQ(out.stdout, "started\n");
    EXPECT_LT(elapsed(start), 2.0);  // ended by the termination request, not the kill

    start = std::chrono::steady_clock::now();
    out = Shell::run({"stubborn"}, 0.2);
    EXPECT_TRUE(out.timedOut);
    EXPECT_EQ(out.status, SIGKILL);
    EXPECT_EQ(out.stdout, "started\n");
    EXPECT_GE(elapsed(start), 2.0);  // two seconds' grace after the termination request
    EXPECT_LT(elapsed(start), 2 + 5 + 2 + 1.0);
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(Shell, ABackgroundChildHoldingAPipeDoesNotHoldTheCall) {
    FakeTools f;
    const std::string pidFile = f.t.path("background.pid");
    f.tool(f.first, "leaves-child", "/bin/sleep 30 2>/dev/null &\necho $! > \"$1\"\necho done >&2\nexit 4");
    const int threadsBefore = threadCount();

    const auto start = std::chrono::steady_clock::now();
    const Shell::Output out = Shell::run({"leaves-child", pidFile}, 20);
    const double took = elapsed(start);
    const auto pid = std::atoi(Files::read(pidFile).value_or("0").c_str());
    if (pid > 0) ::kill(pid, SIGKILL);

    EXPECT_EQ(out.status, 4);
    EXPECT_FALSE(out.timedOut);
    EXPECT_EQ(out.stdout, "");  // still held open two seconds after the exit: not trusted
    EXPECT_EQ(out.stderr, "done\n");
    EXPECT_GE(took, 2.0);
    EXPECT_LT(took, 2 + 1.5);
    EXPECT_EQ(zombieChildren(), 0);
    EXPECT_EQ(threadCount(), threadsBefore);
}

TEST(Shell, ManyThreadsAtOnce) {
    FakeTools f;
    f.tool(f.first, "echo-back", "echo \"$1\"; echo \"err $1\" >&2");
    f.tool(f.first, "long", "exec /bin/sleep 3");
    std::vector<std::thread> threads;
    std::vector<std::string> failures(16);
    // Long-running tools start among the short ones: had their pipes leaked into them, the short
    // tools' streams would stay open past the grace and come back empty.
    threads.emplace_back([] { Shell::run({"long"}, 10); });
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([i, &failures] {
            for (int n = 0; n < 8; ++n) {
                const std::string word = std::to_string(i) + "-" + std::to_string(n);
                const Shell::Output out = Shell::run({"echo-back", word}, 10);
                if (out.stdout != word + "\n" || out.stderr != "err " + word + "\n" || !out.ok())
                    failures[i] += word + " ";
            }
        });
        if (i == 8) threads.emplace_back([] { Shell::run({"long"}, 10); });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(failures[i], "") << i;
    EXPECT_EQ(zombieChildren(), 0);
}
