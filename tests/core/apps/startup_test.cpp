/*
 * Runs the startup scanner over property lists written into a temporary home and system folder,
 * and checks the findings it builds from them. Each test writes its launch agents and daemons
 * first, since the scan reads the folders as they are at the moment of the call. The list of
 * installed applications is passed in by hand, empty where the owner must come from the program's
 * path or is of no interest. Findings are then picked by title or by position, and their group,
 * wording, safety and action are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.hpp"
#include "scanners/startup_scanner.hpp"

using namespace brimvale;

namespace {

// Gives the first finding with this title, or null if there is none. The pointer leads into the
// caller's vector, so that vector must outlive it and must not be changed meanwhile.
const Finding* titled(const std::vector<Finding>& findings, std::string_view title) {
    auto it =
        std::find_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.title == title; });
    return it == findings.end() ? nullptr : &*it;
}

// Fills in just the two fields that the owner lookup is tested with; the others keep their
// defaults.
AppInfo installed(std::string name, std::string id) {
    AppInfo a;
    a.name = std::move(name);
    a.bundleID = std::move(id);
    return a;
}

}  // namespace

TEST(Startup, WorkingUserAgent) {
    test::FakeMac mac;
    // The program lies inside Example.app. No applications are passed to the scan, so the name
    // Example in the detail can only come from this path.
    const std::string program = mac.t.file("Applications/Example.app/Contents/MacOS/sync");
    // The first entry of ProgramArguments is taken as the program; the argument after it does not
    // appear in the detail.
    const std::string path = mac.plist("home/Library/LaunchAgents/com.example.sync.plist",
                                       {{"Label", "com.example.sync"},
                                        {"ProgramArguments", PlistArray{program, "--quiet"}},
                                        {"RunAtLoad", true},
                                        {"KeepAlive", true}});
    const auto findings = StartupScanner::scan(mac.home, {});
    ASSERT_EQ(findings.size(), 1u);
    const Finding& f = findings[0];
    EXPECT_EQ(f.id, "startup:" + path);
    EXPECT_EQ(f.section, Section::startup);
    EXPECT_EQ(f.group, "Starts when you log in");
    EXPECT_EQ(f.title, "com.example.sync");
    EXPECT_EQ(f.detail, "Example, runs at start, restarted if it stops. Runs " + program +
                            ". Removing it takes effect at the next login.");
    EXPECT_EQ(f.paths, std::vector<std::string>{path});
    // The property list has some bytes of its own, but a startup item claims no space.
    EXPECT_EQ(f.bytes, 0);
    EXPECT_EQ(f.safety, Safety::review);
    EXPECT_EQ(f.action, CleanAction(CleanAction::trash));
    EXPECT_FALSE(f.inPlan);
    EXPECT_FALSE(f.lastUsed || f.breakdown || f.app || f.frees);
}

TEST(Startup, BrokenDaemonAndAgents) {
    test::FakeMac mac;
    // Never created, so the three items that name it are all broken. They differ in the folder
    // they lie in, and that decides how they may be removed.
    const std::string gone = mac.t.path("usr/local/bin/syncd");
    mac.plist("Library/LaunchDaemons/com.example.syncd.plist", {{"Label", "daemon"}, {"Program", gone}});
    mac.plist("Library/LaunchAgents/com.example.all.plist", {{"Label", "all users"}, {"Program", gone}});
    // Being disabled does not hide the item or change its group; it only adds a word to the
    // detail.
    mac.plist("home/Library/LaunchAgents/com.example.mine.plist",
              {{"Label", "mine"}, {"Program", gone}, {"Disabled", true}});
    // The link itself exists but its target does not, so the check has to follow it to see that
    // the program is gone.
    mac.t.symlink("home/dangling", mac.t.path("nowhere"));
    mac.plist("home/Library/LaunchAgents/link.plist",
              {{"Label", "link"}, {"Program", mac.home + "/dangling"}});

    const auto findings = StartupScanner::scan(mac.home, {});
    ASSERT_EQ(findings.size(), 4u);
    const Finding* daemon = titled(findings, "daemon");
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->group, "Broken: the program is gone");
    // The title came from the Label, not from the file name com.example.syncd. The password
    // sentence goes with the adminDelete action below.
    EXPECT_EQ(daemon->detail,
              "Points to " + gone + ", which no longer exists. macOS asks for your password to remove it.");
    EXPECT_EQ(daemon->safety, Safety::review);
    EXPECT_EQ(daemon->action, CleanAction(CleanAction::adminDelete));
    EXPECT_FALSE(daemon->inPlan);

    const Finding* all = titled(findings, "all users");
    EXPECT_EQ(all->group, "Broken: the program is gone");
    EXPECT_EQ(all->safety, Safety::review);
    EXPECT_FALSE(all->inPlan);

    const Finding* mine = titled(findings, "mine");
    EXPECT_EQ(mine->group, "Broken: the program is gone");
    EXPECT_EQ(mine->detail, "disabled. Points to " + gone + ", which no longer exists.");
    // The same missing program as for the other two, but the file is in the user's own folder.
    // That makes it safe, moved to the trash without a password, and selected in advance.
    EXPECT_EQ(mine->safety, Safety::safe);
    EXPECT_EQ(mine->action, CleanAction(CleanAction::trash));
    EXPECT_TRUE(mine->inPlan);

    // The full path even inside the home folder, and a link to nothing counts as gone.
    EXPECT_EQ(titled(findings, "link")->detail,
              "Points to " + mac.home + "/dangling, which no longer exists.");
}

TEST(Startup, Details) {
    test::FakeMac mac;
    const std::string tool = mac.t.file("home/bin/tool");
    const std::string outside = mac.t.file("opt/tool");
    // The path begins with the same letters as the home folder. A plain prefix test without the
    // slash would shorten it to ~work/tool.
    const std::string sibling = mac.t.file("homework/tool");  // beside the home folder, not in it
    const std::string bundled = mac.t.file("opt/Thing.app/Contents/MacOS/thing");
    const std::string login = "Removing it takes effect at the next login.";
    // The label does three jobs: it is written as the Label key, it is the title the finding is
    // looked up by, so it must be unique, and in the last rows it is the text matched against
    // installed identifiers.
    struct Case {
        const char* label;
        PlistDict keys;
        std::string detail;
    };
    // A Program that is not text gives way to ProgramArguments, and a list with anything but text
    // in it names no program. Intervals are cut to whole minutes: 150 / 60 gives 2 and 30 / 60
    // gives 0. A relative program such as bin/missing is shown as written and not called broken.
    // For the owner, a bundle in the program's path goes ahead of the installed identifiers, so
    // the bundled row says Thing.
    const Case cases[] = {
        {"program list",
         {{"Program", std::int64_t{1}}, {"ProgramArguments", PlistArray{outside}}},
         "Runs " + outside + ". " + login},
        {"mixed list", {{"ProgramArguments", PlistArray{outside, std::int64_t{1}}}}, login},
        {"empty list", {{"ProgramArguments", PlistArray{}}}, login},
        {"nothing", {}, login},
        {"words only", {{"RunAtLoad", true}}, "runs at start. " + login},
        {"keep alive false", {{"KeepAlive", false}}, "restarted if it stops. " + login},
        {"keep alive dict",
         {{"KeepAlive", PlistDict{{"SuccessfulExit", false}}}},
         "restarted if it stops. " + login},
        {"run at load false", {{"RunAtLoad", false}, {"Disabled", false}}, login},
        {"hourly", {{"StartInterval", std::int64_t{3600}}}, "every 60 min. " + login},
        {"often", {{"StartInterval", std::int64_t{30}}}, "every 0 min. " + login},
        {"interval text", {{"StartInterval", "3600"}}, login},
        {"all words",
         {{"RunAtLoad", true}, {"KeepAlive", true}, {"StartInterval", std::int64_t{150}}, {"Disabled", true}},
         "runs at start, restarted if it stops, every 2 min, disabled. " + login},
        {"in home", {{"Program", tool}}, "Runs ~/bin/tool. " + login},
        {"beside home", {{"Program", sibling}}, "Runs " + sibling + ". " + login},
        {"relative", {{"Program", "bin/missing"}}, "Runs bin/missing. " + login},
        {"com.example.app.agent", {}, "Ap. " + login},
        {"COM.EXAMPLE.APP.upper", {}, "Ap. " + login},
        {"com.example.app.bundled", {{"Program", bundled}}, "Thing. Runs " + bundled + ". " + login},
        {"homebrew.mxcl.postgresql", {}, "Homebrew service. " + login},
        {"homebrew.mxcl.owned", {}, "Brew Owner. " + login},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The table is constant, so the label is added to a copy.
        PlistDict keys = cases[i].keys;
        keys["Label"] = cases[i].label;
        mac.plist("home/Library/LaunchAgents/item" + std::to_string(i) + ".plist", keys);
    }
    // An identifier matches when the label begins with it, in any case and not just at a dot:
    // com.example.ap begins com.example.app.agent. Ap stands before App here and is the owner
    // expected for both labels. The identifier homebrew.mxcl.o likewise claims homebrew.mxcl.owned
    // ahead of the general Homebrew wording.
    const std::vector<AppInfo> apps = {installed("Nameless", ""), installed("Ap", "Com.Example.Ap"),
                                       installed("App", "com.example.app"),
                                       installed("Brew Owner", "homebrew.mxcl.o")};
    const auto findings = StartupScanner::scan(mac.home, apps);
    // Each row must yield a finding, even the one whose property list holds nothing but a label.
    ASSERT_EQ(findings.size(), std::size(cases));
    for (const auto& c : cases) {
        const Finding* f = titled(findings, c.label);
        ASSERT_TRUE(f) << c.label;
        EXPECT_EQ(f->detail, c.detail) << c.label;
        EXPECT_EQ(f->group, "Starts when you log in") << c.label;
    }
}

TEST(Startup, FoldersFilesAndOrder) {
    test::FakeMac mac;
    const std::string program = mac.t.file("opt/daemon");
    mac.plist("Library/LaunchDaemons/a.plist", {{"Label", "A"}, {"Program", program}});
    // Two items with one title in different folders, to show how a tie is ordered.
    mac.plist("Library/LaunchAgents/same1.plist", {{"Label", "Same"}});
    mac.plist("home/Library/LaunchAgents/b.plist", {{"Label", "B"}});
    mac.plist("home/Library/LaunchAgents/same2.plist", {{"Label", "Same"}});
    // A Label that is not text is ignored, and the title falls back to the file name without its
    // extension.
    mac.plist("home/Library/LaunchAgents/com.example.unlabelled.plist", {{"Label", std::int64_t{5}}});
    // The extension is compared exactly, so .PLIST is passed over.
    mac.plist("home/Library/LaunchAgents/agent.PLIST", {{"Label", "upper case extension"}});
    // A well-formed property list whose root is an array. Like the garbage below, it is skipped
    // without ending the scan.
    mac.t.file("home/Library/LaunchAgents/list.plist",
               Plist::toXml(PlistValue{PlistArray{"not a dictionary"}}));
    mac.t.file("home/Library/LaunchAgents/garbage.plist", "not a property list");

    const auto findings = StartupScanner::scan(mac.home, {});
    std::vector<std::string> titles;
    for (const auto& f : findings) titles.push_back(f.title);
    // Titles are ordered by character code, which puts capitals before small letters: Same comes
    // before com.example.unlabelled.
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "B", "Same", "Same", "com.example.unlabelled"}));
    EXPECT_EQ(findings[0].group, "Runs in the background as the system");
    EXPECT_EQ(findings[0].detail,
              "Runs " + program +
                  ". Prefer its application's uninstaller. Removing it here stops it and asks "
                  "for your password.");
    // A working daemon is rated careful, whereas the broken one in the test above is rated review.
    EXPECT_EQ(findings[0].safety, Safety::careful);
    EXPECT_EQ(findings[0].action, CleanAction(CleanAction::adminDelete));
    // The home folder's item comes first although it was written second, so the order follows the
    // folders and the sort must be stable.
    EXPECT_EQ(findings[2].group, "Starts when you log in");  // equal titles keep the folder order
    EXPECT_EQ(findings[3].group, "Starts for every user at login");
}
