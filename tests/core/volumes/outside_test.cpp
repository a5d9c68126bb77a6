// Other accounts, the shared folder, the breakdown of what lies outside the home folder, and the
// command that measures an account as administrator.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/system_locations.hpp"
#include "scanners/outside_scanner.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Shared, Guest, names with a leading dot, plain files, links that lead nowhere and the home
// folder itself do not count as other accounts. A link to a folder does, and it keeps its own
// path, so carl is listed under the users folder.
TEST(OtherAccounts, AccountsOfTheUsersFolder) {
    TempTree t;
    const std::string users = t.dir("Users");
    const std::string home = t.dir("Users/me");
    for (const char* name : {"Shared", "Guest", ".hidden", "anna", "bob", "zoe"})
        t.dir(std::string("Users/") + name);
    t.file("Users/notes.txt", "x");
    t.dir("elsewhere/carl");
    t.symlink("Users/carl", t.path("elsewhere/carl"));
    t.symlink("Users/dangling", t.path("nothing"));
    t.filled("Users/anna/Library/big.bin", 2'000'000);

    const std::vector<std::string> others = OutsideScanner::otherAccounts(users, home);
    EXPECT_THAT(others, ElementsAre(users + "/anna", users + "/bob", users + "/carl", users + "/zoe"));

    // Bob's Library is closed to this user; the check is injected (root reads everything).
    SizeIndex index;
    // One byte under the 20 MB from which the shared folder counts, so the first scan has the four
    // accounts and no row for it.
    index.store(users + "/Shared", DirStat{19'999'999, 1});
    // In the users folder the check is asked about an account's Library, not about the account
    // folder: refusing bob/Library alone turns bob into a row of 0 bytes with no clean action.
    const auto readable = [&](const std::string& path) { return path != users + "/bob/Library"; };
    const std::vector<Finding> found = OutsideScanner::scan(home, index, users, readable);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].id, "account:" + users + "/anna");
    EXPECT_GE(found[0].bytes, 2'000'000);
    EXPECT_EQ(found[1],
              Finding("account:" + users + "/bob", Section::volumes, "Other accounts and shared files",
                      "Account \u201cbob\u201d",
                      "Another account of this Mac. macOS does not let your account read it: Measure "
                      "Other Accounts, above, asks for your password and reads its size.",
                      {users + "/bob"}, 0, Safety::info, CleanAction::none));
    EXPECT_EQ(found[3].detail, "Another account of this Mac. This is what your account may read of it.");
    EXPECT_FALSE(index.known(users + "/bob"));  // not walked

    // The shared folder counts from 20 MB on and comes first.
    index.store(users + "/Shared", DirStat{20'000'000, 1});
    const std::vector<Finding> withShared = OutsideScanner::scan(home, index, users, readable);
    ASSERT_EQ(withShared.size(), 5u);
    EXPECT_EQ(withShared[0].id, "account:" + users + "/Shared");
    EXPECT_EQ(withShared[0].title, "Shared folder");
    EXPECT_EQ(withShared[0].bytes, 20'000'000);

    // A users folder that cannot be listed has no accounts.
    EXPECT_THAT(OutsideScanner::scan(home, index, t.path("missing")), IsEmpty());
}

