// The administrator batch run for real through a fake pkexec against fixture system folders.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "clean/admin.hpp"
#include "clean/trash.hpp"
#include "clean_fixture.hpp"
#include "platform/privileged.hpp"
#include "platform/tool_support.hpp"
#include "support/mount_namespace.hpp"
#include "support/tree_listing.hpp"
#include "util/files.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

Finding adminDelete(const std::string& id, std::vector<std::string> paths) {
    return Finding(id, Section::system, "", id, "", std::move(paths), 0, Safety::careful,
                   CleanAction::adminDelete);
}

Finding trashFinding(const std::string& id, std::vector<std::string> paths) {
    return Finding(id, Section::applications, "", id, "", std::move(paths), 0, Safety::review,
                   CleanAction::trash);
}

const std::vector<std::string> kThin = {"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999", "4"};

TEST(AdminBatch, EveryLineRunsQuotedAsOneScript) {
    CleanFixture fx;
    fx.pkexec(Dialog::approved);
    // Were any name left unquoted, `$(x)` would run this tool.
    const std::string marker = fx.tree.path("x-ran");
    fx.tree.script("bin/x", "touch '" + marker + "'");

    std::vector<std::string> odd;
    for (const char* name : {"it's", "$(x)", "back\\slash", "\"q\""}) {
        fx.tree.file("Library/Caches/" + std::string(name) + "/data", "d");
        odd.push_back(fx.library + "/Caches/" + name);
    }
    fx.tree.file("Library/Caches/keep/data", "d");
    const std::string daemon = fx.tree.file("Library/LaunchDaemons/com.example.helper.plist");
    odd.push_back(daemon);
    fx.tree.file("Applications/it's $(x).app/Contents/Info.plist");
    const std::string bundle = fx.applications + "/it's $(x).app";

    const std::vector<Finding> admin = {
        adminDelete("caches", odd),
        Finding("snap", Section::system, "", "Snapshots", "", {}, 0, Safety::safe,
                CleanAction(CleanAction::adminCommand, kThin)),
    };
    const auto outcomes = Admin::clean(admin, {trashFinding("app", {bundle})}, false);

    // One dialog, its arguments exactly: the shell, its switch and the whole script as one word.
    const auto calls = fx.pkexecCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][0], "/bin/sh");
    EXPECT_EQ(calls[0][1], "-c");
    EXPECT_TRUE(calls[0][2].ends_with("; true"));

    for (const std::string& p : odd) EXPECT_FALSE(exists(p)) << p;
    EXPECT_TRUE(exists(fx.library + "/Caches/keep/data"));
    EXPECT_FALSE(exists(marker));
    const std::string moved = fx.home + "/.Trash/it's $(x).app";
    EXPECT_TRUE(exists(moved + "/Contents/Info.plist"));
    EXPECT_FALSE(exists(bundle));

    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].id, "app");
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].message, "Moved to the Trash as administrator.");
    const std::optional<Trash::Seen> there = Trash::seenAt(AT_FDCWD, moved);
    ASSERT_TRUE(there);
    EXPECT_EQ(outcomes[0].moved, (std::vector<Moved>{{bundle, moved, Trash::identity(*there)}}));
    EXPECT_EQ(outcomes[1].id, "caches");
    EXPECT_TRUE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].message, "Done.");
    // There is no tmutil here: the command's own status reaches its outcome.
    EXPECT_EQ(outcomes[2].id, "snap");
    EXPECT_FALSE(outcomes[2].ok);
    EXPECT_EQ(outcomes[2].message, "Failed (status 127).");
}

TEST(AdminBatch, APermanentBatchRemovesBundles) {
    CleanFixture fx;
    fx.pkexec(Dialog::approved);
    fx.tree.file("Applications/Foo.app/Contents/x");
    const auto outcomes = Admin::clean({}, {trashFinding("app", {fx.applications + "/Foo.app"})}, true);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].message, "Removed as administrator.");
    EXPECT_TRUE(outcomes[0].moved.empty());
    EXPECT_FALSE(exists(fx.applications + "/Foo.app"));
    EXPECT_FALSE(exists(fx.home + "/.Trash/Foo.app"));
}

