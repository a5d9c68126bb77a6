// Carrying out findings in a fixture home: the safety rule as a table, each path action on one
// cache folder with links in it, the problems that are never "Done.", the command shapes, and the
// safeguards and hand-overs around them.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "clean/cleaner.hpp"
#include "clean/restorer.hpp"
#include "clean/trash.hpp"
#include "clean_fixture.hpp"
#include "scan/clean_commands.hpp"
#include "scanners/cloud_scanner.hpp"
#include "scanners/git_guard.hpp"
#include "support/tree_listing.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

using namespace brimvale;
using namespace brimvale::test;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

// Builds a Finding with only the parts these tests vary. The two unnamed texts stay empty, the
// safety is always safe, and the title is made from the id, so "known:app" becomes "Item
// known:app". Section and size are passed only by tests that need something other than a cache of
// 0 bytes.
Finding finding(const std::string& id, CleanAction action, std::vector<std::string> paths,
                Section section = Section::caches, std::int64_t bytes = 0) {
    return Finding(id, section, "", "Item " + id, "", std::move(paths), bytes, Safety::safe,
                   std::move(action));
}

// The defaults mean an ordinary clean: a trash action goes to the Trash, with no zip and no copy
// made first. Tests that pass `copyTo` without an archive must give std::nullopt for `archiveTo`,
// because the two folders are told apart by position only.
CleanOutcome clean(const Finding& f, bool permanent = false, std::optional<std::string> archiveTo = {},
                   std::optional<std::string> copyTo = {}) {
    return Cleaner::run(f, permanent, archiveTo, copyTo);
}

// The folder that holds a file.
std::string folderOf(const std::string& file) {
    // Returns a string of its own, so the result stays valid when `file` is a temporary, as it is
    // in the calls that pass the result of `tree.file` directly.
    return std::string(Paths::parent(file));
}