// Linux keeps the accounts' home folders in /home, beside lost+found and what root keeps there for
// a program: only a folder that belongs to an account is another account.
TEST(OtherAccounts, AccountsOfLinuxsHomeFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folders other owners";
    const passwd* entry = ::getpwnam("nobody");
    if (!entry) GTEST_SKIP() << "no account \"nobody\" here";
    const uid_t account = entry->pw_uid;
    // Counts up from a high number to a user id that no account has, as the owner of a home folder
    // whose account was removed.
    uid_t removed = 3'999'999;
    while (::getpwuid(removed)) ++removed;

    TempTree t;
    const std::string users = t.dir("Users");
    // Root runs this test and so owns this folder, yet bob is still listed below: the owner rule
    // applies to the home folders, not to the users folder.
    t.dir("Users/bob");
    const std::string homes = t.dir("home");
    const std::string home = t.dir("home/me");
    // All but anna fail a rule: lost+found and linuxbrew belong to root, gone to an id without an
    // account, .hidden starts with a dot, and me is the home folder itself, although its owner is
    // an account.
    const struct {
        const char* name;
        uid_t owner;
    } folders[] = {
        {"anna", account}, {"lost+found", 0},    {"linuxbrew", 0},
        {"gone", removed}, {".hidden", account}, {"me", account},
    };
    for (const auto& f : folders)
        ASSERT_EQ(::chown(t.dir(std::string("home/") + f.name).c_str(), f.owner, 0), 0);
    ASSERT_EQ(::chown(t.file("home/notes", "x").c_str(), account, 0), 0);
    // The owner is set on the folder the link leads to. The link itself is made by root, so carl
    // is found only if the owner is read through the link.
    ASSERT_EQ(::chown(t.dir("elsewhere/carl").c_str(), account, 0), 0);
    t.symlink("home/carl", t.path("elsewhere/carl"));
    t.filled("home/anna/big.bin", 2'000'000);

    EXPECT_THAT(OutsideScanner::otherHomes(homes, home), ElementsAre(homes + "/anna", homes + "/carl"));
    EXPECT_THAT(OutsideScanner::otherHomes(t.path("missing"), home), IsEmpty());

    // They follow the users folder's accounts; each is readable when its folder is.
    std::vector<std::string> asked;
    const auto readable = [&](const std::string& path) {
        asked.push_back(path);
        return path != homes + "/carl";
    };
    SizeIndex index;
    const std::vector<Finding> found = OutsideScanner::scan(home, index, users, homes, readable);
    // An account of the users folder is judged by its Library, one of the home folders by the
    // folder itself. Bob has no Library on disk here and is asked about all the same.
    EXPECT_THAT(asked, ElementsAre(users + "/bob/Library", homes + "/anna", homes + "/carl"));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].id, "account:" + users + "/bob");
    EXPECT_EQ(found[1].id, "account:" + homes + "/anna");
    EXPECT_EQ(found[1].title, "Account \u201canna\u201d");
    EXPECT_GE(found[1].bytes, 2'000'000);
    EXPECT_EQ(found[2].id, "account:" + homes + "/carl");
    EXPECT_EQ(found[2].bytes, 0);
    EXPECT_FALSE(index.known(homes + "/carl"));  // not walked
}

// The rows come from three sources: the app list, the sizes the index holds for the system
// locations, and the account findings passed in. A row that would come to 0 bytes is left out, as
// Homebrew shows.
TEST(OtherAccounts, BreakdownOfWhatLiesOutsideTheHomeFolder) {
    TempTree t;
    SystemLocations places;
    places.library = t.dir("Library");
    places.homebrew = t.dir("opt/homebrew");
    places.usrLocal = t.path("usr/local");  // missing: no row
    places.privateVar = t.dir("private/var");
    places.system = t.path("System");
    ScopedSystemLocations scope(places);
    SizeIndex index;
    index.store(places.library, DirStat{7'000'000, 1});
    index.store(places.homebrew, DirStat{0, 0});
    index.store(places.privateVar, DirStat{3'000'000, 1});

    auto app = [](std::string path, std::int64_t bytes) {
        AppInfo a;
        a.path = std::move(path);
        a.bytes = bytes;
        return a;
    };
    const std::string home = "/Users/me";
    // Apps in the home folder and in the system folder are left out, which leaves 100 + 5 = 105.
    // The path /Users/meg starts with the text /Users/me but is not inside it, so comparing bare
    // prefixes would lose D.app.
    const std::vector<AppInfo> apps = {
        app("/Applications/A.app", 100), app(home + "/Applications/B.app", 1000),
        app(places.system + "/Applications/C.app", 10000), app("/Users/meg/Applications/D.app", 5)};
    Finding account;
    account.bytes = 40;
    EXPECT_THAT(OutsideScanner::breakdown(index, apps, home, {account, account}),
                ElementsAre(Part{"Applications", 105}, Part{"Library of all accounts (/Library)", 7'000'000},
                            Part{"System data this account may read (/private/var)", 3'000'000},
                            Part{"Shared folder and other accounts", 80}));
    EXPECT_THAT(OutsideScanner::breakdown(index, {}, home, {}),
                ElementsAre(Part{"Library of all accounts (/Library)", 7'000'000},
                            Part{"System data this account may read (/private/var)", 3'000'000}));
}

