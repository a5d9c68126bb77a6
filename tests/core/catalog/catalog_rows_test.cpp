/*
 * Pins the built-in catalog of known paths as data, so that an accidental edit to a row shows up
 * as a failure. One test reduces the rows to runs of equal section and group and checks their
 * order and lengths; another compares chosen rows field by field at positions derived from those
 * lengths. The rest check the rows with rare actions, rules that hold for every pattern, and the
 * separate table of dot folders. Adding or removing a row means updating the run length, the total
 * of 292 and the sample positions after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "scan/catalog.hpp"

using namespace brimvale;

namespace {

// One stretch of neighbouring rows that share section and group. The defaulted comparison includes
// the row count, so a run with one row too few is unequal.
struct GroupRun {
    Section section;
    std::string group;
    int rows;
    bool operator==(const GroupRun&) const = default;
};

// Lets GoogleTest print a run readably, for example "JavaScript x22" after its section, when the
// lists differ.
std::ostream& operator<<(std::ostream& out, const GroupRun& run) {
    return out << Sections::rawValue(run.section) << " / " << run.group << " x" << run.rows;
}

// The rows as consecutive runs of one section and group.
std::vector<GroupRun> runs(const std::vector<KnownPath>& rows) {
    // Only neighbours are merged, so a group that comes back later starts a second run. No rows
    // give an empty list.
    std::vector<GroupRun> out;
    for (const KnownPath& row : rows) {
        // The empty check must come first, because back() on an empty vector is undefined.
        if (out.empty() || out.back().section != row.section || out.back().group != row.group) {
            // Starts at zero because the increment below also counts the row that opened the run.
            out.push_back({row.section, row.group, 0});
        }
        ++out.back().rows;
    }
    return out;
}

}  // namespace

namespace brimvale {
// GoogleTest finds this through argument-dependent lookup, so it has to be in the namespace of
// KnownPath; in the unnamed namespace above it would not be found. The fields appear in the order
// in which the rows below are written, which makes a mismatch easy to place.
void PrintTo(const KnownPath& r, std::ostream* out) {
    *out << '{' << r.pattern << " | " << Sections::rawValue(r.section) << " | " << r.group << " | " << r.title
         << " | " << r.note << " | " << Safeties::name(r.safety) << " | "
         << CleanAction::caseName(r.action.kind) << " | plan " << r.plan << " | each " << r.each << '}';
}
}  // namespace brimvale

// The group tables in their order, with the rows each holds: this is where a dropped, invented or
// misplaced row shows.
TEST(CatalogRows, TablesInOrder) {
    // Adding the lengths gives the start of each run: JavaScript at 20, Java at 42, Python at 58,
    // other languages at 78, editors at 107, containers at 147, ai at 169, caches at 267 and
    // system at 281. "Coding assistants" is listed twice because "AI apps" stands between its two
    // runs. The products are blocks of 11 rows, one block for each editor.
    const std::vector<GroupRun> expected = {
        {Section::developer, "Xcode and Apple platforms", 20},
        {Section::developer, "JavaScript", 22},
        {Section::developer, "Java, Maven and Gradle", 16},
        {Section::developer, "Python", 20},
        {Section::developer, "Other languages and tools", 29},
        {Section::developer, "Editors and IDEs", 7 + 3 * 11},
        {Section::containers, "Docker", 4},
        {Section::containers, "Other container runtimes", 10},
        {Section::containers, "Virtual machines", 8},
        {Section::ai, "Local models", 19},
        {Section::ai, "Coding assistants", 26},
        {Section::ai, "AI apps", 9},
        {Section::ai, "Coding assistants", 4 * 11},
        {Section::caches, "Logs and diagnostics", 5},
        {Section::caches, "Test browsers", 8},
        {Section::caches, "Browsers", 1},
        {Section::system, "Trash", 1},
        {Section::system, "Device backups", 2},
        {Section::mail, "Attachments Mail saved", 1},
        {Section::system, "macOS", 7},
    };
    // Order matters here: two swapped groups fail even though the total stays the same.
    EXPECT_EQ(runs(Catalog::entries()), expected);
    EXPECT_EQ(Catalog::entries().size(), 292u);
}

TEST(CatalogRows, SampledRowsExactly) {
    const auto& all = Catalog::entries();
    // Stops the test before indexing; with fewer rows, all[291] would read past the end.
    ASSERT_EQ(all.size(), 292u);
    // Positions are written as run start plus offset. For example, 107 + 7 + 11 + 9 = 134 skips
    // the 7 single editor rows and the first editor's 11, then takes the tenth row of the second
    // editor. The last two values of each row are plan and each.
    const std::vector<std::pair<std::size_t, KnownPath>> samples = {
        {0,
         KnownPath{"~/Library/Developer/Xcode/DerivedData", Section::developer, "Xcode and Apple platforms",
                   "Xcode DerivedData", "Build products and indexes; rebuilt on the next build.",
                   Safety::safe, CleanAction::deleteContents, true, false}},
        {20 + 17, KnownPath{"~/.nvm/versions/node/*", Section::developer, "JavaScript", "Node (nvm)",
                            "One Node version with its global packages.", Safety::review, CleanAction::trash,
                            false, true}},
        // A wildcard row without a note.
        {20 + 21, KnownPath{"~/.asdf/installs/*/*", Section::developer, "JavaScript", "asdf", "",
                            Safety::review, CleanAction::trash, false, true}},
        // No wildcard, so one finding, among neighbours that stand alone per match.
        {78 - 2, KnownPath{"~/Library/Application Support/pypoetry/venv", Section::developer, "Python",
                           "Poetry's own environment", "", Safety::review, CleanAction::trash, false, false}},
        {78 + 17, KnownPath{"~/Library/Android/sdk", Section::developer, "Other languages and tools",
                            "Android SDK", "", Safety::info, CleanAction::none, false, false}},
        // The first rows an editor builds, in editors and in ai.
        {107 + 7,
         KnownPath{"~/Library/Application Support/Code/Cache", Section::developer, "Editors and IDEs",
                   "VS Code cache", "", Safety::safe, CleanAction::deleteContents, true, false}},
        {107 + 7 + 11 + 9,
         KnownPath{"~/Library/Application Support/Code - Insiders/User/workspaceStorage", Section::developer,
                   "Editors and IDEs", "VS Code Insiders workspace storage",
                   "State of every folder ever opened, with extension data and chat history of each.",
                   Safety::review, CleanAction::trash, true, false}},
        // A wildcard that is one finding for all its matches.
        {147 + 5, KnownPath{"~/Library/Group Containers/*.dev.orbstack", Section::containers,
                            "Other container runtimes", "OrbStack disk", "", Safety::info, CleanAction::none,
                            false, false}},
        {147 + 14, KnownPath{"~/.vagrant.d/boxes/*", Section::containers, "Virtual machines", "Vagrant box",
                             "", Safety::careful, CleanAction::trash, false, true}},
        {169 + 19,
         KnownPath{"~/.claude/projects", Section::ai, "Coding assistants", "Claude Code session transcripts",
                   "The history of every session, by project. Resuming an old session needs it.",
                   Safety::careful, CleanAction::trash, false, false}},
        {169 + 54, KnownPath{"~/Library/Application Support/Cursor/Cache", Section::ai, "Coding assistants",
                             "Cursor cache", "", Safety::safe, CleanAction::deleteContents, true, false}},
        {169 + 97,
         KnownPath{"~/Library/Application Support/Trae/User/History", Section::ai, "Coding assistants",
                   "Trae local file history", "", Safety::review, CleanAction::trash, false, false}},
        {281 + 3, KnownPath{"~/Library/Containers/com.apple.mail/Data/Library/Mail Downloads", Section::mail,
                            "Attachments Mail saved", "Attachments you opened",
                            "Copies of attachments you opened; the originals stay in the messages.",
                            Safety::review, CleanAction::trash, true, false}},
        {291, KnownPath{"/Library/Caches", Section::system, "macOS", "System-wide caches",
                        "Owned by the system; removing them needs an administrator.", Safety::info,
                        CleanAction::none, false, false}},
    };
    // Uses EXPECT, so one inserted row reports every sample it shifted, each with its index.
    for (const auto& [index, expected] : samples) EXPECT_EQ(all[index], expected) << "row " << index;
}

