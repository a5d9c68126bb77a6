// The administrator batch's rule functions, as tables, and the lines of its script.

#include <gtest/gtest.h>

#include <set>

#include "clean/admin.hpp"
#include "clean_fixture.hpp"
#include "platform/privileged.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

// Checks the rules that decide which paths, commands and moves an administrator batch may hold,
// and the shell lines built from what passes. The table tests make no fixture and use the real
// /Library and /Applications paths; the others make a CleanFixture first, whose own library and
// applications folders then count as the system locations. Lines and scripts are only compared as
// text, so nothing here runs with administrator rights.
struct Case {
    std::string path;
    bool allowed;
};

// The NUL is added as a counted string because a literal such as "a\0b" would end at the NUL when
// converted. The row would then test "/Library/Caches/a", an allowed path.
std::string withNul(std::string before, std::string after) {
    return before + std::string(1, '\0') + after;
}

// A path needs a name below one of the folders, and the folder must match up to a slash, so
// "/Library/CachesX/y" fails. A leading dot is refused only in the name right below the folder:
// "/Library/Caches/.hidden" fails, "/Library/Caches/com.example/.hidden" passes. An apostrophe is
// allowed because the script lines quote it.
TEST(AdminRules, AllowsOnlyItemsStrictlyInsideTheAdministratorFolders) {
    const Case cases[] = {
        {"/Library/Caches/com.example", true},
        {"/Library/Java/JavaVirtualMachines/jdk-21.jdk", true},
        {"/Library/LaunchAgents/com.example.agent.plist", true},
        {"/Library/LaunchDaemons/com.example.helper.plist", true},
        {"/Library/PrivilegedHelperTools/com.example.helper", true},
        {"/Library/Application Support/Example", true},
        {"/Library/Logs/Example", true},
        {"/Library/Preferences/com.example.plist", true},
        {"/Library/Audio/Apple Loops/Example Pack", true},
        {"/Library/Caches/it's", true},
        {"/Library/Caches/com.example/.hidden", true},
        {"/Library/Caches/.hidden", false},
        {"/Library/Caches/", false},
        {"/Library/Caches", false},
        {"/Library/Caches/com.example/", false},
        {"/Library/Caches/a/../../x", false},
        {"/Library/Caches/a/..", false},
        {"/Library/Caches//x", false},
        {"/Library/Caches/./x", false},
        {"/Library/Caches/a\nb", false},
        {withNul("/Library/Caches/a", "b"), false},
        {"/Library/CachesX/y", false},
        {"/Library/Fonts/x", false},
        {"/Library/Audio/Plug-Ins/x", false},
        {"/System/Library/Caches/x", false},
        {"Library/Caches/x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Admin::allows(c.path), c.allowed) << c.path;
}

// While the fixture is alive, its folders replace the real ones and are not added to them, so the
// usual /Library and /Applications paths are refused.
TEST(AdminRules, AllowsFollowsTheSystemLocations) {
    CleanFixture fx;
    EXPECT_TRUE(Admin::allows(fx.library + "/Caches/com.example"));
    EXPECT_FALSE(Admin::allows("/Library/Caches/com.example"));
    EXPECT_TRUE(Admin::allowsTrash(fx.applications + "/Foo.app"));
    EXPECT_FALSE(Admin::allowsTrash("/Applications/Foo.app"));
}

// The bundle must be one name right below the folder, ending in ".app" with something before it:
// "A.app" passes, ".app" alone does not. A trailing slash is refused even after a valid name.
TEST(AdminRules, AllowsTrashOnlyForBundlesDirectlyInApplications) {
    const Case cases[] = {
        {"/Applications/Foo.app", true},
        {"/Applications/A.app", true},
        {"/Applications/it's \"q\".app", true},
        {"/Applications/.app", false},
        {"/Applications/.Foo.app", false},
        {"/Applications/Utilities/Foo.app", false},
        {"/Applications/Foo.app/", false},
        {"/Applications/Foo.app/Contents", false},
        {"/Applications/Foo", false},
        {"/Applications/../Foo.app", false},
        {"/Applications//Foo.app", false},
        {"/Applications/Foo\n.app", false},
        {withNul("/Applications/Foo", ".app"), false},
        {"/Users/me/Applications/Foo.app", false},
        {"/Applications", false},
    };
    for (const Case& c : cases) EXPECT_EQ(Admin::allowsTrash(c.path), c.allowed) << c.path;
}

TEST(AdminRules, AllowsOnlyTheListedCommandExactly) {
    const std::vector<std::string> thin = {"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999", "4"};
    EXPECT_TRUE(Admin::allowsCommand(thin));
    // Each row is one change away from the allowed command or a different command altogether: a
    // word missing, a word added, the tool without its full path, a line feed after the last word.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999"},
        {"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999", "4", "; rm -rf /"},
        {"tmutil", "thinlocalsnapshots", "/", "999999999999", "4"},
        {"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999", "4\n"},
        {"/usr/bin/tmutil", "deletelocalsnapshots", "/"},
        {"/bin/rm", "-rf", "/"},
    };
    for (const auto& arguments : refused) EXPECT_FALSE(Admin::allowsCommand(arguments)) << arguments.size();
}

TEST(AdminRules, TrashDestinationAddsTheTimeThenACounter) {
    // One moment is used for the expected names and for every call, so the test cannot fail when
    // the clock passes a second midway.
    const Date now = Date::now();
    const std::string time = Dates::local(now, "%H.%M.%S");
    const std::string trash = "/home/me/.Trash/";
    std::set<std::string> taken;
    // The set is captured by reference, so each name inserted below is seen as taken by the next
    // call. At 14:30:05 the names run "Foo.app", "Foo 14.30.05.app", "Foo 14.30.05 2.app": the
    // counter starts at 2.
    const auto destination = [&](const std::string& path) {
        return Admin::trashDestination(path, "/home/me", now,
                                       [&](const std::string& c) { return taken.contains(c); });
    };
    EXPECT_EQ(destination("/Applications/Foo.app"), trash + "Foo.app");
    taken.insert(trash + "Foo.app");
    EXPECT_EQ(destination("/Applications/Foo.app"), trash + "Foo " + time + ".app");
    taken.insert(trash + "Foo " + time + ".app");
    EXPECT_EQ(destination("/Applications/Foo.app"), trash + "Foo " + time + " 2.app");
    taken.insert(trash + "Foo " + time + " 2.app");
    EXPECT_EQ(destination("/Applications/Foo.app"), trash + "Foo " + time + " 3.app");
    // Without an extension the time goes at the very end of the name.
    taken.insert(trash + "Notes");
    EXPECT_EQ(destination("/x/Notes"), trash + "Notes " + time);
}

// A helper call as the batch makes it, with a fixed batch word.
Admin::HelperCall rulesHelperCall() {
    // The apostrophe in the helper's path must not show up in any expected line, since lines reach
    // the helper through a shell variable. The fixed "b0" starts each helper line's label, which
    // lets the tests compare whole lines.
    return Admin::HelperCall{"/opt/it's/brimvale-helper", std::string(64, 'a'), std::nullopt, "b0", {}};
}
const std::string kRulesHelperWord = "\"$BRIMVALE_HELPER\" ";

TEST(AdminRules, TrashLinesMoveOnlyIntoTheTrashFolderItself) {
    CleanFixture fx;
    const std::string app = fx.applications + "/it's.app";
    const std::string trash = fx.home + "/.Trash/";
    const std::string owner = std::to_string(::getuid()) + " " + std::to_string(::getgid());
    // Inside single quotes the shell has no escape, so an apostrophe closes the quotes, follows as
    // \' and opens them again.
    const std::string q = "'" + fx.applications + "/it'\\''s.app'";
    const std::string to = "'" + trash + "it'\\''s.app'";
    const Admin::HelperCall helper = rulesHelperCall();
    // The label joins the batch word, the given tag and the move's index: "b0-t2-0". The user and
    // group ids end a trash line; a remove line has neither them nor a destination.
    EXPECT_EQ(Admin::trashLines({{app, trash + "it's.app"}}, false, helper, "t2"),
              std::vector<std::string>{kRulesHelperWord + "b0-t2-0 trash " + q + " " + to + " " + owner});
    // When removing for good the destination is not checked, so "ignored" does no harm. Without a
    // tag the label uses "t".
    EXPECT_EQ(Admin::trashLines({{app, "ignored"}}, true, helper),
              std::vector<std::string>{kRulesHelperWord + "b0-t-0 remove " + q});
    // The first six rows fail by their destination, which must be a single plain name right in the
    // Trash. The last two have a good destination and fail by their source.
    const std::vector<Moved> refused = {
        {app, trash + "sub/it's.app"},
        {app, trash + "../it's.app"},
        {app, trash},
        {app, fx.home + "/Desktop/it's.app"},
        {app, trash + "a\nb.app"},
        {app, trash + "./x.app"},
        {fx.home + "/x.app", trash + "x.app"},
        {fx.applications + "/Sub/x.app", trash + "x.app"},
    };
    for (const Moved& m : refused)
        EXPECT_TRUE(Admin::trashLines({m}, false, helper).empty()) << m.from << " -> " << m.to;
    // Without a helper root may run, nothing is handed to root.
    const Admin::HelperCall none{"", "", "the administrator helper cannot be read at x", "b0", {}};
    // This is the move accepted above, so only the helper differs.
    EXPECT_TRUE(Admin::trashLines({{app, trash + "it's.app"}}, false, none).empty());
}

TEST(AdminRules, ScriptLinesComeFromTheTemplates) {
    CleanFixture fx;
    const std::string daemon = fx.tree.file("Library/LaunchDaemons/com.example.d.plist");
    const std::string agent = fx.tree.file("Library/LaunchAgents/com.example.a.plist");
    fx.tree.file("Library/Caches/it's/x");
    const std::string folder = fx.library + "/Caches/it's";
    // This path is allowed but does not exist: it must appear neither among the lines nor among
    // the refused.
    const std::string missing = fx.library + "/Caches/already-gone";
    // A user-writable folder on the way that points elsewhere: the removal would run as root there.
    fx.tree.file("elsewhere/precious", "keep");
    fx.tree.symlink("Library/Application Support/Example", fx.tree.path("elsewhere"));
    const std::string linked = fx.library + "/Application Support/Example/precious";
    const std::string outside = fx.library + "/Fonts/x";

    const std::vector<std::string> thin = {"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999", "4"};
    // The order matters, as a finding's index goes into its lines: "a0" for the first,
    // "brimvale-command 1" for the second, "a4" for the fifth.
    const std::vector<Finding> admin = {
        Finding("sys:1", Section::system, "", "Daemon", "", {daemon, agent, missing, outside}, 0,
                Safety::careful, CleanAction::adminDelete),
        Finding("sys:2", Section::system, "", "Snapshots", "", {}, 0, Safety::careful,
                CleanAction(CleanAction::adminCommand, thin)),
        Finding("sys:3", Section::system, "", "Other", "", {}, 0, Safety::careful,
                CleanAction(CleanAction::adminCommand, {"/bin/rm", "-rf", "/"})),
        Finding("sys:4", Section::system, "", "Plain", "", {folder, linked}, 0, Safety::careful,
                CleanAction::delete_),
        Finding("sys:5", Section::system, "", "Cache", "", {folder, linked}, 0, Safety::careful,
                CleanAction::adminDelete),
    };
    const Admin::Script s = Admin::script(admin, rulesHelperCall());
    const std::string uid = std::to_string(::getuid());
    // Each bootout is given the plist's path, so it comes before the line that removes that file.
    // Daemons are booted out of the system domain, agents out of the user's own. The command's
    // line echoes its index and exit status.
    EXPECT_EQ(
        s.lines,
        (std::vector<std::string>{
            "/bin/launchctl bootout system '" + daemon + "' 2>/dev/null",
            kRulesHelperWord + "b0-a0-0 remove '" + daemon + "'",
            "/bin/launchctl bootout gui/" + uid + " '" + agent + "' 2>/dev/null",
            kRulesHelperWord + "b0-a0-1 remove '" + agent + "'",
            "'/usr/bin/tmutil' 'thinlocalsnapshots' '/' '999999999999' '4'; echo \"brimvale-command 1 $?\"",
            kRulesHelperWord + "b0-a4-0 remove '" + fx.library + "/Caches/it'\\''s'",
        }));
    // The refused follow the findings' order: a path by itself, a command as its words joined by
    // spaces, and a finding whose action is not an administrator one by its title, without its
    // paths.
    EXPECT_EQ(s.refused, (std::vector<std::string>{outside, "/bin/rm -rf /", "Plain", linked}));
    // Without a helper the bootout lines go too, so nothing is stopped that would not be removed.
    // The snapshot command does not use the helper and keeps its index 1.
    const Admin::Script none = Admin::script(admin, Admin::HelperCall{"", "", "no helper", "b0", {}});
    EXPECT_EQ(none.lines,
              std::vector<std::string>{"'/usr/bin/tmutil' 'thinlocalsnapshots' '/' '999999999999' '4'; echo "
                                       "\"brimvale-command 1 $?\""});
    // The closing "true" makes the whole body end with status 0, whatever the last line returned.
    EXPECT_EQ(Admin::body({"a", "b"}), "a; b; true");
}

TEST(AdminRules, PromptNamesWhatTheDialogIsFor) {
    // System items are said to be removed even when the last argument is false; that argument
    // changes the wording only for applications alone. With both kinds the counts are added: 2 and
    // 1 give "3 items".
    EXPECT_EQ(Admin::prompt(1, 0, false), "Brimvale wants to remove 1 item that belongs to the system.");
    EXPECT_EQ(Admin::prompt(2, 1, true), "Brimvale wants to remove 3 items that belong to the system.");
    EXPECT_EQ(Admin::prompt(0, 3, false),
              "Brimvale wants to move to the Trash 3 applications installed for all users.");
    EXPECT_EQ(Admin::prompt(0, 1, true), "Brimvale wants to remove an application installed for all users.");
}

TEST(AdminRules, AnImmutableBundleNeverNeedsTheAdministratorMove) {
    CleanFixture fx;
    fx.tree.dir("Applications/Foo.app/Contents");
    const std::string bundle = fx.applications + "/Foo.app";
    EXPECT_FALSE(Admin::needsTrashAsAdmin(bundle));  // this process may move it itself
    EXPECT_FALSE(Admin::needsTrashAsAdmin(fx.applications + "/Missing.app"));
    // This bundle exists but is not directly in the applications folder, so the administrator move
    // does not apply to it.
    EXPECT_FALSE(Admin::needsTrashAsAdmin(fx.tree.dir("Applications/Sub/Bar.app")));

    ImmutableGuard guard;
    if (!guard.set(bundle)) GTEST_SKIP() << "no immutable attribute here";
    // An immutable attribute stops root's rename as well, so asking for rights would gain nothing.
    EXPECT_FALSE(Admin::needsTrashAsAdmin(bundle));
    // The Applications folder itself locked: not even root may write it, so a plain bundle needs rights.
    fx.tree.dir("Applications/Bar.app");
    // The folder is locked only after Bar.app is made, because a locked folder takes no new
    // entries.
    ASSERT_TRUE(guard.set(fx.applications));
    EXPECT_TRUE(Admin::needsTrashAsAdmin(fx.applications + "/Bar.app"));
}

}  // namespace