// The mode bits of the item itself, without the file type; for a link these are the link's own and
// not its target's. A path that cannot be examined gives 0, because `st` starts zeroed.
mode_t permissions(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// True for a dangling link too, and false when nothing is at the path, so a passing check also
// proves that the item is still there.
bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The pair a clean records for an item now at `to` in the Trash, with that item's identity.
Moved movedTo(const std::string& from, const std::string& to) {
    // Call this after the clean: the identity is read from what is at `to` at that moment. With
    // nothing there the identity stays empty.
    const std::optional<Trash::Seen> seen = Trash::seenAt(AT_FDCWD, to);
    return Moved{from, to, seen ? std::optional(Trash::identity(*seen)) : std::nullopt};
}

// The common end of the permission messages. Tests put "No permission for " and the last component
// of the path in front of it.
const std::string kNoPermission = ": it belongs to the system or needs Full Disk Access.";

TEST(CleanerRules, AllowsOnlyTheCleanableFolders) {
    // While this lives, HOME and the system folders point into the temporary tree, so rules for
    // "/Applications" and the like apply to `a`, `l` and `v` here.
    CleanFixture fx;
    const std::string h = fx.home, a = fx.applications, l = fx.library, v = fx.volumes;
    // A fixed id handed to `allows`, so the `.Trashes` rows come out the same whoever runs the
    // suite: `.Trashes/501` may be emptied and `.Trashes/502` may not.
    const uid_t uid = 501;
    struct Row {
        // One path with the two answers expected for it. They are separate because neither follows
        // from the other: the Caches folder may be emptied but not removed, while an application
        // in the system folder may be removed but not emptied.
        std::string path;
        bool empty;   // deleteContents
        bool remove;  // delete and trash
    };
    // Most places appear both as the folder itself and as an item below it, since the answer
    // changes with depth: `.Trash` can only be emptied, `.Trash/x` can also be removed. The NUL
    // row needs std::string(1, '\0'), because a plain literal would end at that character and test
    // a different path.
    const Row rows[] = {
        {h, false, false},
        {h + "/Library", false, false},
        {h + "/Library/Caches", true, false},
        {h + "/Library/Caches/x", true, true},
        {h + "/Library/Caches/x/", true, true},
        {h + "/Documents", false, false},
        {h + "/Downloads/x", true, true},
        {h + "/.Trash", true, false},
        {h + "/.Trash/", true, false},
        {h + "/.Trash/x", true, true},
        {h + "/Applications/Foo.app", true, true},
        {a, false, false},
        {a + "/", false, false},
        {a + "/Some.app", false, true},
        {l + "/Caches", false, false},
        {l + "/Caches/com.example", true, true},
        {l + "/Logs/x", true, true},
        {l + "/Other/x", false, false},
        {v + "/Disk/.Trashes/501", true, false},
        {v + "/Disk/.Trashes/502", false, false},
        {v + "/Disk/.Trashes/501/x", false, false},
        {v + "/Disk/x", false, false},
        // ".." is refused as written, even where the standardised path would pass.
        {h + "/Library/Caches/../../Downloads/x", false, false},
        {h + "/Library/Caches/x/..", false, false},
        {a + "/Some.app/../../etc", false, false},
        {"Library/Caches/x", false, false},
        {h + "/Library" + std::string(1, '\0') + "/Caches/x", false, false},
        {"/etc/x", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Cleaner::allows(row.path, CleanAction::deleteContents, h, uid), row.empty) << row.path;
        // Both kinds take the item itself away, so they share the `remove` column.
        for (CleanAction::Kind kind : {CleanAction::delete_, CleanAction::trash})
            EXPECT_EQ(Cleaner::allows(row.path, kind, h, uid), row.remove) << row.path;
    }

    // Without a usable home folder nothing is below it ("" would put "/etc/x" two levels down); the
    // system folders keep their rules.
    for (const std::optional<std::string>& none :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("/"),
          std::optional<std::string>("home")}) {
        // The homes tried are absent, empty, the root and a relative name. All three kinds must
        // refuse for each of them, even for paths that the table above allows with a real home.
        for (CleanAction::Kind kind :
             {CleanAction::deleteContents, CleanAction::delete_, CleanAction::trash}) {
            EXPECT_FALSE(Cleaner::allows(h + "/Library/Caches/x", kind, none, uid));
            EXPECT_FALSE(Cleaner::allows(h + "/Downloads/x", kind, none, uid));
            EXPECT_FALSE(Cleaner::allows("/etc/x", kind, none, uid));
        }
        // This rule depends on the applications folder from the system locations, not on the home,
        // so it must survive a missing home.
        EXPECT_TRUE(Cleaner::allows(a + "/Some.app", CleanAction::trash, none, uid));
    }

    // The process's own home folder and user id.
    EXPECT_TRUE(Cleaner::allows(h + "/Library/Caches/x", CleanAction::delete_));
    // With the defaults the id is the process's own, so the folder is named after getuid() and not
    // after the 501 used in the table.
    EXPECT_TRUE(
        Cleaner::allows(v + "/Disk/.Trashes/" + std::to_string(::getuid()), CleanAction::deleteContents));
}

// A cache folder with files, a subfolder, a link to a folder of the user's and a dangling link;
// beside it a link to that folder, named with a trailing "/", and a path that does not exist.
struct CacheFixture {
    // Must stay the first member: the initialisers below run in declaration order and create their
    // files through it.
    CleanFixture fx;
    std::string app = folderOf(fx.tree.file("home/Library/Caches/app/a.bin", "a"));
    std::string keep = folderOf(fx.tree.file("home/Documents/keep/notes.txt", "mine"));
    // Points at the user's own folder. Following it would reach notes.txt, which `keepIntact`
    // watches.
    std::string linked = fx.tree.symlink("home/Library/Caches/linked", keep);
    std::string missing = fx.home + "/Library/Caches/missing";

    // Runs after the members are set, so `keep` can be used as a link target. The nested file
    // shows that removal goes deeper than one level, and the two links show that it takes links
    // inside a folder as links.
    CacheFixture() {
        fx.tree.file("home/Library/Caches/app/deep/b.bin", "b");
        fx.tree.symlink("home/Library/Caches/app/keep", keep);
        fx.tree.symlink("home/Library/Caches/app/dead", fx.home + "/nowhere");
    }
    // The trailing "/" matters: the system resolves "linked/" to the folder behind the link, so an
    // action that used the path as written would work on `keep`. The missing path must count as
    // already gone and cause no problem message.
    Finding cacheFinding(CleanAction::Kind kind) const {
        return finding("known:app", kind, {app, linked + "/", missing});
    }
    // Compares the text and not just the presence of the file, so an emptied or replaced notes.txt
    // is noticed as well.
    bool keepIntact() const { return Files::read(keep + "/notes.txt") == "mine"; }
};