TEST(MeasureAccounts, OnlyAccountFoldersAreMeasuredEachOneQuotedOperand) {
    using std::nullopt;
    // These cases run with the default locations, /Users and /home. A path is accepted when it is
    // one of them, a slash and a single name without a leading dot, a newline or a NUL. In o'brien
    // the quote closes the shell string, an escaped quote follows and a new string opens. The NUL
    // case states its length of 12, since without it the string would end at /Users/an and be
    // accepted.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/Users/anna", "/usr/bin/du -skx -- '/Users/anna'"},
        {"/Users/o'brien", "/usr/bin/du -skx -- '/Users/o'\\''brien'"},
        {"/Users/anna smith", "/usr/bin/du -skx -- '/Users/anna smith'"},
        {"/Users/-rf", "/usr/bin/du -skx -- '/Users/-rf'"},
        {"/Users/$(reboot)`x`", "/usr/bin/du -skx -- '/Users/$(reboot)`x`'"},
        {"/Users/anna/", nullopt},
        {"/Users/anna/Documents", nullopt},
        {"/Users/.hidden", nullopt},
        {"Users/anna", nullopt},
        {"/Volumes/x/Users/anna", nullopt},
        {"/Users/", nullopt},
        {"/Users", nullopt},
        {"/Users//anna", nullopt},
        {"/Users/.", nullopt},
        {"/Users/..", nullopt},
        {"/users/anna", nullopt},
        {"/Users/an\nna", nullopt},
        {"/home/anna", "/usr/bin/du -skx -- '/home/anna'"},
        {"/home/anna/Documents", nullopt},
        {"/home/.hidden", nullopt},
        {"/home", nullopt},
        {std::string("/Users/an\0na", 12), nullopt},
        {"", nullopt},
    };
    for (const auto& [path, command] : cases)
        EXPECT_EQ(OutsideScanner::measureCommand(path), command) << path;

    // The users folder and Linux's home folders come from the system locations.
    TempTree t;
    SystemLocations places;
    places.users = t.dir("Users");
    places.homes = t.dir("home");
    ScopedSystemLocations scope(places);
    EXPECT_EQ(OutsideScanner::measureCommand(places.users + "/anna"),
              "/usr/bin/du -skx -- '" + places.users + "/anna'");
    EXPECT_EQ(OutsideScanner::measureCommand(places.homes + "/anna"),
              "/usr/bin/du -skx -- '" + places.homes + "/anna'");
    EXPECT_EQ(OutsideScanner::measureCommand("/Users/anna"), nullopt);
    EXPECT_EQ(OutsideScanner::measureCommand("/home/anna"), nullopt);
}

TEST(MeasureAccounts, ParsingTheMeasuringOutput) {
    // Each line is a count of 1024-byte blocks, a tab and a path. The later of two lines for one
    // path wins, so anna has 1 x 1024 bytes. A tab or a plus sign before the number is accepted,
    // and a path keeps its further tabs. Lines without a path or a whole, non-negative number are
    // dropped.
    const std::string output =
        "2048\t/Users/anna\n"
        "\n"
        "no tab here\n"
        "many\t/Users/bob\n"
        "12\t\n"
        "+3\t/Users/with\ttab\n"
        "-5\t/Users/negative\n"
        "9007199254740992\t/Users/overflow\n"
        "9007199254740991\t/Users/largest\n"
        "1 2\t/Users/blank\n"
        "\t7\t/Users/lead\n"
        "1\t/Users/anna\n";
    // The largest count that fits is 9007199254740991, or 2^53 - 1: times 1024 it gives 2^63 -
    // 1024. One more would give 2^63, past the signed 64-bit range, so that line is dropped
    // instead of wrapping round.
    EXPECT_THAT(OutsideScanner::parse(output),
                ElementsAre(Pair("/Users/anna", 1024), Pair("/Users/largest", 9007199254740991LL * 1024),
                            Pair("/Users/lead", 7 * 1024), Pair("/Users/with\ttab", 3 * 1024)));
    EXPECT_THAT(OutsideScanner::parse(""), IsEmpty());
    // The last line counts even without a newline at its end: 2048 x 1024 = 2,097,152.
    EXPECT_THAT(OutsideScanner::parse("2048\t/Users/anna"), ElementsAre(Pair("/Users/anna", 2'097'152)));
}
