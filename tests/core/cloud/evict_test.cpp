/*
 * Checks the removal of downloaded copies, from the paths it admits to the message it leaves. A
 * finding's paths first pass a check against the two cloud roots of the home; an admitted one is
 * walked, and a probe answers for each item whether it is downloaded, a package or uploaded, and
 * carries out the removal. The walk's counts and errors become one message, and errors, unlike
 * files kept back, fail the outcome. A fake probe with fixed answers stands in for the provider,
 * except in the last test, which runs the system's own on a real file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "scanners/cloud_scanner.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;

namespace {

// The check goes by the text of the path: nothing is created on disk for these cases. A path with
// "..", "." or a doubled or trailing slash is refused even where it would resolve to a place
// inside a root.
TEST(CloudAllows, OnlyStandardPathsStrictlyInsideTheTwoRoots) {
    const std::string h = "/Users/me";
    const std::string docs = h + "/Library/Mobile Documents";
    const std::string storage = h + "/Library/CloudStorage";
    // CloudStorageX begins with a root's name but is another folder, so a bare prefix comparison
    // is not enough. The last case gives its length, 2, to keep the zero byte in the string;
    // without it the path would end at the slash and repeat an earlier case.
    struct Case {
        std::string path;
        bool allowed;
    } cases[] = {
        {docs, false},
        {storage, false},
        {docs + "/", false},
        {storage + "/", false},
        {storage + "/Dropbox", true},
        {docs + "/com~apple~CloudDocs/a b/c.txt", true},
        {storage + "/Dropbox/", false},
        {storage + "/Dropbox/..", false},
        {storage + "/Dropbox/../../Documents", false},
        {storage + "/../CloudStorage/Dropbox", false},
        {storage + "/./Dropbox", false},
        {storage + "//Dropbox", false},
        {"~/Library/CloudStorage/Dropbox", false},
        {h + "/Documents/report.pdf", false},
        {h + "/Library/CloudStorageX/Dropbox", false},
        {h + "/Library/Mobile Documents X", false},
        {"/Users/other/Library/CloudStorage/Dropbox", false},
        {"", false},
        {storage + std::string("/\0", 2), false},
    };
    for (const Case& c : cases) EXPECT_EQ(Cloud::allows(c.path, h), c.allowed) << c.path;
}

// With an empty home the roots would become /Library/CloudStorage and /Library/Mobile Documents,
// outside anyone's home. Paths that would match such roots are therefore tried with each unusable
// home.
TEST(CloudAllows, NoUsableHomeRefusesEverything) {
    for (const char* home : {"", "/", "Users/me"}) {
        const std::string h = home;
        for (const std::string& path :
             {h + "/Library/CloudStorage/Dropbox", std::string("/Library/CloudStorage/x"),
              std::string("/Library/Mobile Documents/x")})
            EXPECT_FALSE(Cloud::allows(path, h)) << "home '" << h << "', " << path;
    }
}

// A provider that answers from fixed name lists and records what it was asked to remove.
struct FakeProvider {
    // Plain file names, not paths: a name listed here matches in whatever folder it turns up.
    std::set<std::string> dataless, notUploaded, unknown, packages, failing;
    std::vector<std::string> asked;

    // The functions returned refer to this object and its lists, so the provider must outlive the
    // probe and stay where it is.
    Cloud::Probe probe() {
        Cloud::Probe p;
        // Compares the part after the last slash. For a path with no slash, rfind gives npos, and
        // adding 1 wraps to 0, so the whole string is compared.
        auto named = [](const std::set<std::string>& names) {
            return [&names](const std::string& path) {
                return names.contains(path.substr(path.rfind('/') + 1));
            };
        };
        p.isDataless = named(dataless);
        p.isPackage = named(packages);
        // Three answers: false for not uploaded, nothing for a state that cannot be read, true for
        // the rest. A name on both lists counts as not uploaded.
        p.isUploaded = [this, notUploaded = named(notUploaded),
                        unknownOne = named(unknown)](const std::string& path) -> std::optional<bool> {
            if (notUploaded(path)) return false;
            if (unknownOne(path)) return std::nullopt;
            return true;
        };
        // The path is recorded before the outcome is decided, so a failed removal also appears in
        // asked. Nothing returned means success; a text is the reason for failure.
        p.evict = [this, failingOne = named(failing)](const std::string& path) -> std::optional<std::string> {
            asked.push_back(path);
            if (failingOne(path)) return "The file is busy.";
            return std::nullopt;
        };
        return p;
    }
};

TEST(CloudEvictTree, WalksDownloadsAndLeavesTheRestAlone) {
    test::TempTree tree;
    const std::string root = tree.dir("Drive");
    tree.file("Drive/b.txt", "b");
    tree.file("Drive/a/z.bin", "z");
    tree.file("Drive/a/empty.txt");                  // no allocated blocks: not downloaded
    tree.file("Drive/a/placeholder.bin", "p");       // dataless
    tree.file("Drive/a/draft.txt", "d");             // not uploaded yet
    tree.file("Drive/a/unknown.txt", "u");           // upload state unreadable
    tree.file("Drive/a/busy.txt", "x");              // eviction fails
    tree.file("Drive/a/.DS_Store", "h");             // hidden
    tree.file("Drive/.hidden/inside.txt", "h");      // hidden folder
    tree.file("Drive/Offline/deep.txt", "o");        // dataless folder, never entered
    tree.file("Drive/Report.pages/Index.zip", "i");  // package: one unit
    tree.file("Drive/Report.pages/Data/1.png", "i");
    // Neither the link nor the pipe made next may be asked for. Following the link would ask for
    // the contents of b.txt a second time.
    tree.symlink("Drive/link.txt", "b.txt");
    ::mkfifo(tree.path("Drive/pipe").c_str(), 0600);

    FakeProvider provider;
    provider.dataless = {"placeholder.bin", "Offline"};
    provider.notUploaded = {"draft.txt"};
    provider.unknown = {"unknown.txt"};
    provider.packages = {"Report.pages"};
    provider.failing = {"busy.txt"};
    const Cloud::EvictResult result = Cloud::evictTree(root, provider.probe());

    // The order is part of the check: entries come sorted by name, capitals first, and a folder is
    // walked at its own place, so Report.pages precedes the files in a, and those precede b.txt.
    EXPECT_EQ(provider.asked,
              (std::vector<std::string>{root + "/Report.pages", root + "/a/busy.txt", root + "/a/unknown.txt",
                                        root + "/a/z.bin", root + "/b.txt"}));
    // Five were asked for and busy.txt failed, which leaves 4 removed, the file of unknown upload
    // state among them. The 1 kept is draft.txt, held back without being asked for.
    EXPECT_EQ(result, (Cloud::EvictResult{4, 1, {"busy.txt: The file is busy."}}));

    // A hidden item named by the finding itself is walked; a missing one counts nothing.
    FakeProvider again;
    EXPECT_EQ(Cloud::evictTree(root + "/.hidden", again.probe()), (Cloud::EvictResult{1, 0, {}}));
    EXPECT_EQ(Cloud::evictTree(root + "/gone", again.probe()), Cloud::EvictResult{});
}

// Parts with a zero count are left out and the others joined by a dot. In the last case all three
// errors are counted, but only the first two are quoted.
TEST(CloudEvictMessage, CountsAndTheFirstTwoErrors) {
    struct Case {
        Cloud::EvictResult result;
        std::string message;
    } cases[] = {
        {{0, 0, {}}, "Nothing was downloaded."},
        {{1, 0, {}}, "1 download removed, still in the cloud."},
        {{2, 0, {}}, "2 downloads removed, still in the cloud."},
        {{0, 1, {}}, "1 kept: not uploaded yet."},
        {{3, 1, {}}, "3 downloads removed, still in the cloud · 1 kept: not uploaded yet."},
        {{0, 0, {"Refused, not a cloud folder: /x"}}, "1 refused: Refused, not a cloud folder: /x."},
        {{1, 2, {"a: one", "b: two", "c: three"}},
         "1 download removed, still in the cloud · 2 kept: not uploaded yet · 3 refused: a: one · b: two."},
    };
    for (const Case& c : cases) EXPECT_EQ(Cloud::message(c.result), c.message);
}

TEST(CloudEvict, RefusedPathsFailTheOutcomeAndKeptOnesDoNot) {
    test::TempTree tree;
    const std::string home = tree.dir("home");
    const std::string drive = tree.dir("home/Library/CloudStorage/Dropbox");
    tree.file("home/Library/CloudStorage/Dropbox/draft.txt", "d");
    tree.file("home/Library/CloudStorage/Dropbox/done.txt", "d");
    const std::string outside = tree.file("home/Documents/keep.txt", "k");

    Finding finding("cloud:" + drive, Section::cloud, "Dropbox", "Dropbox", "", {drive}, 8192, Safety::review,
                    CleanAction::evict);
    FakeProvider provider;
    // Both files are held back, so this run asks for nothing, and keeping files is still a
    // success.
    provider.notUploaded = {"draft.txt", "done.txt"};
    CleanOutcome kept = Cloud::evict(finding, home, provider.probe());
    EXPECT_EQ(kept.id, finding.id);
    EXPECT_EQ(kept.title, "Dropbox");
    EXPECT_TRUE(kept.ok);
    EXPECT_EQ(kept.message, "2 kept: not uploaded yet.");
    EXPECT_TRUE(kept.moved.empty());
    EXPECT_FALSE(kept.archive || kept.copy);

    provider.notUploaded = {"draft.txt"};
    // One path outside the roots, one admitted, and the admitted one again with a trailing slash,
    // which is refused. So the folder is walked once: done.txt is removed, draft.txt kept, two
    // paths refused.
    finding.paths = {outside, drive, drive + "/"};
    CleanOutcome mixed = Cloud::evict(finding, home, provider.probe());
    EXPECT_FALSE(mixed.ok);
    EXPECT_EQ(mixed.message,
              "1 download removed, still in the cloud · 1 kept: not uploaded yet · 2 refused: "
              "Refused, not a cloud folder: " +
                  outside + " · Refused, not a cloud folder: " + drive + "/.");
    // The list was not cleared after the first run, so this also shows that run asked for nothing.
    // The fake deletes no file, which is why done.txt was still there to be found.
    EXPECT_EQ(provider.asked, std::vector<std::string>{drive + "/done.txt"});

    // Without a home folder nothing is admitted, not even a path that looks like a cloud root's child.
    provider.asked.clear();
    finding.paths = {"/Library/CloudStorage/Dropbox"};
    CleanOutcome homeless = Cloud::evict(finding, std::nullopt, provider.probe());
    EXPECT_FALSE(homeless.ok);
    EXPECT_EQ(homeless.message, "1 refused: Refused, not a cloud folder: /Library/CloudStorage/Dropbox.");
    EXPECT_TRUE(provider.asked.empty());
}

TEST(CloudEvict, OnThisSystemAFileIsLeftExactlyAsItWasAndTheReasonGiven) {
    test::TempTree tree;
    const std::string home = tree.dir("home");
    test::ScopedEnv homeEnv("HOME", home.c_str());
    // The file needs contents: one with no allocated blocks counts as not downloaded and would be
    // passed over before any removal was tried.
    const std::string contents(100'000, 'c');
    const std::string file =
        tree.file("home/Library/Mobile Documents/com~apple~CloudDocs/Notes/plan.txt", contents);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);

    const std::string folder = home + "/Library/Mobile Documents/com~apple~CloudDocs/Notes";
    const Finding finding("cloud:" + folder, Section::cloud, "iCloud Drive", "Notes", "", {folder}, 0,
                          Safety::review, CleanAction::evict);
    // Called without a home or a probe, so the home comes from HOME, set above. The message names
    // plan.txt, which shows that the folder was admitted and walked before the removal was turned
    // down.
    const CleanOutcome outcome = Cloud::evict(finding);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message,
              "1 refused: plan.txt: removing a downloaded copy is not available on this system.");

    struct stat after {};
    ASSERT_EQ(::lstat(file.c_str(), &after), 0);
    EXPECT_EQ(Files::read(file), contents);
    // The same inode means the file was not replaced by a copy, the same block count that no space
    // was released, and the same time, to the nanosecond, that it was not written to.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