// Every block builds a fresh CacheFixture, because each action uses up the files of the one
// before.
TEST(CleanerPaths, EachActionTakesLinksAsThemselves) {
    {
        SCOPED_TRACE("deleteContents");
        CacheFixture c;
        const CleanOutcome out = clean(c.cacheFinding(CleanAction::deleteContents));
        EXPECT_FALSE(out.ok);
        // One problem only: `app` is emptied without complaint and `missing` is silent. The name
        // is shown without the trailing "/" it was given with.
        EXPECT_EQ(out.message, "linked: it is a link, left alone.");
        EXPECT_TRUE(out.moved.empty());
        EXPECT_TRUE(exists(c.app));
        // The folder stays but has lost its files, its subfolder and both links, the dangling one
        // included.
        EXPECT_TRUE(Files::list(c.app).empty());
        EXPECT_TRUE(isLink(c.linked));  // a link is never a folder to empty, nor removed in its place
        EXPECT_TRUE(c.keepIntact());
    }
    // A trash action with `permanent` set must end exactly like a delete, so both run through the
    // same checks.
    for (const bool permanent : {false, true}) {
        SCOPED_TRACE(permanent ? "trash, permanent" : "delete");
        CacheFixture c;
        const CleanOutcome out =
            clean(c.cacheFinding(permanent ? CleanAction::trash : CleanAction::delete_), permanent);
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.message, "Done.");
        // Nothing was put in the Trash, so there is no pair from which an item could be put back.
        EXPECT_TRUE(out.moved.empty());
        EXPECT_FALSE(exists(c.app));
        EXPECT_FALSE(exists(c.linked));
        EXPECT_TRUE(c.keepIntact());
        // Shows that a permanent clean leaves no copy behind in the Trash.
        EXPECT_FALSE(exists(c.fx.home + "/.Trash/app"));
    }
    {
        SCOPED_TRACE("trash");
        CacheFixture c;
        const CleanOutcome out = clean(c.cacheFinding(CleanAction::trash));
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.message, "Done.");
        const std::string trash = c.fx.home + "/.Trash";
        // The pairs come in the order of the finding's paths. `missing` adds none, and `linked` is
        // recorded without its trailing "/".
        EXPECT_THAT(out.moved,
                    ElementsAre(movedTo(c.app, trash + "/app"), movedTo(c.linked, trash + "/linked")));
        EXPECT_FALSE(exists(c.app));
        EXPECT_TRUE(isLink(trash + "/linked"));
        // A link inside a moved folder travels as a link; its target is not pulled into the Trash.
        EXPECT_TRUE(isLink(trash + "/app/keep"));
        EXPECT_EQ(Files::read(trash + "/app/a.bin"), "a");
        EXPECT_TRUE(c.keepIntact());
    }
}

// A link where a folder is to be emptied (caches moved to another disk with a link left behind, a
// Trash that is a link) stays as it is and is said to be one: emptying it would take what it points
// to, and removing it instead would leave all that and say "Done.".
TEST(CleanerPaths, EmptyingALinkLeavesItAndSaysSo) {
    CleanFixture fx;
    fx.tree.file("other-disk/Caches/com.example/data", "cache");
    fx.tree.file("other-disk/Trash/old.txt", "trashed");
    const std::string notes = fx.tree.file("home/Documents/notes.txt", "mine");
    // Two links to folders whose places may normally be emptied, one link to a file and one that
    // points nowhere. The last must be reported as a link and not passed over as gone.
    const std::string rows[] = {
        fx.tree.symlink("home/Library/Caches", fx.tree.path("other-disk/Caches")),
        fx.tree.symlink("home/.Trash", fx.tree.path("other-disk/Trash")),
        fx.tree.symlink("home/Library/Logs/notes", notes),
        fx.tree.symlink("home/Library/Logs/dead", fx.tree.path("nowhere")),
    };
    for (const std::string& link : rows) {
        // Lists the whole tree, so a change to the link, to what it points at or to anything else
        // shows up in the comparison after the clean.
        const test::Listing before = test::listing(fx.tree.root());
        const CleanOutcome out = clean(finding("known:x", CleanAction::deleteContents, {link}));
        EXPECT_FALSE(out.ok) << link;
        EXPECT_EQ(out.message, std::string(Paths::lastComponent(link)) + ": it is a link, left alone.");
        EXPECT_EQ(test::listing(fx.tree.root()), before) << link;
    }
}