TEST(AdminBatch, ADismissedOrDeniedDialogChangesNothing) {
    struct Expect {
        Dialog dialog;
        std::string admin;
        std::string trash;
        std::string nothingLeft;  // a finding whose items were gone before the script
    };
    const std::string denied =
        "Error executing command as another user: Not authorized This incident has been reported.";
    const std::string cancelled = "Cancelled at the password dialog.";
    const Expect cases[] = {
        {Dialog::dismissed, cancelled, cancelled, cancelled},
        {Dialog::denied, denied, "Still there: Foo.app. " + denied, "Done."},
    };
    for (const Expect& c : cases) {
        CleanFixture fx;
        fx.pkexec(c.dialog);
        const std::string cache = fx.tree.file("Library/Caches/com.example/data");
        const std::string bundle = fx.tree.dir("Applications/Foo.app");
        const auto outcomes = Admin::clean({adminDelete("cache", {fx.library + "/Caches/com.example"}),
                                            adminDelete("gone", {fx.library + "/Caches/gone"})},
                                           {trashFinding("app", {bundle})}, false);
        EXPECT_EQ(fx.pkexecCalls().size(), 1u);
        EXPECT_TRUE(exists(cache));
        EXPECT_TRUE(exists(bundle));
        ASSERT_EQ(outcomes.size(), 3u);
        EXPECT_FALSE(outcomes[0].ok);
        EXPECT_EQ(outcomes[0].message, c.trash);
        EXPECT_TRUE(outcomes[0].moved.empty());
        EXPECT_FALSE(outcomes[1].ok);
        EXPECT_EQ(outcomes[1].message, c.admin);
        EXPECT_EQ(outcomes[2].ok, c.nothingLeft == "Done.");
        EXPECT_EQ(outcomes[2].message, c.nothingLeft);
    }
}

// While the dialog is open the user changes the way: root works only on what it opens itself, one
// name at a time from "/", and tells what stopped it.
TEST(AdminBatch, RootNeverFollowsAWaySwappedDuringTheDialog) {
    struct Row {
        std::string name;
        std::string swap;     // run by the fake pkexec before the script; $T is the tree
        bool trash;           // a Trash move of Foo.app, else the removal of Vendor/cache
        std::string message;  // with <cache> for the removed path
    };
    const Row rows[] = {
        {"a vendor folder becomes a link",
         "mv \"$T/Library/Application Support/Vendor\" \"$T/Vendor.real\" && "
         "ln -s \"$T/elsewhere\" \"$T/Library/Application Support/Vendor\"",
         false, "Still there: <cache>. A folder on its way is a link, so it was not touched."},
        {"the Trash name is taken by a folder",
         "mkdir \"$HOME/.Trash/Foo.app\" && echo mine > \"$HOME/.Trash/Foo.app/mine\"", true,
         "Still there: Foo.app. Something else took its name in the Trash meanwhile."},
        {"the Trash becomes a link",
         "mv \"$HOME/.Trash\" \"$T/Trash.real\" && ln -s \"$T/elsewhere\" \"$HOME/.Trash\"", true,
         "Still there: Foo.app. A folder on its way is a link, so it was not touched."},
        {"the Trash is opened to others", "chmod 0777 \"$HOME/.Trash\"", true,
         "Still there: Foo.app. Permission denied."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanFixture fx;
        fx.tree.file("elsewhere/cache/precious", "keep");
        fx.tree.file("Library/Application Support/Vendor/cache/data", "d");
        fx.tree.file("Applications/Foo.app/Contents/Info.plist", "plist");
        ::chmod(fx.tree.dir("home/.Trash").c_str(), 0700);
        fx.pkexec(Dialog::approved, "T='" + fx.tree.root() + "'\n" + row.swap);
        const std::string cache = fx.library + "/Application Support/Vendor/cache";
        const std::string bundle = fx.applications + "/Foo.app";

        const auto outcomes = row.trash ? Admin::clean({}, {trashFinding("app", {bundle})}, false)
                                        : Admin::clean({adminDelete("cache", {cache})}, {}, false);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].ok);
        std::string message = row.message;
        if (const auto at = message.find("<cache>"); at != std::string::npos) message.replace(at, 7, cache);
        EXPECT_EQ(outcomes[0].message, message);
        EXPECT_TRUE(outcomes[0].moved.empty());

        // Nothing outside the finding changed, and the finding itself is where it was.
        EXPECT_EQ(Files::read(fx.tree.path("elsewhere/cache/precious")), "keep");
        EXPECT_EQ(Files::listSorted(fx.tree.path("elsewhere")), std::vector<std::string>{"cache"});
        EXPECT_EQ(Files::read(bundle + "/Contents/Info.plist"), "plist");
        if (row.trash && row.name.find("taken") != std::string::npos) {
            EXPECT_EQ(Files::listSorted(fx.home + "/.Trash/Foo.app"), std::vector<std::string>{"mine"});
        }
        if (!row.trash) {
            EXPECT_EQ(Files::read(fx.tree.path("Vendor.real/cache/data")), "d");
        }
    }
}

