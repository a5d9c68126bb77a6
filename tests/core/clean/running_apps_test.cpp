// Running applications: real processes started from bundles in a temporary folder, which the
// tests end and reap themselves; and the rules that pick the one holding a finding.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "clean/running_apps.hpp"
#include "platform/plist.hpp"
#include "platform/system_locations.hpp"
#include "support/temp_tree.hpp"

// Runs copies of small system programs from bundles built in a temporary tree, and checks how
// RunningApps lists them, matches them to findings and asks them to quit. A bundle has to be built
// before its program is spawned, and the process then belongs to a Child, which kills and reaps
// whatever the test has not already waited for. The process list covers the whole system, so these
// tests look for their own entries instead of comparing complete lists. The RunningRules tests
// start nothing and work on literal paths and a hand-written list of applications.
extern char** environ;

using namespace brimvale;
using brimvale::test::TempTree;
using ::testing::Contains;
using ::testing::Not;

namespace {

// A started program, killed and reaped when the object goes.
class Child {
  public:
    // The argument array points into the caller's strings without copying them, which is enough
    // because posix_spawn is done with them before the constructor returns.
    Child(const std::string& program, const std::vector<std::string>& arguments, int input = -1) {
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate on descriptor 0 does not inherit close-on-exec, so a pipe end opened with
        // O_CLOEXEC still reaches the program as its standard input.
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
        // A failed start leaves -1, which the destructor must never pass on: kill(-1, SIGKILL)
        // would signal every process this user may signal.
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // Once reaped, the number may be given to an unrelated process, so it is not signalled
        // again.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool alive() {
        if (reaped_) return false;
        int status = 0;
        // With WNOHANG, 0 means still running. Any other answer has reaped the child or found
        // none, so the flag is set and the exit status is lost; endSignal() is of use only while
        // this has not yet returned false.
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        reaped_ = true;
        return false;
    }
    // Waits for the end; the signal that ended it, or 0.
    int endSignal() {
        // Stays 0 if the wait fails, which reads as a normal exit and gives 0. The wait itself has
        // no time limit.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

class Running : public ::testing::Test {
  protected:
    TempTree tree;
    // The test process's own number keeps two simultaneous runs apart; otherwise quitting by
    // identifier in one could end the other's programs.
    std::string id = "dev.brimvale.test." + std::to_string(::getpid());

    // A bundle whose program is a copy of `program`, with an Info.plist when given a name or id.
    std::string bundle(const std::string& relative, const std::string& program,
                       std::optional<std::string> bundleID,
                       std::optional<std::string> displayName = std::nullopt) {
        const std::string path = tree.dir(relative);
        // "Applications/Foo.app" gives "Foo"; program() derives the executable's path by the same
        // rule, so the two must change together.
        const std::string name = std::filesystem::path(relative).stem();
        tree.dir(relative + "/Contents/MacOS");
        // Throws if the target exists, so a test can build each bundle path only once.
        std::filesystem::copy_file(program, path + "/Contents/MacOS/" + name);
        // With neither value the dictionary stays empty and the file is still written, as for
        // Bar.app in the first test.
        PlistDict info;
        if (bundleID) info["CFBundleIdentifier"] = *bundleID;
        if (displayName) info["CFBundleName"] = *displayName;
        tree.file(relative + "/Contents/Info.plist", Plist::toXml(PlistValue(info)));
        return path;
    }
    static std::string program(const std::string& bundle) {
        return bundle + "/Contents/MacOS/" + std::filesystem::path(bundle).stem().string();
    }
};

TEST_F(Running, CurrentListsBundledProgramsOnly) {
    const std::string foo = bundle("Applications/Foo.app", "/bin/sleep", id + ".foo", "Foo Deluxe");
    const std::string bar = bundle("Other/Bar.app", "/bin/sleep", std::nullopt);
    // Nested inside Bar.app, so its program has two enclosing bundles and must be listed under the
    // inner one.
    const std::string helper = bundle("Other/Bar.app/Contents/Helpers/Help.app", "/bin/sleep", id + ".help");
    const std::string loose = tree.dir("bin") + "/sleeper";
    std::filesystem::copy_file("/bin/sleep", loose);
    Child a(program(foo), {"30"}), b(program(bar), {"30"}), c(program(helper), {"30"}), d(loose, {"30"});
    // Only the loose program needs this check: had it failed to start, its absence from the list
    // would prove nothing. A missing bundled program fails its own expectation below.
    ASSERT_GT(d.pid(), 0);
    // A program removed while it runs is still listed under its old path.
    std::filesystem::remove(program(bar));

    const std::vector<RunningApps::App> apps = RunningApps::current();
    EXPECT_THAT(apps, Contains(RunningApps::App{"Foo Deluxe", foo, id + ".foo"}));
    // Without a CFBundleName the name comes from the folder, "Bar.app" giving "Bar".
    EXPECT_THAT(apps, Contains(RunningApps::App{"Bar", bar, std::nullopt}));
    EXPECT_THAT(apps, Contains(RunningApps::App{"Help", helper, id + ".help"}));
    for (const RunningApps::App& app : apps) EXPECT_FALSE(app.path.starts_with(tree.path("bin"))) << app.path;
}

TEST(RunningRules, WhichRunningApplicationBlocksAFinding) {
    const std::string home = "/Users/me";
    const std::vector<RunningApps::App> running = {{"Foo", "/Applications/Foo.app", "com.example.foo"},
                                                   {"Bar", "/Applications/Bar.app", "com.example.bar"},
                                                   {"Copy", "/Users/me/Apps/Baz.app", "com.example.baz"}};
    // Stands in for reading a bundle from disk. It knows only Baz, which runs from another path as
    // "Copy", so the other owners can match by path alone.
    const RunningApps::Identifier identifier = [](const std::string& path) -> std::optional<std::string> {
        if (path == "/Applications/Baz.app") return "com.example.baz";
        return std::nullopt;
    };
    auto finding = [](std::string id, std::vector<std::string> paths, CleanAction action,
                      std::optional<std::string> app = std::nullopt) {
        return Finding(std::move(id), Section::caches, "", "Cache", "", std::move(paths), 1, Safety::safe,
                       std::move(action), std::nullopt, false, std::nullopt, std::move(app));
    };
    struct Case {
        const char* what;
        Finding finding;
        std::optional<std::string> blockedBy;
    };
    // Where a case names Foo as owner yet expects no block, Foo is in the running list, so the
    // action or the paths must be what lets the finding through.
    const std::vector<Case> cases = {
        {"by the bundle path in the id",
         finding("app:/Applications/Foo.app", {"/Applications/Foo.app"}, CleanAction::trash), "Foo"},
        {"by the app field, standardised",
         finding("known:x", {home + "/Library/Caches/bar"}, CleanAction::deleteContents,
                 "/Applications//Bar.app/"),
         "Bar"},
        {"by the identifier of the owner's bundle",
         finding("known:y", {home + "/Library/Caches/baz"}, CleanAction::delete_, "/Applications/Baz.app"),
         "Copy"},
        {"an owner nobody runs",
         finding("known:z", {home + "/Library/z"}, CleanAction::trash, "/Applications/Qux.app"),
         std::nullopt},
        {"a command finding is never blocked",
         finding("known:c", {home + "/Library/Caches/foo"},
                 CleanAction(CleanAction::command, {"/usr/bin/true"}), "/Applications/Foo.app"),
         std::nullopt},
        {"an evict finding neither",
         finding("cloud:x", {home + "/Library/Caches/foo"}, CleanAction::evict, "/Applications/Foo.app"),
         std::nullopt},
        {"files in personal folders only",
         finding("known:d", {home + "/Documents/foo", home + "/Pictures/foo"}, CleanAction::trash,
                 "/Applications/Foo.app"),
         std::nullopt},
        {"files on other disks only",
         finding("known:v", {"/Volumes/Disk/foo"}, CleanAction::trash, "/Applications/Foo.app"),
         std::nullopt},
        {"one path outside them is enough",
         finding("known:m", {home + "/Documents/foo", home + "/Library/foo"}, CleanAction::adminDelete,
                 "/Applications/Foo.app"),
         "Foo"},
        {"no owner at all", finding("known:n", {home + "/Library/n"}, CleanAction::trash), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<RunningApps::App> app =
            RunningApps::blocking(c.finding, running, home, identifier);
        EXPECT_EQ(app ? std::optional(app->name) : std::nullopt, c.blockedBy) << c.what;
    }
    const CleanOutcome outcome = RunningApps::skipped(cases[0].finding, running[0]);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.id, "app:/Applications/Foo.app");
    EXPECT_EQ(outcome.message, "Not removed: Foo is open. Quit it, then clean again.");
}

TEST_F(Running, BlockingFindsACopyRunningElsewhereByItsIdentifier) {
    const std::string installed = bundle("Applications/Foo.app", "/bin/sleep", id + ".foo");
    const std::string copy = bundle("Downloads/Foo.app", "/bin/sleep", id + ".foo");
    Child running(program(copy), {"30"});
    const Finding f("app:" + installed, Section::applications, "", "Foo", "", {installed}, 1, Safety::review,
                    CleanAction::trash);
    // Nothing runs from the installed path, so the match has to come from the identifier the two
    // bundles share. No lookup is passed, so the default one must read it from the installed
    // bundle's Info.plist.
    const std::optional<RunningApps::App> app =
        RunningApps::blocking(f, RunningApps::current(), tree.path("home"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->path, copy);
}

TEST_F(Running, QuitEndsTheApplicationByPathOrIdentifier) {
    const std::string foo = bundle("Applications/Foo.app", "/bin/sleep", id + ".foo");
    const std::string copy = bundle("Downloads/Foo.app", "/bin/sleep", id + ".foo");
    Child first(program(foo), {"30"}), second(program(copy), {"30"});

    // Nothing runs from this path: true at once, and nothing is signalled.
    EXPECT_TRUE(RunningApps::quit(tree.path("Nowhere/Foo.app"), std::nullopt, 15));
    EXPECT_TRUE(first.alive());
    EXPECT_TRUE(second.alive());

    // The trailing slash must not prevent the match. The second program shares the identifier, but
    // none is given here, so it has to survive.
    EXPECT_TRUE(RunningApps::quit(foo + "/", std::nullopt, 10));
    // The child stays unreaped until this call, so quit() must already have counted an ended but
    // unreaped process as gone. SIGTERM shows it was asked to end, not killed outright.
    EXPECT_EQ(first.endSignal(), SIGTERM);
    EXPECT_TRUE(second.alive());
    EXPECT_TRUE(RunningApps::quit(tree.path("Nowhere/Foo.app"), id + ".foo", 10));
    EXPECT_EQ(second.endSignal(), SIGTERM);
}

TEST_F(Running, AnApplicationThatIgnoresTheRequestTimesOut) {
    const std::string stubborn = bundle("Applications/Stubborn.app", "/bin/sh", id + ".stubborn");
    int ready[2], input[2];
    // Close-on-exec keeps the test's own pipe ends out of the shell. If it held the write end of
    // its own input, closing that end here would never bring its read to an end.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    // The shell ignores SIGTERM first, then reports, then blocks reading its input, which stays
    // open and empty until the test closes it.
    const std::string script = "trap '' TERM; echo ready >&" + std::to_string(ready[1]) + "; read line";
    // The shell keeps the ready pipe's write end only through its own redirection, so it is passed
    // as a plain inherited descriptor.
    ::fcntl(ready[1], F_SETFD, 0);
    Child shell(program(stubborn), {"-c", script}, input[0]);
    ::close(ready[1]);
    char buffer[8] = {};
    // Waits until the trap is in place; a SIGTERM sent earlier could simply kill the shell. Since
    // the test's copy of the write end is closed, a shell that dies early gives 0 here instead of
    // a hang.
    ASSERT_GT(::read(ready[0], buffer, sizeof buffer), 0);
    ::close(ready[0]);

    double now = 0;
    std::vector<double> pauses;
    // Time moves only when quit() pauses, so the 15 seconds pass without real waiting.
    const RunningApps::Clock clock{[&] { return now; },
                                   [&](double s) {
                                       pauses.push_back(s);
                                       now += s;
                                   }};
    EXPECT_FALSE(RunningApps::quit(stubborn, std::nullopt, 15, clock));
    // 15 / 0.25 = 60 pauses. A quarter is exact in binary, so the sum reaches 15 without a
    // rounding error that could add a pause.
    EXPECT_EQ(pauses.size(), 60u);
    EXPECT_THAT(pauses, ::testing::Each(0.25));
    EXPECT_TRUE(shell.alive());

    // With no time to wait, one look decides.
    pauses.clear();
    // The clock still reads 15 from the first call, so the limit has to be counted from the moment
    // of the call.
    EXPECT_FALSE(RunningApps::quit(stubborn, std::nullopt, 0, clock));
    EXPECT_TRUE(pauses.empty());
    ::close(input[1]);
    ::close(input[0]);
}

TEST(RunningRules, TheEnclosingBundle) {
    // The test creates none of these bundles, so the answer must come from the text of the path.
    EXPECT_EQ(RunningApps::bundleOf("/Applications/Foo.app/Contents/MacOS/Foo"), "/Applications/Foo.app");
    // The innermost bundle wins, as for a helper application inside another.
    EXPECT_EQ(RunningApps::bundleOf("/A.app/Contents/Frameworks/B.app/Contents/MacOS/B"),
              "/A.app/Contents/Frameworks/B.app");
    EXPECT_EQ(RunningApps::bundleOf("/usr/bin/sleep"), std::nullopt);
    EXPECT_EQ(RunningApps::bundleOf("/opt/tool.app"), std::nullopt);  // the program itself is no folder
    // A folder called just ".app" has no name before the extension and does not count as a bundle.
    EXPECT_EQ(RunningApps::bundleOf("/x/.app/bin"), std::nullopt);
}

}  // namespace