TEST(CleanerPaths, EveryErrorButGoneIsAProblem) {
    CleanFixture fx;
    const std::string caches = fx.tree.dir("home/Library/Caches");
    const std::string inner = fx.tree.file("home/Documents/keep/inner.txt", "mine");
    fx.tree.symlink("home/Library/Caches/via", fx.home + "/Documents/keep");
    // Longer than the 255 bytes that Linux file systems commonly allow for one name, so the lookup
    // fails with an error other than "not found", even though no such file exists.
    const std::string longName(300, 'n');
    // Four paths for four different problems: a name that is too long, a way through a link, a
    // path outside the home, and a folder in the home that is not cleanable.
    const CleanOutcome out = clean(finding(
        "known:x", CleanAction::delete_,
        {caches + "/" + longName, caches + "/via/inner.txt", "/etc/brimvale-never", fx.home + "/Documents"}));
    EXPECT_FALSE(out.ok);
    // The first two problems are written out in path order and the rest are counted: 4 problems
    // less 2 shown gives "and 2 more".
    EXPECT_EQ(out.message, longName + ": File name too long. · Refused, a folder on its way is a link: " +
                               caches + "/via/inner.txt · and 2 more");
    // The file behind the link `via` is untouched, although the path as written lies below Caches.
    EXPECT_EQ(Files::read(inner), "mine");

    // Exactly two problems are both written out, with no count after them.
    const CleanOutcome two =
        clean(finding("known:y", CleanAction::trash, {"/etc/brimvale-never", fx.home + "/Documents"}));
    EXPECT_EQ(two.message,
              "Refused, outside the cleanable folders: /etc/brimvale-never · Refused, outside the "
              "cleanable folders: " +
                  fx.home + "/Documents");
}

TEST(CleanerPaths, AnImmutableItemIsNoPermissionAndNoModeChangesThroughALink) {
    CleanFixture fx;
    const std::string app = fx.tree.dir("home/Library/Caches/app");
    const std::string locked = fx.tree.file("home/Library/Caches/app/locked.bin", "x");
    // An ordinary neighbour of the locked file, to show that one failure does not stop the rest of
    // the folder from being emptied.
    const std::string other = fx.tree.file("home/Library/Caches/app/other.bin", "y");
    const std::string keep = folderOf(fx.tree.file("home/Documents/keep/notes.txt", "mine"));
    ::chmod(keep.c_str(), 0555);
    const std::string frozen = fx.tree.dir("home/Library/Caches/frozen");
    // Has to be made before `frozen` becomes immutable, since an immutable folder accepts no new
    // entries and lets none go.
    const std::string link = fx.tree.symlink("home/Library/Caches/frozen/keep", keep);
    // Declared after `fx`, so it is destroyed first and clears the attributes while the tree still
    // exists; otherwise the tree could not be removed.
    ImmutableGuard guard;
    if (!guard.set(locked)) GTEST_SKIP() << "no immutable attribute here";
    ASSERT_TRUE(guard.set(frozen));

    const CleanOutcome emptied = clean(finding("known:app", CleanAction::deleteContents, {app}));
    EXPECT_FALSE(emptied.ok);
    EXPECT_EQ(emptied.message, "No permission for locked.bin" + kNoPermission);
    EXPECT_FALSE(exists(other));
    EXPECT_TRUE(exists(locked));

    // Moving an immutable file is refused just as deleting it is, so the trash action must give
    // the same message.
    const CleanOutcome trashed = clean(finding("known:locked", CleanAction::trash, {locked}));
    EXPECT_FALSE(trashed.ok);
    EXPECT_EQ(trashed.message, "No permission for locked.bin" + kNoPermission);

    // The retry after a refused removal changes modes of real folders only, never through a link.
    const CleanOutcome unlinked = clean(finding("known:keep", CleanAction::delete_, {link}));
    EXPECT_FALSE(unlinked.ok);
    EXPECT_EQ(unlinked.message, "No permission for keep" + kNoPermission);
    EXPECT_TRUE(isLink(link));
    // Changing a mode by path follows links, so a retry that did this to `link` would show here as
    // a mode other than 0555.
    EXPECT_EQ(permissions(keep), 0555u);
    EXPECT_EQ(Files::read(keep + "/notes.txt"), "mine");
}

