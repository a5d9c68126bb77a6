// Copying to another disk before removal: the room check, names that never merge into anything,
// and the byte-for-byte check of the copy.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "clean/cleaner.hpp"
#include "clean/mover.hpp"
#include "clean_fixture.hpp"
#include "support/unprivileged.hpp"
#include "util/files.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

std::string copied(const Mover::Result& r) {
    const std::string* p = std::get_if<std::string>(&r);
    return p ? *p : "(no copy: " + std::get<Mover::Problem>(r).message + ")";
}

std::string problem(const Mover::Result& r) {
    const Mover::Problem* p = std::get_if<Mover::Problem>(&r);
    return p ? p->message : "(no problem)";
}

Mover::FreeSpace freeSpace(std::optional<std::int64_t> bytes) {
    return [bytes](const std::string&) { return bytes; };
}

TEST(Mover, AppliesToTrashFindingsOfTheCopiedSectionsInsideHome) {
    const std::string home = "/home/me";
    const auto finding = [&](Section section, std::size_t count, CleanAction action = CleanAction::trash) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i)
            paths.push_back(home + "/Movies/" + std::to_string(i) + ".mov");
        return Finding("big:" + std::to_string(count), section, "", "", "", paths, 0, Safety::review, action);
    };
    for (Section s : {Section::largeFiles, Section::media, Section::git, Section::downloads,
                      Section::containers, Section::duplicates})
        EXPECT_TRUE(Mover::applies(finding(s, 1), home)) << Sections::rawValue(s);
    EXPECT_TRUE(Mover::applies(finding(Section::largeFiles, 200), home));
    EXPECT_FALSE(Mover::applies(finding(Section::largeFiles, 201), home));
    EXPECT_FALSE(Mover::applies(finding(Section::largeFiles, 0), home));
    EXPECT_FALSE(Mover::applies(finding(Section::caches, 1), home));
    EXPECT_FALSE(Mover::applies(finding(Section::largeFiles, 1, CleanAction::delete_), home));
    Finding outside = finding(Section::largeFiles, 3);
    outside.paths[1] = "/home/meg/film.mov";
    EXPECT_FALSE(Mover::applies(outside, home));
    EXPECT_FALSE(Mover::applies(finding(Section::largeFiles, 1), ""));
}

TEST(Mover, RoomCheckKeepsHeadroomOnTheDestination) {
    CleanFixture fx;
    const std::string film = fx.tree.file("home/Movies/film.mov", "frames");
    const std::string dest = fx.tree.path("disk/Backup");
    // Room for the item, but not for the headroom besides, and no room even for the item.
    EXPECT_EQ(problem(Mover::copy(film, dest, 60'000'000, freeSpace(150'000'000))),
              "not enough room at the destination: 150 MB free, 60 MB needed and 100 MB kept free.");
    EXPECT_EQ(problem(Mover::copy(film, dest, 50'000'001, freeSpace(150'000'000))).substr(0, 35),
              "not enough room at the destination:");
    EXPECT_EQ(problem(Mover::copy(film, dest, 200'000'000, freeSpace(150'000'000))),
              "not enough room at the destination: 150 MB free, 200 MB needed.");
    // What is free rounded down and what is needed up: never figures that read as enough.
    EXPECT_EQ(problem(Mover::copy(film, dest, 60'000'000, freeSpace(159'990'000))),
              "not enough room at the destination: 159.9 MB free, 60 MB needed and 100 MB kept free.");
    EXPECT_EQ(problem(Mover::copy(film, dest, 150'000'001, freeSpace(150'000'000))),
              "not enough room at the destination: 150 MB free, 150.1 MB needed.");
    EXPECT_TRUE(Files::list(dest).empty());
    EXPECT_EQ(copied(Mover::copy(film, dest, 50'000'000, freeSpace(150'000'000))), dest + "/film.mov");
    EXPECT_EQ(copied(Mover::copy(film, dest, 60'000'000, freeSpace(std::nullopt))), dest + "/film 2.mov");
    EXPECT_EQ(copied(Mover::copy(film, dest, 0, freeSpace(0))), dest + "/film 3.mov");
}