// The helper lies where the user may write it: swapped during the dialog, root never runs it; one
// that cannot be read before the dialog gets no dialog at all.
TEST(AdminBatch, RootRunsOnlyTheHelperCheckedBeforeTheDialog) {
    struct Row {
        std::string name;
        std::string swap;  // run by the fake pkexec before the script; $H is the helper
        bool dialog;
        std::string trashMessage, adminMessage;  // <helper>, <bundle> and <cache> filled in
    };
    const std::string notRun =
        ". The administrator helper was not the one checked before the dialog, so root did not run it.";
    const Row rows[] = {
        {"replaced during the dialog", "printf '#!/bin/sh\\ntouch \"$T/ran\"\\n' > \"$H\"", true,
         "Still there: Foo.app" + notRun, "Still there: <cache>" + notRun},
        {"gone before the clean", "", false,
         "Not moved, the administrator helper cannot be read at <helper>: <bundle>",
         "Not removed, the administrator helper cannot be read at <helper>: <cache>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanFixture fx;
        const std::string copy = fx.tree.dir("open") + "/brimvale-helper";
        if (row.dialog) {
            ASSERT_TRUE(std::filesystem::copy_file(builtHelper(), copy));
        }
        const platform::ScopedAdminHelper helper(copy);
        fx.pkexec(Dialog::approved, "T='" + fx.tree.root() + "'\nH='" + copy + "'\n" + row.swap);
        const std::string cache = fx.tree.file("Library/Caches/com.example/data");
        const std::string bundle = fx.tree.dir("Applications/Foo.app");
        const auto outcomes = Admin::clean({adminDelete("cache", {fx.library + "/Caches/com.example"})},
                                           {trashFinding("app", {bundle})}, false);
        EXPECT_EQ(fx.pkexecCalls().size(), row.dialog ? 1u : 0u);
        EXPECT_TRUE(exists(cache));
        EXPECT_TRUE(exists(bundle));
        EXPECT_FALSE(exists(fx.tree.path("ran")));
        const auto filled = [&](std::string text) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"<helper>", copy},
                                             {"<bundle>", bundle},
                                             {"<cache>", fx.library + "/Caches/com.example"}})
                if (const auto at = text.find(key); at != std::string::npos)
                    text.replace(at, key.size(), value);
            return text;
        };
        ASSERT_EQ(outcomes.size(), 2u);
        EXPECT_FALSE(outcomes[0].ok);
        EXPECT_EQ(outcomes[0].message, filled(row.trashMessage));
        EXPECT_FALSE(outcomes[1].ok);
        EXPECT_EQ(outcomes[1].message, filled(row.adminMessage));
    }
}

// Root runs its copy of the helper only from a folder where programs may run: a place mounted
// noexec is passed over for the next one, and with no place left every finding says why. The
// mounts are made in a mount namespace of the test's own; the test skips where mounting is refused.
TEST(AdminBatch, TheHelperCopyRunsOnlyWhereProgramsMayRun) {
    if (auto skip = MountNamespace::expectPassedInside("AdminBatch.NoexecInsideTheNamespace"))
        GTEST_SKIP() << *skip;
}