// Runs `work` on a thread of its own whose effective user and group are "nobody", the rest of the
// process staying root; in the caller's thread when the process is not root. False when the
// switch is refused.
bool asNobody(const std::function<void()>& work) {
    // A process that is not root is already held to the permission bits, so no switch is needed.
    if (::geteuid() != 0) {
        work();
        return true;
    }
    bool switched = false;
    // The group is changed first, because a thread that has given up user 0 may no longer change
    // its group. Each -1 leaves the real or saved id as it was. The C library's own setresuid
    // would switch every thread of the process.
    std::thread([&] {
        // The raw calls change this thread's credentials only.
        if (::syscall(SYS_setresgid, -1, 65534, -1) != 0 || ::syscall(SYS_setresuid, -1, 65534, -1) != 0)
            return;
        switched = true;
        work();
    }).join();
    // Read only after the join, so the thread's write to `switched` is complete.
    return switched;
}

TEST(CleanerPaths, AFolderThatCannotBeListedIsAProblemAndReadOnlyFoldersAreOpenedUp) {
    CleanFixture fx;
    // Root ignores permission bits, so the cleans below must run as another user, and that user
    // has to own what it is meant to be able to change.
    const bool root = ::geteuid() == 0;
    const auto own = [root](const std::string& path) {
        if (root) ::chown(path.c_str(), 65534, 65534);
    };
    ::chmod(fx.tree.root().c_str(), 0711);
    const std::string app = fx.tree.dir("home/Library/Caches/app");
    own(app);
    // Not handed over with `own`, unlike `app` and `readOnly`. Its mode is set to 0, so it cannot
    // be listed during the cleans.
    const std::string locked = folderOf(fx.tree.file("home/Library/Caches/app/locked/data", "d"));
    ::chmod(locked.c_str(), 0);
    const std::string keep = folderOf(fx.tree.file("home/Documents/keep/notes.txt", "mine"));
    // With mode 0500 its entries cannot be removed until the folder is made writable, which its
    // owner may do.
    const std::string readOnly = folderOf(fx.tree.file("home/Library/Caches/app/ro/file", "f"));
    fx.tree.symlink("home/Library/Caches/app/ro/keep", keep);
    // chown follows links, so the link inside `readOnly` is left out here and gets its owner
    // through lchown. Owners are set before the modes are tightened.
    for (const std::string& path : {keep, keep + "/notes.txt", readOnly, readOnly + "/file"}) own(path);
    ::lchown((readOnly + "/keep").c_str(), root ? 65534 : ::getuid(), root ? 65534 : ::getgid());
    ::chmod(keep.c_str(), 0500);
    ::chmod(readOnly.c_str(), 0500);

    // Filled in on the other thread and checked on this one, after it has ended.
    CleanOutcome folder, contents;
    if (!asNobody([&] {
            folder = clean(finding("known:locked", CleanAction::deleteContents, {locked}));
            contents = clean(finding("known:app", CleanAction::deleteContents, {app}));
        }))
        GTEST_SKIP() << "cannot act as another user here";
    ::chmod(locked.c_str(), 0700);

    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.message, "No permission for locked" + kNoPermission);
    EXPECT_FALSE(contents.ok);
    // Emptying the parent names the inner folder that could not be listed, with the same text as
    // when that folder is asked for directly.
    EXPECT_EQ(contents.message, "No permission for locked" + kNoPermission);
    // Can be seen because the mode was set back to 0700 after the cleans; with mode 0 only root
    // could look inside.
    EXPECT_TRUE(exists(locked + "/data"));
    EXPECT_FALSE(exists(readOnly));
    // The link inside `readOnly` leads here. An unchanged 0500 shows that opening up folders did
    // not go through it, although the acting user could have changed this mode.
    EXPECT_EQ(permissions(keep), 0500u);
    EXPECT_EQ(Files::read(keep + "/notes.txt"), "mine");
}

