/*
 * Runs the Homebrew scanner on small Cellar and Caskroom trees in a temporary folder, with a fake
 * brew answering the dry run. A test first lays out versions, links, receipts and casks, then
 * scans with a SizeIndex and looks the findings up by id. The scan leaves the sizes it measured in
 * that index, so expected byte counts are read back from it afterwards and not assumed from the
 * file lengths. The tree, the ages and the stored cache sizes therefore have to be in place before
 * the scan.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/tool_support.hpp"
#include "scan/scan_rules.hpp"
#include "scan/size_index.hpp"
#include "scanners/homebrew_scanner.hpp"
#include "support/fake_tools.hpp"
#include "util/files.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

// Returns a pointer into the caller's vector, so the vector must be kept in a variable and left
// unchanged while the result is used. Null means no such finding, which several tests check for.
const Finding* byId(const std::vector<Finding>& findings, const std::string& id) {
    for (const Finding& f : findings)
        if (f.id == id) return &f;
    return nullptr;
}

// The finding with this id; a missing one fails the test (gtest reports the exception).
const Finding& get(const std::vector<Finding>& findings, const std::string& id) {
    if (const Finding* f = byId(findings, id)) return *f;
    throw std::runtime_error("no finding " + id);
}

// Keeps the order of the scan, so comparing the result checks the order as well as the contents.
std::vector<std::string> ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.id);
    return out;
}

// Serves both as the key of the fake reply and as the expected entry in the call log, so a scanner
// that passed other arguments would fail on both counts.
const std::string kDryRun = "autoremove --dry-run";
// The first byte is zero, so a string made from the bare pointer would be empty. Users have to
// pass the length, sizeof less one for the closing zero.
constexpr char kGarbage[] = "\x00\xff\xfe==>\r\n\x1b[31m\n{\"a\":";

// The helpers write below opt/homebrew by paths relative to the tree, while cellar() gives the
// full path that findings and the index use. Tests that need another prefix write to the tree
// directly.
struct Brew : ToolFixture {
    std::string cellar() const { return homebrew + "/Cellar"; }
    // A version folder with one file of `bytes` bytes in it.
    void version(const std::string& formula, const std::string& version, long long bytes = 8192) {
        // The measured size of the folder can differ from the length of the file, which is why the
        // tests ask an index for it.
        tree.filled("opt/homebrew/Cellar/" + formula + "/" + version + "/bin/" + formula, bytes);
    }
    void receipt(const std::string& formula, const std::string& version, const std::string& json) {
        tree.file("opt/homebrew/Cellar/" + formula + "/" + version + "/INSTALL_RECEIPT.json", json);
    }
    // The version is not checked, so a link to a folder that does not exist can be made on
    // purpose.
    void link(const std::string& formula, const std::string& version) {
        tree.symlink("opt/homebrew/opt/" + formula, "../Cellar/" + formula + "/" + version);
    }
    std::vector<Finding> scan(SizeIndex& index) { return BrewScanner::scan(index, home); }
};

// A cask and a willing brew are both present, so the missing Cellar is the one reason for finding
// nothing.
TEST(Homebrew, WithoutACellarNothingRunsAndNothingIsFound) {
    Brew b;
    b.tree.dir("opt/homebrew/Caskroom/firefox/1.0/Firefox.app");
    b.tool("brew", {{kDryRun, ok("==> Would autoremove 1 unneeded formula:\nx\n")}});
    SizeIndex index;
    EXPECT_TRUE(b.scan(index).empty());
    EXPECT_TRUE(BrewScanner::caskApps().empty());
    EXPECT_FALSE(BrewScanner::prefix());
    // An empty log shows that brew was not started at all, which an empty result alone would not
    // prove.
    EXPECT_TRUE(b.calls("brew").empty());
}

// The Cellar decides which prefix is taken; a Caskroom by itself does not count. Once chosen, the
// prefix also supplies the links, the casks and the paths in the findings.
TEST(Homebrew, UsrLocalIsUsedWhenOnlyItHasACellar) {
    Brew b;
    b.tree.dir("opt/homebrew/Caskroom");  // no Cellar beside it
    b.tree.filled("usr/local/Cellar/jq/1.6/bin/jq", 4096);
    b.tree.filled("usr/local/Cellar/jq/1.7/bin/jq", 4096);
    b.tree.symlink("usr/local/opt/jq", "../Cellar/jq/1.6");
    b.tree.dir("usr/local/Caskroom/iterm2/3.4/iTerm.app");
    SizeIndex index;
    auto findings = b.scan(index);
    EXPECT_EQ(BrewScanner::prefix(), b.usrLocal);
    const Finding* jq = byId(findings, "brew:jq");
    ASSERT_TRUE(jq);
    EXPECT_EQ(jq->detail, "Version 1.6");  // the link below /usr/local decides
    EXPECT_EQ(jq->paths, std::vector<std::string>{b.usrLocal + "/Cellar/jq"});
    ASSERT_TRUE(byId(findings, "cask:iterm2"));
    EXPECT_EQ(get(findings, "cask:iterm2").paths, std::vector<std::string>{b.usrLocal + "/Caskroom/iterm2"});
    EXPECT_EQ(BrewScanner::caskApps(), (BrewScanner::CaskApps{{"iTerm.app", "iterm2"}}));
}

// Homebrew on Linux lives in /home/linuxbrew/.linuxbrew, looked at after the Mac's two places, and
// keeps its downloads in the XDG cache folder.
TEST(Homebrew, TheLinuxPrefixComesAfterTheMacOnes) {
    // The first folder listed in a pair is the one that must win, although the Linux folder has a
    // Cellar too.
    const struct {
        std::vector<std::string> cellars;
        std::string chosen;
    } cases[] = {
        {{"linux/home/linuxbrew/.linuxbrew"}, "linux/home/linuxbrew/.linuxbrew"},
        {{"usr/local", "linux/home/linuxbrew/.linuxbrew"}, "usr/local"},
        {{"opt/homebrew", "linux/home/linuxbrew/.linuxbrew"}, "opt/homebrew"},
    };
    // A new fixture for each case keeps the Cellars of the previous one out of the choice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        Brew b;
        for (const std::string& prefix : c.cellars) b.tree.dir(prefix + "/Cellar");
        EXPECT_EQ(BrewScanner::prefix(), b.tree.path(c.chosen));
    }

    Brew b;
    b.tree.filled("linux/home/linuxbrew/.linuxbrew/Cellar/jq/1.6/bin/jq", 4096);
    b.tree.filled("linux/home/linuxbrew/.linuxbrew/Cellar/jq/1.7/bin/jq", 4096);
    b.tree.symlink("linux/home/linuxbrew/.linuxbrew/opt/jq", "../Cellar/jq/1.7");
    SizeIndex index;
    // Both cache folders get a size, and different ones, so reading the wrong one or adding both
    // would show in the cleanup total.
    index.store(b.home + "/.cache/Homebrew", {2'000'000, 3});
    index.store(b.home + "/Library/Caches/Homebrew", {7'000'000, 3});
    const std::vector<Finding> findings = b.scan(index);
    EXPECT_EQ(get(findings, "brew:jq").detail, "Version 1.7");
    EXPECT_EQ(get(findings, "brew:jq").paths, std::vector<std::string>{b.linuxbrew + "/Cellar/jq"});
    const Finding& cleanup = get(findings, "brew:cleanup");
    EXPECT_EQ(cleanup.paths, std::vector<std::string>{b.home + "/.cache/Homebrew"});
    // Version 1.7 is linked, so 1.6 is superseded and its size is added to the 2,000,000 bytes of
    // the cache. This must come after the scan, which is what puts the size of 1.6 into the index.
    EXPECT_EQ(cleanup.bytes, 2'000'000 + index.known(b.linuxbrew + "/Cellar/jq/1.6")->bytes);
}

TEST(Homebrew, CurrentVersionComesFromTheLinkElseTheNewestFolder) {
    Brew b;
    // Linked to the older version: it stays current although 2.0 is newer.
    b.version("linked", "1.0", 4096);
    // Ten times the size of 1.0, so the byte count also tells which of the two was taken as
    // current.
    b.version("linked", "2.0", 40960);
    b.tree.age("opt/homebrew/Cellar/linked/1.0", 86'400 * 10);
    b.link("linked", "1.0");
    // No link: the newer folder wins.
    b.version("newest", "1.0");
    b.version("newest", "2.0");
    // Ages are set after the files are written, because creating something in a folder renews its
    // modification date. At 100 and 50 seconds old, 2.0 is the newer.
    b.tree.age("opt/homebrew/Cellar/newest/1.0", 100);
    b.tree.age("opt/homebrew/Cellar/newest/2.0", 50);
    // A link to a version that is not installed falls back to the dates too.
    b.version("dangling", "3.0");
    b.version("dangling", "3.1");
    // Here the lower number has the later date: 3.0 is 50 seconds old and 3.1 is 100. Expecting
    // 3.0 shows that dates are compared and not version numbers.
    b.tree.age("opt/homebrew/Cellar/dangling/3.0", 50);
    b.tree.age("opt/homebrew/Cellar/dangling/3.1", 100);
    b.link("dangling", "9.9");
    // Equal dates: the first one listed stays.
    b.version("tied", "a");
    b.version("tied", "b");
    b.tree.age("opt/homebrew/Cellar/tied/a", 100);
    b.tree.age("opt/homebrew/Cellar/tied/b", 100);
    // The order of a directory listing depends on the file system, so the winner of the tie is
    // asked for and not assumed to be a.
    const std::string firstListed = Files::list(b.cellar() + "/tied").front();

    SizeIndex index;
    // The superseded folders hold one file of 40,960 bytes and three of 8,192, 65,536 in all, too
    // little for a cleanup finding. The cache lifts the sum over the limit.
    index.store(b.home + "/Library/Caches/Homebrew", {2'000'000, 3});
    auto findings = b.scan(index);
    EXPECT_EQ(get(findings, "brew:linked").detail, "Version 1.0");
    // The bytes are those of the current version alone; the superseded one is counted under
    // cleanup, so nothing is added twice.
    EXPECT_EQ(get(findings, "brew:linked").bytes, index.known(b.cellar() + "/linked/1.0")->bytes);
    EXPECT_EQ(get(findings, "brew:newest").detail, "Version 2.0");
    EXPECT_EQ(get(findings, "brew:dangling").detail, "Version 3.0");
    EXPECT_EQ(get(findings, "brew:tied").detail, "Version " + firstListed);

    // The four superseded folders are counted once, in the cleanup finding.
    const Finding* cleanup = byId(findings, "brew:cleanup");
    ASSERT_TRUE(cleanup);
    EXPECT_EQ(cleanup->detail, "4 superseded versions in the Cellar and the download cache.");
    std::int64_t superseded = 0;
    for (const char* v : {"linked/2.0", "newest/1.0", "dangling/3.1"})
        superseded += index.known(b.cellar() + "/" + v)->bytes;
    // The tied version that was not listed first is the superseded one.
    superseded += index.known(b.cellar() + "/tied/" + (firstListed == "a" ? "b" : "a"))->bytes;
    EXPECT_EQ(cleanup->bytes, superseded + 2'000'000);
    // lastUsed is the current version folder's modification date.
    EXPECT_EQ(get(findings, "brew:newest").lastUsed, ScanRules::modified(b.cellar() + "/newest/2.0"));
}

// A formula counts as a dependency just when the receipt is an object whose installed_on_request
// is the boolean false. A missing or broken receipt, the string "false" or a list leaves it as one
// the user asked for.
TEST(Homebrew, TheReceiptDecidesWhetherAFormulaWasAskedFor) {
    struct Case {
        const char* receipt;  // nullptr: no receipt file
        bool onRequest;
    };
    const Case cases[] = {
        {R"({"installed_on_request": false})", false},
        {R"({"installed_on_request": true})", true},
        {nullptr, true},
        {"{not json", true},
        {R"({"installed_on_request": "false"})", true},
        {R"({"other": 1})", true},
        {R"([false])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receipt ? c.receipt : "(no receipt)");
        Brew b;
        b.version("openssl", "3.2");
        if (c.receipt) b.receipt("openssl", "3.2", c.receipt);
        SizeIndex index;
        auto findings = b.scan(index);
        // With one version, no cache and no fake brew there is neither a cleanup nor an autoremove
        // finding. The assertion also guards the access to the first element below.
        ASSERT_EQ(findings.size(), 1u);
        const Finding& f = findings[0];
        EXPECT_EQ(f.section, Section::homebrew);
        EXPECT_EQ(f.title, "openssl");
        EXPECT_FALSE(f.inPlan);
        // A formula asked for can be uninstalled after a review. A dependency is shown for
        // information with no action, since removing it would break others. Neither is put in the
        // plan.
        if (c.onRequest) {
            EXPECT_EQ(f.group, "Formulae you installed");
            EXPECT_EQ(f.detail, "Version 3.2");
            EXPECT_EQ(f.safety, Safety::review);
            EXPECT_EQ(f.action, CleanAction(CleanAction::command, {"brew", "uninstall", "openssl"}));
        } else {
            EXPECT_EQ(f.group, "Formulae installed as dependencies");
            EXPECT_EQ(f.detail, "Version 3.2. Removing it breaks the formulae that depend on it.");
            EXPECT_EQ(f.safety, Safety::info);
            EXPECT_EQ(f.action.kind, CleanAction::none);
        }
    }
}

TEST(Homebrew, HiddenEntriesAreIgnoredEverywhere) {
    Brew b;
    // The folder holds nothing but a hidden file, so the formula has no version and gets no
    // finding of its own.
    b.tree.file("opt/homebrew/Cellar/empty/.DS_Store", "x");
    b.version(".hidden", "1.0");
    b.version("git", "2.44");
    // Were this taken for a version, git would have a superseded folder, or even the wrong current
    // one.
    b.version("git", ".2.43");
    b.tree.dir("opt/homebrew/Caskroom/.metadata/1.0/Hidden.app");
    b.tree.dir("opt/homebrew/Caskroom/zed/.old/Old.app");
    b.tree.dir("opt/homebrew/Caskroom/zed/0.1/Zed.app");
    // The fake names the formula without versions, to see what autoremove makes of a name that has
    // a folder but no size.
    b.tool("brew", {{kDryRun, ok("==> Would autoremove 1 unneeded formula:\nempty\n")}});
    SizeIndex index;
    auto findings = b.scan(index);
    EXPECT_EQ(ids(findings), (std::vector<std::string>{"brew:git", "cask:zed", "brew:autoremove"}));
    // The formula without versions weighs nothing, but its folder is still named.
    EXPECT_EQ(get(findings, "brew:autoremove").bytes, 0);
    EXPECT_EQ(get(findings, "brew:autoremove").paths, std::vector<std::string>{b.cellar() + "/empty"});
    EXPECT_EQ(BrewScanner::caskApps(), (BrewScanner::CaskApps{{"Zed.app", "zed"}}));
}

TEST(Homebrew, CleanupNeedsMoreThanOneMillionBytes) {
    // Superseded folders plus the download cache; the cache size is set in the index so that the
    // sum lands on each edge exactly.
    struct Case {
        int superseded;
        std::int64_t sum;  // 0: only a cache of 5,000,000 bytes
        const char* detail;
    };
    // The first two cases lie on either side of the limit: 1,000,001 bytes are reported and
    // 1,000,000 are not. The third checks the singular wording, the last that the cache alone is
    // enough.
    const Case cases[] = {
        {2, 1'000'001, "2 superseded versions in the Cellar and the download cache."},
        {2, 1'000'000, nullptr},
        {1, 1'000'001, "1 superseded version in the Cellar and the download cache."},
        {0, 5'000'000, "0 superseded versions in the Cellar and the download cache."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sum);
        Brew b;
        b.version("node", "22.0");
        b.link("node", "22.0");
        // Makes 20.0 and then 21.0. They are written after 22.0 and may be newer by date, so the
        // link above is what keeps 22.0 current.
        for (int i = 0; i < c.superseded; ++i) b.version("node", "2" + std::to_string(i) + ".0", 300'000);
        std::int64_t superseded = 0;
        // A separate index measures the old folders beforehand, so the one given to the scan holds
        // nothing but the cache size.
        SizeIndex probe;
        for (int i = 0; i < c.superseded; ++i)
            superseded += probe.size(b.cellar() + "/node/2" + std::to_string(i) + ".0");
        SizeIndex index;
        // The cache fills the gap up to the wanted sum. If the two folders measured 600,000 bytes
        // together, 400,001 would be stored to reach 1,000,001.
        index.store(b.home + "/Library/Caches/Homebrew", {c.sum - superseded, 1});
        auto findings = b.scan(index);
        const Finding* cleanup = byId(findings, "brew:cleanup");
        if (!c.detail) {
            EXPECT_FALSE(cleanup);
            continue;
        }
        ASSERT_TRUE(cleanup);
        EXPECT_EQ(cleanup->bytes, c.sum);
        EXPECT_EQ(cleanup->detail, c.detail);
        EXPECT_EQ(cleanup->group, "Cleanup");
        EXPECT_EQ(cleanup->title, "Old versions and downloads");
        // The paths name just the cache folder, although the bytes include the superseded versions
        // in the Cellar.
        EXPECT_EQ(cleanup->paths, std::vector<std::string>{b.home + "/Library/Caches/Homebrew"});
        EXPECT_EQ(cleanup->safety, Safety::safe);
        EXPECT_EQ(cleanup->action,
                  CleanAction(CleanAction::command, {"brew", "cleanup", "--prune=all", "-s"}));
        EXPECT_TRUE(cleanup->inPlan);
    }
}

// Names are taken from the lines after a ==> header that contains autoremove, split at spaces,
// until the next header. A failed or timed-out run is ignored even when its output looks right.
TEST(Homebrew, AutoremoveReadsOnlyAGoodDryRun) {
    // The detail lists at most twelve names, so twelve are written out in full and fifteen end in
    // "and 3 more".
    std::string fifteen = "==> Would autoremove 15 unneeded formulae:\n";
    std::string twelve = "==> Would autoremove 12 unneeded formulae:\n";
    for (int i = 1; i <= 15; ++i) {
        fifteen += "f" + std::to_string(i) + "\n";
        if (i <= 12) twelve += "f" + std::to_string(i) + "\n";
    }
    struct Case {
        const char* name;
        std::optional<Reply> reply;  // nothing: brew is not installed
        std::optional<std::string> detail;
        // Left empty where no finding is expected, and in the two long lists, whose made-up
        // formulae have no Cellar folder to compare with.
        std::vector<std::string> names;  // whose Cellar folders are the paths
    };
    // A name with a tap keeps its full form in the detail, but the path uses the last part:
    // homebrew/core/xz leads to Cellar/xz. A repeated name is not merged, so xz given twice
    // doubles both the path and the bytes.
    const std::vector<Case> cases = {
        {"two names",
         ok("==> Would autoremove 2 unneeded formulae:\nlibyaml\nxz\n"),
         "libyaml, xz",
         {"libyaml", "xz"}},
        {"names on one line, text before the header",
         ok("Warning: something\nignored\n==> Would autoremove:\nlibyaml  xz\n\n"),
         "libyaml, xz",
         {"libyaml", "xz"}},
        {"a later header stops collecting",
         ok("==> Would autoremove 1 unneeded formula:\nxz\n==> Caveats\nlibyaml\n"),
         "xz",
         {"xz"}},
        {"header word is case-sensitive", ok("==> Would Autoremove:\nxz\n"), std::nullopt, {}},
        {"a listed name twice counts twice", ok("==> autoremove\nxz\nxz\n"), "xz, xz", {"xz", "xz"}},
        {"a tap's full name", ok("==> Would autoremove:\nhomebrew/core/xz\n"), "homebrew/core/xz", {"xz"}},
        {"fifteen names", ok(fifteen), "f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12 and 3 more", {}},
        {"twelve names", ok(twelve), "f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12", {}},
        {"no autoremove header", ok("==> Nothing to do\nxz\n"), std::nullopt, {}},
        {"empty output", ok(""), std::nullopt, {}},
        {"exit 1", failing("==> Would autoremove:\nxz\n"), std::nullopt, {}},
        {"time-out", slow("==> Would autoremove:\nxz\n"), std::nullopt, {}},
        {"garbage", ok(std::string(kGarbage, sizeof kGarbage - 1)), std::nullopt, {}},
        {"not installed", std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Brew b;
        // The two formulae differ in size, so a total that counted the wrong one would not match.
        b.version("xz", "5.4", 40960);
        b.version("libyaml", "0.2", 8192);
        b.receipt("xz", "5.4", R"({"installed_on_request": false})");
        b.tree.dir("opt/homebrew/Caskroom/docker/4.0");
        if (c.reply) b.tool("brew", {{kDryRun, *c.reply}});
        // Has to come before the scan, so that the slow reply runs into a shortened time-out and
        // the test need not wait for the full one.
        if (c.reply && c.reply->slow) b.shorten(BrewScanner::kAutoremoveTimeout);
        SizeIndex index;
        auto findings = b.scan(index);
        // Whatever brew says, the formulae and casks are there.
        EXPECT_TRUE(byId(findings, "brew:xz") && byId(findings, "brew:libyaml") &&
                    byId(findings, "cask:docker"));
        if (c.reply) {
            // Exactly one call, also after a failure or a time-out: the scanner does not try
            // again.
            EXPECT_EQ(b.calls("brew"), std::vector<std::string>{kDryRun});
        }
        const Finding* f = byId(findings, "brew:autoremove");
        if (!c.detail) {
            EXPECT_FALSE(f);
            continue;
        }
        ASSERT_TRUE(f);
        EXPECT_EQ(findings.back().id, "brew:autoremove");
        EXPECT_EQ(f->detail, *c.detail);
        EXPECT_EQ(f->title, "Dependencies nothing needs any more");
        EXPECT_EQ(f->group, "Cleanup");
        EXPECT_EQ(f->safety, Safety::safe);
        EXPECT_EQ(f->action, CleanAction(CleanAction::command, {"brew", "autoremove"}));
        EXPECT_TRUE(f->inPlan);
        // The made-up formulae were not measured, so looking them up in the index below would give
        // no value to read.
        if (c.names.empty()) continue;
        std::vector<std::string> paths;
        std::int64_t bytes = 0;
        for (const std::string& n : c.names) {
            paths.push_back(b.cellar() + "/" + n);
            // Looks up the formula's folder and not a version in it, so the scan must have put a
            // size for the whole folder into the index.
            bytes += index.known(b.cellar() + "/" + n)->bytes;
        }
        EXPECT_EQ(f->paths, paths);
        EXPECT_EQ(f->bytes, bytes);
    }
}

// The Caskroom is read in two ways: the scan gives one finding for each cask, and caskApps maps
// the names of the application bundles inside to the cask's token.
TEST(Homebrew, CasksAreRecordsAndFeedApplicationDiscovery) {
    Brew b;
    b.version("git", "2.44");
    b.tree.filled("opt/homebrew/Caskroom/firefox/125.0/Firefox.app/Contents/MacOS/firefox", 50'000);
    b.tree.file("opt/homebrew/Caskroom/firefox/125.0/firefox.wrapper.sh", "x");
    // The ending is in capitals, so it is not taken for an application and is absent from the map
    // below, as is the wrapper script beside it.
    b.tree.dir("opt/homebrew/Caskroom/firefox/125.0/Notes.APP");
    b.tree.dir("opt/homebrew/Caskroom/alpha/1/Shared.app");
    b.tree.dir("opt/homebrew/Caskroom/beta/1/Shared.app");
    SizeIndex index;
    auto findings = b.scan(index);
    const Finding* firefox = byId(findings, "cask:firefox");
    ASSERT_TRUE(firefox);
    EXPECT_EQ(firefox->group, "Casks");
    EXPECT_EQ(firefox->title, "firefox");
    EXPECT_EQ(firefox->detail, "The application itself is in Applications; this is Homebrew's record of it.");
    // The size covers the cask's whole folder, so it is more than the 50,000 bytes of the program
    // file.
    EXPECT_EQ(firefox->bytes, index.known(b.homebrew + "/Caskroom/firefox")->bytes);
    EXPECT_GT(firefox->bytes, 50'000);
    EXPECT_EQ(firefox->safety, Safety::info);
    EXPECT_EQ(firefox->action.kind, CleanAction::none);
    EXPECT_FALSE(firefox->lastUsed);
    EXPECT_FALSE(firefox->inPlan);

    // The same bundle name in two casks: the token listed later wins.
    std::string later;
    // Walks the listing and keeps the last of the two tokens, because the winner depends on the
    // order in which the directory is listed and not on the alphabet.
    for (const std::string& token : Files::list(b.homebrew + "/Caskroom"))
        if (token == "alpha" || token == "beta") later = token;
    EXPECT_EQ(BrewScanner::caskApps(),
              (BrewScanner::CaskApps{{"Firefox.app", "firefox"}, {"Shared.app", later}}));
}

}  // namespace