// Run by the test above inside its mount namespace; skips anywhere else.
TEST(AdminBatch, NoexecInsideTheNamespace) {
    if (!MountNamespace::inside()) GTEST_SKIP() << "runs only inside its mount namespace";
    for (const bool runnablePlace : {true, false}) {
        SCOPED_TRACE(runnablePlace);
        CleanFixture fx;
        const std::string noexec = fx.tree.dir("noexec");
        // Room for the copy: only the mount's noexec may keep it from running.
        if (!MountNamespace::tmpfs(noexec, MS_NOEXEC, "256m")) MountNamespace::refuse();
        ASSERT_NE(::access(fx.tree.script("noexec/probe", "true").c_str(), X_OK), 0);
        const std::string next = runnablePlace ? fx.tree.dir("runnable") : fx.tree.path("missing");
        const platform::ScopedAdminHelper places(builtHelper(), {noexec, next});
        fx.pkexec(Dialog::approved);
        const std::string cache = fx.tree.file("Library/Caches/com.example/data");
        const std::string bundle = fx.tree.dir("Applications/Foo.app");
        ::chmod(fx.tree.dir("home/.Trash").c_str(), 0700);
        const auto outcomes = Admin::clean({adminDelete("cache", {fx.library + "/Caches/com.example"})},
                                           {trashFinding("app", {bundle})}, false);
        ASSERT_EQ(outcomes.size(), 2u);
        if (runnablePlace) {
            EXPECT_EQ(outcomes[0].message, "Moved to the Trash as administrator.");
            EXPECT_EQ(outcomes[1].message, "Done.");
            EXPECT_FALSE(exists(cache));
            EXPECT_TRUE(Files::list(next).empty());  // the copy went with its folder
        } else {
            const std::string why = ". The administrator helper could not run as root: none of " + noexec +
                                    ", " + next + " lets root make a folder and run a program in it.";
            EXPECT_EQ(outcomes[0].message, "Still there: Foo.app" + why);
            EXPECT_EQ(outcomes[1].message, "Still there: " + fx.library + "/Caches/com.example" + why);
            EXPECT_TRUE(exists(cache));
            EXPECT_TRUE(exists(bundle));
        }
        EXPECT_EQ(Files::list(noexec), std::vector<std::string>{"probe"});
        ::umount2(noexec.c_str(), MNT_DETACH);
    }
}

// Root hands what it moved to the user; anything that does not change hands (an immutable file)
// fails the finding with the reason, and the move is still recorded, since the bundle is in the
// Trash and can be put back.
TEST(AdminBatch, AHandOverThatLeavesAnythingBehindFails) {
    CleanFixture fx;
    fx.pkexec(Dialog::approved);
    fx.tree.file("Applications/Foo.app/Contents/Info.plist", "plist");
    const std::string locked = fx.tree.file("Applications/Foo.app/Contents/Resources/locked", "l");
    ::chmod(fx.tree.dir("home/.Trash").c_str(), 0700);
    ImmutableGuard guard;
    if (!guard.set(locked)) GTEST_SKIP() << "no immutable files here";
    const std::string bundle = fx.applications + "/Foo.app";
    const std::string to = fx.home + "/.Trash/Foo.app";
    guard.paths.push_back(to + "/Contents/Resources/locked");
    const auto outcomes = Admin::clean({}, {trashFinding("app", {bundle})}, false);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_EQ(outcomes[0].message, "Moved to the Trash, but not all of it is yours: Foo.app. " + to +
                                       "/Contents/Resources/locked could not be handed to you: Operation not "
                                       "permitted.");
    const std::optional<Trash::Seen> there = Trash::seenAt(AT_FDCWD, to);
    ASSERT_TRUE(there);
    EXPECT_EQ(outcomes[0].moved, (std::vector<Moved>{{bundle, to, Trash::identity(*there)}}));
    EXPECT_EQ(Files::read(to + "/Contents/Info.plist"), "plist");
}

TEST(AdminBatch, RefusedWorkNeverReadsDone) {
    CleanFixture fx;
    fx.pkexec(Dialog::approved);
    fx.tree.file("elsewhere/precious", "keep");
    fx.tree.symlink("Library/Application Support/Example", fx.tree.path("elsewhere"));
    const std::string linked = fx.library + "/Application Support/Example/precious";
    const std::string escaping = fx.library + "/Caches/a/../../gone";  // nothing there
    const std::vector<Finding> admin = {
        adminDelete("paths", {escaping, linked}),
        Finding("cmd", Section::system, "", "Command", "", {}, 0, Safety::safe,
                CleanAction(CleanAction::adminCommand, {"/bin/rm", "-rf", fx.tree.path("elsewhere")})),
        Finding("plain", Section::system, "", "Plain", "", {linked}, 0, Safety::safe, CleanAction::delete_),
    };
    const auto outcomes = Admin::clean(admin, {trashFinding("app", {fx.home + "/Foo.app"})}, false);
    EXPECT_TRUE(fx.pkexecCalls().empty());  // nothing to run, so no dialog
    EXPECT_TRUE(exists(fx.tree.path("elsewhere/precious")));
    ASSERT_EQ(outcomes.size(), 4u);
    const std::vector<std::string> messages = {
        "Refused, not an application of the Applications folder: " + fx.home + "/Foo.app",
        "Refused, outside the administrator folders: " + escaping +
            " · Refused, reached through a symbolic link: " + linked,
        "Refused, not an allowed administrator command.",
        "Refused, not an administrator action.",
    };
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_FALSE(outcomes[i].ok) << i;
        EXPECT_EQ(outcomes[i].message, messages[i]);
    }
}