TEST(CleanerPaths, TrashedItemsGoBackThroughTheRestorer) {
    CleanFixture fx;
    const std::string app = folderOf(fx.tree.file("home/Library/Caches/app/a.db", "a"));
    const std::string download = fx.tree.file("home/Downloads/b.zip", "b");
    const std::string link = fx.tree.symlink("home/Library/Caches/ln", fx.home + "/Documents");
    // A folder, a plain file and a link from two different parents, so each has to return to its
    // own place.
    const CleanOutcome out = clean(finding("known:app", CleanAction::trash, {app, download, link}));
    ASSERT_TRUE(out.ok) << out.message;
    // Stops the test here if the count is wrong, because the pairs are what the restorer works
    // from.
    ASSERT_EQ(out.moved.size(), 3u);

    CleanRecord::Item item;
    item.moved = out.moved;
    EXPECT_TRUE(Restorer::canPutBack(item, fx.home));
    // All 3 pairs go back and the second part of the result stays empty.
    EXPECT_EQ(Restorer::putBack(item, fx.home), (Restorer::Result{3, {}}));
    EXPECT_EQ(Files::read(app + "/a.db"), "a");
    EXPECT_EQ(Files::read(download), "b");
    // The link comes back as a link, not as the folder it points to.
    EXPECT_TRUE(isLink(link));
}

TEST(CleanerSafeguards, ZipAndCopyComeFirstAndAFailedCopyRemovesNothing) {
    CleanFixture fx;
    const std::string site = folderOf(fx.tree.file("home/Projects/site/index.html", "<p>"));
    const std::string archives = fx.tree.path("archives");
    const CleanOutcome zipped =
        clean(finding("git:" + site, CleanAction::trash, {site}, Section::git), false, archives);
    ASSERT_TRUE(zipped.ok) << zipped.message;
    ASSERT_TRUE(zipped.archive);
    // Only the start of the name is checked: the folder's own name and a space. The rest is left
    // open.
    EXPECT_THAT(*zipped.archive, StartsWith(archives + "/site "));
    EXPECT_EQ(zipped.message, "Archived to " + *zipped.archive + ". Done.");
    EXPECT_TRUE(exists(*zipped.archive));
    // The zip comes in addition to the Trash; the folder itself is still moved there.
    EXPECT_TRUE(exists(fx.home + "/.Trash/site/index.html"));

    // Deleted for good, still copied and checked first, because the finding itself goes to the Trash.
    const std::string other = fx.tree.path("other-disk");
    // Each film contains its own name, so reading "b.mov" from the copy proves that the right
    // content arrived under the right name.
    std::vector<std::string> films;
    for (const char* name : {"a.mov", "b.mov", "c.mov"})
        films.push_back(fx.tree.file("home/Movies/" + std::string(name), name));
    const CleanOutcome copied =
        clean(finding("large:films", CleanAction::trash, films, Section::largeFiles, 30), true, std::nullopt,
              other);
    EXPECT_TRUE(copied.ok) << copied.message;
    EXPECT_EQ(copied.copy, other);
    EXPECT_EQ(copied.message, "Copied to " + other + " and checked. Done.");
    // `permanent` is set, so the originals are gone and nothing is recorded to put back; the copy
    // is all that remains.
    EXPECT_TRUE(copied.moved.empty());
    for (const std::string& film : films) EXPECT_FALSE(exists(film));
    EXPECT_EQ(Files::read(other + "/b.mov"), "b.mov");

    const std::string kept = fx.tree.file("home/Movies/kept.mov", "k");
    const CleanOutcome failed = clean(
        finding("large:two", CleanAction::trash, {kept, fx.home + "/Movies/gone.mov"}, Section::largeFiles),
        false, std::nullopt, other);
    EXPECT_FALSE(failed.ok);
    // A path that is gone is no problem for a plain removal, but when a copy was asked for it
    // fails the whole clean before anything is removed.
    EXPECT_EQ(failed.message, "Not copied, so not removed: gone.mov: it is gone.");
    EXPECT_FALSE(failed.copy);
    EXPECT_EQ(Files::read(kept), "k");
    // No part of the failed copy is left in the target folder, even though this file could have
    // been copied.
    EXPECT_FALSE(exists(other + "/kept.mov"));
}