TEST(Mover, CopiesIntoAFreshNameAndNeverMergesIntoAnother) {
    CleanFixture fx;
    fx.tree.filled("home/Album/sub/a.bin", 300'000, 'a');
    fx.tree.file("home/Album/empty.txt");
    fx.tree.symlink("home/Album/latest", "sub/a.bin");
    fx.tree.file("disk/Album/old.txt", "theirs");
    fx.tree.symlink("disk/Album 2", fx.tree.path("nowhere"));  // a dangling link holds its name
    const std::string dest = fx.tree.path("disk");

    const auto made = Mover::copy(fx.home + "/Album", dest, 300'000, freeSpace(std::nullopt));
    ASSERT_EQ(copied(made), dest + "/Album 3");
    EXPECT_EQ(Files::listSorted(dest + "/Album 3"), (std::vector<std::string>{"empty.txt", "latest", "sub"}));
    EXPECT_EQ(Files::listSorted(dest + "/Album"), std::vector<std::string>{"old.txt"});
    EXPECT_FALSE(Mover::verify(fx.home + "/Album", dest + "/Album 3").has_value());

    // A link is copied as itself, even when named with a trailing "/".
    fx.tree.symlink("home/Latest", fx.home + "/Album");
    EXPECT_EQ(copied(Mover::copy(fx.home + "/Latest/", dest, 0, freeSpace(std::nullopt))), dest + "/Latest");
    struct stat st {};
    EXPECT_TRUE(::lstat((dest + "/Latest").c_str(), &st) == 0 && S_ISLNK(st.st_mode));

    const std::string film = fx.tree.file("home/film.mov", "frames");
    EXPECT_EQ(copied(Mover::copy(film, dest, 6, freeSpace(std::nullopt))), dest + "/film.mov");
    EXPECT_EQ(copied(Mover::copy(film, dest, 6, freeSpace(std::nullopt))), dest + "/film 2.mov");
}

TEST(Mover, AFailedCopyOrCheckRemovesOnlyWhatItCreated) {
    struct Case {
        std::string cp;  // the fake's body; $5 is the destination
        std::string problem;
    };
    const Case cases[] = {
        {"/bin/cp \"$@\" && printf 'Z' | dd of=\"$5/sub/a.bin\" bs=1 seek=3 conv=notrunc 2>/dev/null",
         "the copy did not pass its check: sub/a.bin differs in the copy."},
        {"/bin/cp \"$@\" && : > \"$5/sub/a.bin\"",
         "the copy did not pass its check: sub/a.bin is missing or shorter in the copy."},
        {"/bin/mkdir -p \"$5/sub\"; echo 'cp: error writing: No space left on device' >&2; exit 1",
         "the copy did not finish (cp: error writing: No space left on device)."},
    };
    for (const Case& c : cases) {
        CleanFixture fx;
        fx.tree.filled("home/Album/sub/a.bin", 100'000, 'a');
        fx.tree.file("disk/Album/old.txt", "theirs");
        fx.tree.script("bin/cp", c.cp);
        const std::string dest = fx.tree.path("disk");
        EXPECT_EQ(problem(Mover::copy(fx.home + "/Album", dest, 0, freeSpace(std::nullopt))), c.problem);
        EXPECT_EQ(Files::listSorted(dest), std::vector<std::string>{"Album"});
        EXPECT_EQ(Files::listSorted(dest + "/Album"), std::vector<std::string>{"old.txt"});
        EXPECT_EQ(Files::read(fx.home + "/Album/sub/a.bin"), std::string(100'000, 'a'));
    }
}

// Someone else renames names in the destination while the copy runs (the fake cp does it just
// before the real one): nothing is written through a name they can swap, and nothing is replaced.
TEST(Mover, NothingIsWrittenThroughASwappedName) {
    struct Row {
        std::string name;
        std::string swap;  // $D is the destination, $V the folder of the other file
    };
    const Row rows[] = {
        {"the copy's name becomes a link", "ln -s \"$V/film.mov\" \"$D/film.mov\""},
        {"the private folder becomes a link",
         "for w in \"$D\"/.brimvale-copy-*; do mv \"$w\" \"$D/aside\" && ln -s \"$V\" \"$w\"; done"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanFixture fx;
        const std::string film = fx.tree.file("home/film.mov", "frames");
        const std::string victim = fx.tree.file("elsewhere/film.mov", "someone else's");
        const std::string dest = fx.tree.dir("disk");
        fx.tree.script("bin/cp", "D='" + dest + "'; V='" + fx.tree.path("elsewhere") + "'\n" + row.swap +
                                     "\nexec /bin/cp \"$@\"");
        const Mover::Result made = Mover::copy(film, dest, 0, freeSpace(std::nullopt));
        EXPECT_EQ(Files::read(victim), "someone else's");
        EXPECT_EQ(Files::listSorted(fx.tree.path("elsewhere")), std::vector<std::string>{"film.mov"});
        ASSERT_NE(std::get_if<std::string>(&made), nullptr) << problem(made);
        EXPECT_EQ(Files::read(std::get<std::string>(made)), "frames");
    }
}

// A later copy of a finding fails after someone put their own file where the first copy was: only
// the copy that was made is taken away again, and theirs stays.
TEST(Mover, AFailedFindingTakesBackOnlyItsOwnCopies) {
    CleanFixture fx;
    const std::string a = fx.tree.file("home/Movies/a.mov", "a");
    const std::string b = fx.tree.file("home/Movies/b.mov", "b");
    const std::string other = fx.tree.dir("other");
    fx.tree.script("bin/cp", "case \"$5\" in */b.mov) mv '" + other + "/a.mov' '" + other +
                                 "/a-moved.mov'; echo mine > '" + other +
                                 "/a.mov'; exit 1;; esac\nexec /bin/cp \"$@\"");
    const Finding f("large:two", Section::largeFiles, "", "Two", "", {a, b}, 0, Safety::review,
                    CleanAction::trash);
    const CleanOutcome out = Cleaner::run(f, false, std::nullopt, other);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, "Not copied, so not removed: b.mov: the copy did not finish (status 1).");
    EXPECT_EQ(Files::read(other + "/a.mov"), "mine\n");
    EXPECT_EQ(Files::read(other + "/a-moved.mov"), "a");
    EXPECT_EQ(Files::read(a), "a");
    EXPECT_EQ(Files::read(b), "b");
}

TEST(Mover, RefusesBeforeCreatingAnything) {
    CleanFixture fx;
    fx.tree.file("home/Album/a.jpg", "x");
    const std::string album = fx.home + "/Album";
    EXPECT_EQ(problem(Mover::copy(album, album + "/copies", 0, freeSpace(std::nullopt))),
              "the destination is inside what is being copied.");
    EXPECT_EQ(problem(Mover::copy(album, album + "/../Album/x", 0, freeSpace(std::nullopt))),
              "the destination is inside what is being copied.");
    EXPECT_FALSE(exists(album + "/copies"));
    EXPECT_FALSE(exists(album + "/x"));
    EXPECT_EQ(problem(Mover::copy(fx.home + "/Gone", fx.tree.path("disk"), 0, freeSpace(std::nullopt))),
              "it is gone.");
    EXPECT_FALSE(exists(fx.tree.path("disk")));
}

// The destination is opened without following a link below the home folder or a disk and must be
// the user's alone all the way (no folder of another user's on it, none open to others); the folders
// made for it are the user's alone, whatever the umask.
TEST(Mover, TheDestinationFollowsNoLinkAndWhatIsMadeForItIsPrivate) {
    CleanFixture fx;
    const std::string film = fx.tree.file("home/film.mov", "frames");
    const std::string elsewhere = fx.tree.dir("elsewhere");
    fx.tree.symlink("disk/link", elsewhere);
    const std::string theirs = fx.tree.dir("disk/theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const std::string open = fx.tree.dir("disk/open");
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    EXPECT_EQ(problem(Mover::copy(film, fx.tree.path("disk/link/Backup"), 0, freeSpace(std::nullopt))),
              "the destination cannot be created: a folder on its path is a link.");
    for (const std::string& folder : {theirs, theirs + "/Backup", open, open + "/Backup"}) {
        const std::string refused = folder.starts_with(theirs) ? theirs : open;
        EXPECT_EQ(problem(Mover::copy(film, folder, 0, freeSpace(std::nullopt))),
                  "the destination cannot be used: " + refused + " is not yours alone.")
            << folder;
    }
    for (const std::string& folder : {elsewhere, theirs, open}) EXPECT_TRUE(Files::list(folder).empty());

    const mode_t before = ::umask(0);
    const Mover::Result made = Mover::copy(film, fx.tree.path("disk/new/Backup"), 0, freeSpace(std::nullopt));
    ::umask(before);
    EXPECT_EQ(copied(made), fx.tree.path("disk/new/Backup/film.mov"));
    for (const char* folder : {"disk/new", "disk/new/Backup"}) {
        struct stat st {};
        EXPECT_TRUE(::lstat(fx.tree.path(folder).c_str(), &st) == 0 && (st.st_mode & 07777) == 0700)
            << folder;
    }
}

// A file of `length` bytes holding `bytes` at `at`: sparse (holes everywhere else), or, `dense`,
// written whole, as a file system that keeps no holes would keep it.
struct Layout {
    std::int64_t length;
    off_t at;
    std::string bytes;
    bool dense = false;
};

bool writeLayout(const std::string& path, const Layout& layout) {
    const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd || ::ftruncate(fd.get(), layout.length) != 0) return false;
    if (layout.dense) {
        const std::vector<char> zeros(1 << 20, 0);
        for (std::int64_t at = 0; at < layout.length; at += std::int64_t(zeros.size()))
            if (::pwrite(fd.get(), zeros.data(),
                         std::size_t(std::min<std::int64_t>(std::int64_t(zeros.size()), layout.length - at)),
                         at) < 0)
                return false;
    }
    return ::pwrite(fd.get(), layout.bytes.data(), layout.bytes.size(), layout.at) ==
           ssize_t(layout.bytes.size());
}

// Data against data, holes against holes or zeros: what the source holds, and only that, is what the
// copy must hold, whichever of them kept its holes.
TEST(Mover, ContentIsComparedByDataAndHoles) {
    constexpr std::int64_t kBig = 1'000'000'001;  // past where a sampled fingerprint would do
    constexpr std::int64_t kSmall = 3 << 20;
    struct Row {
        std::string name;
        Layout source;
        Layout copy;
        bool same;
    };
    const Row rows[] = {
        {"the same sparse file", {kBig, 31'250'000, "a"}, {kBig, 31'250'000, "a"}, true},
        {"a byte of its data differs", {kBig, 31'250'000, "a"}, {kBig, 31'250'000, "b"}, false},
        {"its data elsewhere", {kBig, 31'250'000, "a"}, {kBig, 700'000'000, "a"}, false},
        {"a shorter copy", {kBig, 31'250'000, "a"}, {kBig - 1, 31'250'000, "a"}, false},
        {"holes written out as zeros", {kSmall, 1'500'000, "abc"}, {kSmall, 1'500'000, "abc", true}, true},
        {"a byte in a hole of the source",
         {kSmall, 1'500'000, "abc"},
         {kSmall, 2'800'000, "abc", true},
         false},
        {"zeros of the source a hole in the copy",
         {kSmall, 1'500'000, "abc", true},
         {kSmall, 1'500'000, "abc"},
         true},
    };
    TempTree tree;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(writeLayout(tree.path("source"), row.source));
        ASSERT_TRUE(writeLayout(tree.path("copy"), row.copy));
        const platform::UniqueFd a(::open(tree.path("source").c_str(), O_RDONLY | O_CLOEXEC));
        const platform::UniqueFd b(::open(tree.path("copy").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(Mover::sameContent(a.get(), b.get(), row.source.length), row.same);
        EXPECT_EQ(Mover::sameContent(b.get(), a.get(), row.source.length), row.same);
        if (!row.same) {
            EXPECT_EQ(Mover::verify(tree.path("source"), tree.path("copy")),
                      row.source.length == row.copy.length ? "the file differs in the copy."
                                                           : "the file is missing or shorter in the copy.");
        } else {
            EXPECT_EQ(Mover::verify(tree.path("source"), tree.path("copy")), std::nullopt);
        }
    }
}

TEST(Mover, VerifyComparesSizesFirst) {
    TempTree t;
    t.file("a/sub/x", "12345");
    t.file("a/empty");
    t.file("b/sub/x", "1234");
    t.file("b/empty");
    t.file("c/sub/x", "12345");
    t.file("c/empty");
    t.file("c/extra", "copies may hold more");
    EXPECT_EQ(Mover::verify(t.path("a"), t.path("b")), "sub/x is missing or shorter in the copy.");
    EXPECT_FALSE(Mover::verify(t.path("a"), t.path("c")).has_value());
    EXPECT_EQ(Mover::verify(t.path("a"), t.path("c/sub/x")), "empty is missing or shorter in the copy.");
    EXPECT_EQ(Mover::verify(t.path("a"), t.path("missing")), "the copy cannot be read.");
    EXPECT_FALSE(Mover::verify(t.path("a/empty"), t.path("c/empty")).has_value());
}

TEST(Mover, FilesFollowNoLinkAndFailWhenAFolderCannotBeListed) {
    TempTree t;
    t.file("item/a", "1");
    t.file("outside/b", "22");
    t.symlink("item/link", t.path("outside"));
    const auto list = Mover::files(t.path("item"));
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (std::map<std::string, std::int64_t>{{"a", 1}}));

    t.file("locked/ok/c", "333");
    t.file("locked/shut/d", "4444");
    t.file("open/ok/c", "333");
    ::chmod(t.root().c_str(), 0755);
    for (const char* d : {"locked", "locked/ok", "open", "open/ok"}) ::chmod(t.path(d).c_str(), 0755);
    ::chmod(t.path("locked/shut").c_str(), 0);
    // As an unprivileged user when this process is root, which lists every folder.
    const auto result = test::asNobody([&] {
        const bool ok = !Mover::files(t.path("locked")).has_value() &&
                        Mover::files(t.path("open")).has_value() &&
                        Mover::verify(t.path("locked"), t.path("open")) == "the copy cannot be read.";
        return std::string(ok ? "as expected" : "not as expected");
    });
    if (!result) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(*result, "as expected");
}

}  // namespace

namespace {

// A finding of a folder and a film is copied path by path, all copies first, then deleted for good.
// While the film copies (the fake cp edits and then runs the real one), the user edits, adds or
// replaces a file of the folder, which the copy made before does not hold: that stays with the
// folders on its way, what the copy holds goes, and the finding says why it did not end well.
TEST(MoverKept, DeletingForGoodTakesOnlyWhatTheCopyHolds) {
    struct Row {
        std::string name;
        std::string change;  // run in the fake cp while the film copies; $A is the folder
        std::string left;    // the one file of the folder that must stay, and its content
        std::string content;
        std::string said;       // what the finding says of the folder, after "A: "; after "*", how it ends
        std::string also = "";  // another file that stays
        bool locked = false;    // `also` is immutable: it stays, and did not change
    };
    const std::string rest = " after it was copied, so it stays; the rest went.";
    const Row rows[] = {
        {"an edit", "echo today >> \"$A/notes.txt\"", "notes.txt", "old\ntoday\n",
         "notes.txt changed" + rest},
        {"a new file", "echo new > \"$A/new-today.txt\"", "new-today.txt", "new\n",
         "what was added to it after it was copied stays; the rest went."},
        {"a replaced file", "echo other > \"$A/n.tmp\" && /bin/mv \"$A/n.tmp\" \"$A/notes.txt\"", "notes.txt",
         "other\n", "notes.txt changed" + rest},
        {"an edit deep down", "echo today >> \"$A/sub/deep/d.txt\"", "sub/deep/d.txt", "d\ntoday\n",
         "sub/deep/d.txt changed" + rest},
        {"an edit through another name", "echo today >> \"$A/../notes-link.txt\"", "notes.txt",
         "old\ntoday\n", "notes.txt changed" + rest},
        {"two edits", "echo today >> \"$A/notes.txt\" && echo today >> \"$A/sub/deep/d.txt\"", "notes.txt",
         "old\ntoday\n", "* and 1 more place changed after it was copied, so they stay; the rest went.",
         "sub/deep/d.txt"},
        {"nothing edited, and a file that cannot go", ":", "sub/deep/d.txt", "d\n",
         "sub/deep/d.txt could not go (operation not permitted); the rest went.", "sub/deep/d.txt", true},
        {"an edit, and a file that cannot go", "echo today >> \"$A/notes.txt\"", "notes.txt", "old\ntoday\n",
         "notes.txt changed after it was copied, so it stays; sub/deep/d.txt could not go (operation not "
         "permitted); the rest went.",
         "sub/deep/d.txt", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanFixture fx;
        const std::string a = fx.tree.dir("home/Movies/A");
        fx.tree.file("home/Movies/A/notes.txt", "old\n");
        fx.tree.file("home/Movies/A/sub/x.bin", "x");
        fx.tree.file("home/Movies/A/sub/deep/d.txt", "d\n");
        // Names of one file inside and outside: removing one name is no change of the others.
        ASSERT_EQ(::link((a + "/notes.txt").c_str(), fx.tree.path("home/Movies/notes-link.txt").c_str()), 0);
        ASSERT_EQ(::link((a + "/sub/x.bin").c_str(), (a + "/sub/x-again.bin").c_str()), 0);
        ImmutableGuard guard;
        if (row.locked && !guard.set(a + "/" + row.also)) GTEST_SKIP() << "no immutable attribute here";
        const std::string film = fx.tree.filled("home/Movies/film.mov", 200'000, 'f');
        const std::string out = fx.tree.dir("disk/Backup");
        fx.tree.script("bin/cp", "A='" + a + "'\ncase \"$5\" in */film.mov) " + row.change +
                                     ";; esac\nexec /bin/cp \"$@\"");
        const Finding f("large:two", Section::largeFiles, "", "Two", "", {a, film}, 0, Safety::review,
                        CleanAction::trash);
        const CleanOutcome done = Cleaner::run(f, true, std::nullopt, out);
        EXPECT_FALSE(done.ok);
        if (row.said.starts_with("*"))
            EXPECT_TRUE(done.message.ends_with(row.said.substr(1))) << done.message;
        else
            EXPECT_EQ(done.message, "Copied to " + out + " and checked. A: " + row.said);
        EXPECT_EQ(Files::read(a + "/" + row.left), row.content);
        EXPECT_FALSE(exists(film));
        EXPECT_FALSE(exists(a + "/sub/x.bin"));  // kept in the copy, so gone
        EXPECT_EQ(Files::read(out + "/A/notes.txt"), "old\n");
        EXPECT_EQ(Files::read(out + "/A/sub/x.bin"), "x");
        // Nothing but what stays, and the folders on its way.
        std::vector<std::string> stays;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(a))
            stays.push_back(entry.path().string().substr(a.size() + 1));
        std::sort(stays.begin(), stays.end());
        std::vector<std::string> expected;
        for (const std::string& left : {row.left, row.also}) {
            if (left.empty()) continue;
            expected.push_back(left);
            for (std::size_t slash = left.find('/'); slash != std::string::npos;
                 slash = left.find('/', slash + 1))
                expected.push_back(left.substr(0, slash));
        }
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(stays, expected);
    }
}

// Unchanged, the same finding goes whole; changed while its own copy is made (the edit made before
// the real cp runs), an item is not taken either, whatever the copy holds.
TEST(MoverKept, WhatChangesWhileItIsCopiedStays) {
    for (const bool edit : {false, true}) {
        SCOPED_TRACE(edit ? "edited while copied" : "unchanged");
        CleanFixture fx;
        const std::string a = fx.tree.dir("home/Movies/A");
        fx.tree.file("home/Movies/A/notes.txt", "old\n");
        const std::string out = fx.tree.dir("disk/Backup");
        if (edit) fx.tree.script("bin/cp", "echo today >> '" + a + "/notes.txt'\nexec /bin/cp \"$@\"");
        const Finding f("large:one", Section::largeFiles, "", "One", "", {a}, 0, Safety::review,
                        CleanAction::trash);
        const CleanOutcome done = Cleaner::run(f, true, std::nullopt, out);
        EXPECT_EQ(done.ok, !edit) << done.message;
        EXPECT_EQ(exists(a), edit);
        if (edit) {
            EXPECT_EQ(Files::read(a + "/notes.txt"), "old\ntoday\n");
        }
    }
}

}  // namespace