TEST(CatalogRows, SingleCommandAndAdminRows) {
    const auto& all = Catalog::entries();
    // Collects all rows of one action kind in catalog order. Comparing the whole result with a
    // one-row list proves both that the row is right and that no other row has that action.
    auto withAction = [&](CleanAction::Kind kind) {
        std::vector<KnownPath> out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                     [&](const KnownPath& r) { return r.action.kind == kind; });
        return out;
    };
    // The only row that runs a command, so its arguments are compared as well as its texts.
    const std::vector<KnownPath> command = {KnownPath{
        "~/Library/Developer/CoreSimulator/Devices", Section::developer, "Xcode and Apple platforms",
        "Simulator devices",
        "The size is all simulators. The action removes only those whose runtime is no longer installed.",
        Safety::review, CleanAction(CleanAction::command, {"xcrun", "simctl", "delete", "unavailable"}),
        false, false}};
    EXPECT_EQ(withAction(CleanAction::command), command);
    const std::vector<KnownPath> admin = {
        KnownPath{"/Library/Java/JavaVirtualMachines/*", Section::developer, "Java, Maven and Gradle",
                  "JDK (system)", "Installed for all users. macOS asks for your password to remove it.",
                  Safety::review, CleanAction::adminDelete, false, true}};
    EXPECT_EQ(withAction(CleanAction::adminDelete), admin);
    // No catalog row may carry these two kinds; adding one has to be a deliberate change here too.
    EXPECT_TRUE(withAction(CleanAction::adminCommand).empty());
    EXPECT_TRUE(withAction(CleanAction::delete_).empty());
}