TEST(CleanerCommands, EveryShapeTheScannersBuildRunsThroughItsTool) {
    CleanFixture fx;
    for (const char* tool : {"bin/brew", "bin/docker", "bin/xcrun"})
        recordingTool(fx.tree, tool, "printf 'one\\ntwo\\n\\nthree\\nfour\\nfive\\n'");
    // The guard's own questions get empty answers: a repository with nothing to object to.
    recordingTool(fx.tree, "bin/git",
                  "case \"$*\" in *' gc --prune=now') echo 'Nothing new to pack.' >&2;; esac");
    const std::string repo = fx.tree.dir("home/Projects/site");

    // For each tool, the arguments of its calls in order, without the program name, which the
    // recording leaves out as well.
    std::map<std::string, std::vector<std::vector<std::string>>> expected;
    // Goes through the full list of kinds, so a newly added one is run here too.
    for (const CleanCommands::Kind kind : CleanCommands::all()) {
        const bool git = kind == CleanCommands::Kind::gitRepack;
        const bool simulator = kind == CleanCommands::Kind::simulatorDelete;
        // The argument has to suit the kind: a repository path for Git, a device identifier for
        // the simulator, and a plain name for the others.
        const CleanAction action =
            CleanCommands::action(kind, git         ? repo
                                        : simulator ? "0F6E9A2C-47B1-4C3D-9E2A-5B8D1C7F3A60"
                                                    : "thing");
        const CleanOutcome out = clean(finding("tool", action, {}));
        EXPECT_TRUE(out.ok) << action.arguments[0] << " " << action.arguments[1];
        // The message is the last three lines that are not blank, so "one" and "two" drop out of
        // the five printed. The fake Git writes only to its error output, and that line is used
        // instead.
        EXPECT_EQ(out.message, git ? "Nothing new to pack." : "three · four · five");
        if (!git)
            expected[action.arguments[0]].emplace_back(action.arguments.begin() + 1, action.arguments.end());
    }
    // The other accepted form of the simulator command, a fixed word in place of an identifier.
    const CleanAction unavailable =
        CleanCommands::action(CleanCommands::Kind::simulatorDelete, "unavailable");
    EXPECT_TRUE(clean(finding("tool", unavailable, {})).ok);
    expected["xcrun"].emplace_back(unavailable.arguments.begin() + 1, unavailable.arguments.end());
    for (const auto& [tool, calls] : expected)
        EXPECT_EQ(recordedCalls(fx.tree, "bin/" + tool), calls) << tool;
    // Git is checked apart from the other tools because the guard asks its own questions first;
    // only the last call has to be the repack.
    const auto gitCalls = recordedCalls(fx.tree, "bin/git");
    ASSERT_FALSE(gitCalls.empty());
    const std::vector<std::string> guarded = GitGuard::command(repo, {"gc", "--prune=now"});
    EXPECT_EQ(gitCalls.back(), std::vector<std::string>(guarded.begin() + 1, guarded.end()));
}

TEST(CleanerCommands, AnyOtherListIsRefusedAndNeverRuns) {
    CleanFixture fx;
    // The fakes do nothing but record, so a command that slipped through would leave a trace
    // without doing harm.
    for (const char* tool : {"bin/brew", "bin/docker", "bin/xcrun", "bin/git", "bin/sh"})
        recordingTool(fx.tree, tool, "");
    const std::string repo = fx.tree.dir("home/Projects/site");
    const std::string marker = fx.tree.path("ran");
    // Mostly near misses of accepted commands: an option where a name belongs, an empty name, a
    // tool given by its full path, a relative path or one with "..", and an extra argument. The
    // three identifiers fail by one digit too few, by a G that is not hexadecimal, and by a "+" in
    // place of the first "-".
    const std::vector<std::vector<std::string>> foreign = {
        {"sh", "-c", "touch '" + marker + "'"},
        {"/bin/sh", "-c", "touch '" + marker + "'"},
        {"brew", "uninstall", "--force"},
        {"brew", "autoremove", "--dry-run"},
        {"/usr/local/bin/brew", "autoremove"},
        {"docker", "rmi", "-f"},
        {"docker", "volume", "rm", ""},
        {"xcrun", "simctl", "delete", "-h"},
        // Only a device's own identifier, or the unavailable ones: never every simulator at once.
        {"xcrun", "simctl", "delete", "all"},
        {"xcrun", "simctl", "delete", "booted"},
        {"xcrun", "simctl", "delete", "iPhone 15"},
        {"xcrun", "simctl", "delete", "0F6E9A2C-47B1-4C3D-9E2A-5B8D1C7F3A6"},
        {"xcrun", "simctl", "delete", "0F6E9A2C-47B1-4C3D-9E2A-5B8D1C7F3A6G"},
        {"xcrun", "simctl", "delete", "0F6E9A2C+47B1-4C3D-9E2A-5B8D1C7F3A60"},
        {"git", "-C", "Projects/site", "gc", "--prune=now"},
        {"git", "-C", repo + "/../site", "gc", "--prune=now"},
        {"git", "-C", repo + "/", "gc", "--prune=now"},
        {"git", "-C", repo, "gc", "--prune=now", "--aggressive"},
        {"git", "-C", repo, "-c", "core.pager=x", "gc"},
        {},
    };
    for (const auto& arguments : foreign) {
        // Builds the action directly, not through CleanCommands::action, as a finding with
        // arguments from elsewhere would.
        const CleanOutcome out = clean(finding("loaded", CleanAction(CleanAction::command, arguments), {}));
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.message, "Refused, not a command Brimvale proposes.");
    }
    // Catches a shell started by its full path, which would bypass the fake `sh` and leave no
    // recording.
    EXPECT_FALSE(exists(marker));
    // The list includes Git, so the refusal comes before the guard has asked the repository
    // anything.
    for (const char* tool : {"bin/brew", "bin/docker", "bin/xcrun", "bin/git", "bin/sh"})
        EXPECT_TRUE(recordedCalls(fx.tree, tool).empty()) << tool;
}