// Root moves only into a Trash that is this user's alone: a link, a folder of another user or one
// that others may enter gets no move, and no dialog.
TEST(AdminBatch, ATrashThatIsNotThisUsersAloneTakesNoMove) {
    struct Row {
        std::string name;
        std::function<void(CleanFixture&)> make;
        std::string reason;
    };
    const Row rows[] = {
        {"a link", [](CleanFixture& fx) { fx.tree.symlink("home/.Trash", fx.tree.dir("elsewhere")); },
         "the Trash folder is missing or not a plain folder"},
        {"another user's",
         [](CleanFixture& fx) { ::chown(fx.tree.dir("home/.Trash").c_str(), 65534, 65534); },
         "the Trash folder belongs to another user"},
        {"open to others", [](CleanFixture& fx) { ::chmod(fx.tree.dir("home/.Trash").c_str(), 0755); },
         "the Trash folder is open to other users"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.name == "another user's" && ::geteuid() != 0) continue;  // only root gives a folder away
        CleanFixture fx;
        fx.pkexec(Dialog::approved);
        row.make(fx);
        const std::string bundle = fx.tree.dir("Applications/Foo.app");
        const test::Listing before = test::listing(fx.tree.root());
        const auto outcomes = Admin::clean({}, {trashFinding("app", {bundle})}, false);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].ok);
        EXPECT_EQ(outcomes[0].message, "Not moved, " + row.reason + ": " + bundle);
        EXPECT_TRUE(fx.pkexecCalls().empty());
        EXPECT_EQ(test::listing(fx.tree.root()), before);
    }
}

TEST(AdminBatch, MovesAreJudgedByWhatTheHelperDid) {
    CleanFixture fx;
    // A dangling link in the Trash holds its name: the bundle gets the timed name instead.
    fx.tree.symlink("home/.Trash/Foo.app", fx.tree.path("nowhere"));
    ::chmod((fx.home + "/.Trash").c_str(), 0700);
    fx.tree.dir("Applications/Foo.app");
    // Something takes Bar.app's chosen name just before the script runs: the helper never replaces
    // it and says so.
    fx.tree.dir("Applications/Bar.app");
    fx.pkexec(Dialog::approved, "ln -s /nonexistent \"$HOME/.Trash/Bar.app\"");

    const auto outcomes = Admin::clean({},
                                       {trashFinding("foo", {fx.applications + "/Foo.app"}),
                                        trashFinding("bar", {fx.applications + "/Bar.app"})},
                                       false);
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[0].ok) << outcomes[0].message;
    ASSERT_EQ(outcomes[0].moved.size(), 1u);
    const std::string to = outcomes[0].moved[0].to;
    EXPECT_TRUE(to.starts_with(fx.home + "/.Trash/Foo ")) << to;
    EXPECT_TRUE(to.ends_with(".app"));
    EXPECT_TRUE(exists(to));
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].message,
              "Still there: Bar.app. Something else took its name in the Trash meanwhile.");
    EXPECT_TRUE(outcomes[1].moved.empty());
    EXPECT_TRUE(exists(fx.applications + "/Bar.app"));
}