// Finding ids are built from patterns, and a row that stands alone per match names its matches by
// the wildcard components: these must hold for every row.
TEST(CatalogRows, PatternsAreDistinctAndWellFormed) {
    // insert() returns false in its second member for a pattern already present, which is how a
    // duplicate is caught and named.
    std::set<std::string> seen;
    for (const KnownPath& r : Catalog::entries()) {
        // A bare "~" or a relative path fails here, since the home form needs the slash.
        EXPECT_TRUE(r.pattern.starts_with("/") || r.pattern.starts_with("~/")) << r.pattern;
        EXPECT_TRUE(seen.insert(r.pattern).second) << "twice: " << r.pattern;
        // The rule runs one way only. A row reported per match needs a "*", but a wildcard row may
        // also be a single finding, as the OrbStack disk row is.
        if (r.each) {
            EXPECT_NE(r.pattern.find('*'), std::string::npos) << r.pattern;
        }
        EXPECT_FALSE(r.title.empty()) << r.pattern;
    }
}

// Checks the size and form of the whole table, then exact descriptions for a few names.
TEST(CatalogRows, DotFolders) {
    const auto& folders = Catalog::dotFolders();
    EXPECT_EQ(folders.size(), 62u);
    for (const auto& [name, description] : folders) {
        EXPECT_TRUE(name.starts_with(".")) << name;
        EXPECT_FALSE(description.empty()) << name;
    }
    const std::vector<std::pair<std::string, std::string>> samples = {
        {".npm", "npm cache and logs"},
        {".Trash", "Trash"},
        {".ssh", "SSH keys: never remove"},
        {".dotnet", ".NET SDKs"},
        {".zsh_sessions", "Terminal session history"},
        {".bash_sessions", "Terminal session history"},
        {".mcp-auth", "MCP sign-ins"},
    };
    for (const auto& [name, description] : samples) {
        auto found = folders.find(name);
        // Must be an ASSERT: found is dereferenced next, and the end iterator may not be.
        ASSERT_NE(found, folders.end()) << name;
        EXPECT_EQ(found->second, description);
    }
    // Lookups are exact: the leading dot is part of the key, and ".trash" does not match ".Trash".
    EXPECT_EQ(folders.count("npm"), 0u);
    EXPECT_EQ(folders.count(".trash"), 0u);
    EXPECT_EQ(folders.count(".unknown"), 0u);
}