TEST(CleanerCommands, FailuresAndUnaskableRepositories) {
    CleanFixture fx;
    recordingTool(fx.tree, "bin/brew", "exit 1");
    const CleanOutcome failed =
        clean(finding("brew:autoremove", CleanCommands::action(CleanCommands::Kind::brewAutoremove), {}));
    EXPECT_FALSE(failed.ok);
    // The tool printed nothing, so there is no output to show and the plain text is used.
    EXPECT_EQ(failed.message, "Failed.");

    // Git says the configuration cannot be read: nothing is repacked.
    recordingTool(fx.tree, "bin/git", "case \"$*\" in *' config '*) exit 1;; esac");
    const std::string repo = fx.tree.dir("home/Projects/site");
    const CleanOutcome refused =
        clean(finding("gitgc:" + repo, CleanCommands::action(CleanCommands::Kind::gitRepack, repo), {}));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "Not run: Git cannot safely be asked about this repository.");
    // The guard's own questions may be recorded here, but no call may have `gc` among its
    // arguments.
    for (const auto& call : recordedCalls(fx.tree, "bin/git"))
        EXPECT_THAT(call, testing::Not(testing::Contains("gc")));
}

TEST(CleanerHandOver, AdministratorCloudAndNothingToDo) {
    CleanFixture fx;
    // This dialog runs the command it is given, so the helper really deletes the folder in the
    // fixture's Library.
    fx.pkexec(Dialog::approved);
    const std::string cache = folderOf(fx.tree.file("Library/Caches/com.example/data"));
    const CleanOutcome admin =
        clean(finding("system:cache", CleanAction::adminDelete, {cache}, Section::system));
    EXPECT_TRUE(admin.ok) << admin.message;
    EXPECT_EQ(admin.message, "Done.");
    EXPECT_FALSE(exists(cache));

    // The dialog would approve this one too, so the failure comes from the check on the command
    // and not from the user's answer.
    const CleanOutcome command =
        clean(finding("system:odd", CleanAction(CleanAction::adminCommand, {"/bin/sh", "-c", "true"}), {},
                      Section::system));
    EXPECT_FALSE(command.ok);
    EXPECT_EQ(command.message, "Refused, not an allowed administrator command.");

    const std::string docs = fx.tree.dir("home/Library/Mobile Documents/com~apple~CloudDocs/Docs");
    // One folder inside the cloud drive and one outside it.
    const Finding cloud =
        finding("cloud:docs", CleanAction::evict, {docs, fx.home + "/Downloads"}, Section::cloud);
    const CleanOutcome evicted = clean(cloud);
    // Asks the cloud code directly with the same finding and compares, so the test holds the
    // hand-over to passing the result on unchanged without fixing the message text here.
    const CleanOutcome direct = Cloud::evict(cloud);
    EXPECT_EQ(evicted.ok, direct.ok);
    EXPECT_EQ(evicted.message, direct.message);
    EXPECT_FALSE(evicted.ok);

    // The path may exist or not; an action of this kind does nothing with it and must not report
    // success.
    const CleanOutcome none = clean(finding("info", CleanAction::none, {fx.home + "/Downloads"}));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.message, "Nothing to do for this item.");
}

}  // namespace