// The bundles land where the plan made before the dialog says, so that a record written before the
// batch names their places; a path the plan left out is not moved.
TEST(AdminBatch, BundlesLandWhereThePlanSays) {
    CleanFixture fx;
    fx.pkexec(Dialog::approved);
    ::chmod(fx.tree.dir("home/.Trash").c_str(), 0700);
    fx.tree.dir("home/.Trash/Foo.app");  // taken: the plan gives the timed name
    const std::string foo = fx.tree.dir("Applications/Foo.app");
    const std::string bar = fx.tree.dir("Applications/Bar.app");
    const std::string baz = fx.tree.dir("Applications/Baz.app");
    const std::vector<Finding> trash{trashFinding("foo", {foo}), trashFinding("bar", {bar, baz})};

    Admin::TrashPlan plan = Admin::trashPlan(trash);
    ASSERT_EQ(plan.size(), 2u);
    ASSERT_EQ(plan[0].size(), 1u);
    EXPECT_TRUE(plan[0][0].to.starts_with(fx.home + "/.Trash/Foo ")) << plan[0][0].to;
    ASSERT_EQ(plan[1].size(), 2u);
    EXPECT_EQ(plan[1][0].to, fx.home + "/.Trash/Bar.app");
    EXPECT_EQ(plan[1][1].to, fx.home + "/.Trash/Baz.app");
    // Each planned move names the bundle by what its move keeps: a record read before the batch
    // answered puts back only that bundle.
    for (const Moved& m : {plan[0][0], plan[1][0], plan[1][1]}) {
        struct stat st {};
        ASSERT_EQ(::lstat(m.from.c_str(), &st), 0);
        ASSERT_TRUE(m.identity) << m.from;
        EXPECT_EQ(m.identity->inode, std::uint64_t(st.st_ino));
        EXPECT_FALSE(m.identity->changed) << "a change time does not survive the move";
    }

    plan[1] = {{bar, fx.home + "/.Trash/Bar planned.app"}};
    const auto outcomes = Admin::clean({}, trash, false, plan);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].ok) << outcomes[0].message;
    ASSERT_EQ(outcomes[0].moved.size(), 1u);
    EXPECT_EQ(outcomes[0].moved[0].to, plan[0][0].to);
    EXPECT_TRUE(exists(plan[0][0].to));
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].message, "Still there: Baz.app. It could not be handed to the helper.");
    ASSERT_EQ(outcomes[1].moved.size(), 1u);
    EXPECT_EQ(outcomes[1].moved[0].to, fx.home + "/.Trash/Bar planned.app");
    EXPECT_TRUE(exists(fx.home + "/.Trash/Bar planned.app"));
    EXPECT_TRUE(exists(baz));
}

TEST(AdminBatch, ATimedOutScriptMayStillBeRunning) {
    CleanFixture fx;
    fx.pkexec(Dialog::unanswered);
    ToolSupport::ScopedTimeScale quick(1.0 / 600);
    fx.tree.file("Library/Caches/com.example/data");
    fx.tree.dir("Applications/Foo.app");
    const auto outcomes = Admin::clean({adminDelete("cache", {fx.library + "/Caches/com.example"})},
                                       {trashFinding("app", {fx.applications + "/Foo.app"})}, false);
    const std::string note = "Timed out after 10 minutes; the administrator script may still be running.";
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].message, "Still there: Foo.app. " + note);
    EXPECT_EQ(outcomes[1].message, note);
    const auto measured = Admin::measureAccounts({fx.tree.dir("Users/ann")});
    EXPECT_EQ(measured.problem, note);
}

TEST(AdminBatch, MeasuresOtherAccountsInOneRun) {
    CleanFixture fx;
    fx.pkexec(Dialog::approved);
    fx.tree.filled("Users/ann/Documents/a", 40'000);
    fx.tree.filled("Users/it's/b", 20'000);
    const std::string ann = fx.users + "/ann", quote = fx.users + "/it's";
    const auto measured = Admin::measureAccounts({ann, quote, ann + "/Documents", fx.users + "/ghost"});
    EXPECT_FALSE(measured.problem.has_value());
    ASSERT_EQ(measured.sizes.size(), 2u) << fx.pkexecCalls()[0][2];
    EXPECT_GE(measured.sizes.at(ann), 40'000);
    EXPECT_GE(measured.sizes.at(quote), 20'000);

    EXPECT_EQ(Admin::measureAccounts({ann + "/Documents", "/etc"}).problem, "No other account to measure.");
    EXPECT_EQ(fx.pkexecCalls().size(), 1u);
    fx.pkexec(Dialog::dismissed);
    const auto cancelled = Admin::measureAccounts({ann});
    EXPECT_EQ(cancelled.problem, "Cancelled at the password dialog.");
    EXPECT_TRUE(cancelled.sizes.empty());
}

}  // namespace
