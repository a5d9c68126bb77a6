// Zipping a project before it goes: real zip and unzip on fixture projects, fakes for their failures.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "clean/archiver.hpp"
#include "clean/cleaner.hpp"
#include "clean_fixture.hpp"
#include "platform/file_ops.hpp"
#include "platform/shell.hpp"
#include "support/child_process.hpp"
#include "support/special_files.hpp"
#include "util/files.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

const std::string& path(const Archiver::Result& r) {
    static const std::string none = "(no zip)";
    const std::string* p = std::get_if<std::string>(&r);
    return p ? *p : none;
}

std::string problem(const Archiver::Result& r) {
    const Archiver::Problem* p = std::get_if<Archiver::Problem>(&r);
    return p ? p->message : "(no problem)";
}

// Everything below a folder, following no link: each entry's mode with its content or target.
std::map<std::string, std::string> listing(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode))
            what += "-> " + std::filesystem::read_symlink(path, ec).string();
        else if (S_ISREG(st.st_mode))
            what += Files::read(path).value_or("(unreadable)");
        out[path.substr(root.size())] = what;
    }
    return out;
}

// A real zip of the user's own at `relative`, holding one note, which the zip tool would add to.
std::string usersZip(const TempTree& tree, const std::string& relative) {
    const std::string zip = tree.path(relative);
    tree.dir(relative.substr(0, relative.rfind('/')));
    tree.file("notes/note.txt", "mine");
    EXPECT_TRUE(Shell::run({"/usr/bin/zip", "-q", zip, "note.txt"}, 30, tree.path("notes")).ok());
    return zip;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file of `size` bytes that is all hole, as a disk image made and never written is.
void sparseFile(const std::string& path, off_t size) {
    const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd) << path;
    ASSERT_EQ(::ftruncate(fd.get(), size), 0);
}

TEST(Archiver, AppliesToOneProjectFolderGoingToTheTrash) {
    const auto finding = [](std::string id, std::vector<std::string> paths, CleanAction action) {
        return Finding(id, Section::git, "", "", "", std::move(paths), 0, Safety::review, action);
    };
    EXPECT_TRUE(Archiver::applies(finding("git:/h/Site", {"/h/Site"}, CleanAction::trash)));
    EXPECT_TRUE(Archiver::applies(finding("project:/h/Site", {"/h/Site"}, CleanAction::trash)));
    EXPECT_FALSE(Archiver::applies(finding("git:/h/Site", {"/h/Site", "/h/Other"}, CleanAction::trash)));
    EXPECT_FALSE(Archiver::applies(finding("git:/h/Site", {}, CleanAction::trash)));
    EXPECT_FALSE(Archiver::applies(finding("git:/h/Site", {"/h/Site"}, CleanAction::delete_)));
    EXPECT_FALSE(Archiver::applies(finding("known:/h/Site", {"/h/Site"}, CleanAction::trash)));
}

TEST(Archiver, ZipsTheSourcesWithoutWhatABuildRecreates) {
    CleanFixture fx;
    fx.tree.file("home/Site/src/app.js", "console.log(1)");
    fx.tree.file("home/Site/.DS_Store", "junk");
    fx.tree.file("home/Site/src/.DS_Store", "junk");
    fx.tree.file("home/Site/budget.DS_Store", "the user's");  // no Finder file, only named like one
    fx.tree.file("home/Site/node_modules/left/index.js", "x");
    fx.tree.file("home/Site/packages/ui/node_modules/deep/index.js", "x");
    fx.tree.file("home/Site/ios/Pods/Lib/lib.a", "x");
    fx.tree.file("home/Site/.venv/bin/python", "x");
    fx.tree.symlink("home/Site/latest", "src/app.js");
    const std::string project = fx.home + "/Site";
    // Left out, so none of its holes are read.
    sparseFile(project + "/node_modules/left/cache.bin", off_t(1) << 40);
    const std::string archives = fx.home + "/Documents/Brimvale Archives";
    const Date now = Date::now();
    const std::string day = Dates::local(now, "%Y-%m-%d");

    const auto first = Archiver::archive(project, archives, now);
    ASSERT_EQ(path(first), archives + "/Site " + day + ".zip") << problem(first);
    EXPECT_EQ(
        zipEntries(path(first)),
        (std::vector<std::string>{"Site/", "Site/budget.DS_Store", "Site/ios/", "Site/latest",
                                  "Site/packages/", "Site/packages/ui/", "Site/src/", "Site/src/app.js"}));
    // A dangling link holds a name as well as a file does.
    fx.tree.symlink("home/Documents/Brimvale Archives/Site " + day + " 2.zip", fx.tree.path("nowhere"));
    const auto second = Archiver::archive(project, archives, now);
    EXPECT_EQ(path(second), archives + "/Site " + day + " 3.zip") << problem(second);
    // Only the zips: the work folder went with the last one.
    EXPECT_EQ(Files::listSorted(archives),
              (std::vector<std::string>{"Site " + day + " 2.zip", "Site " + day + " 3.zip",
                                        "Site " + day + ".zip"}));
    EXPECT_TRUE(exists(project + "/node_modules/left/index.js"));
}

// A name that zip could read as an option or as a file of names is zipped as itself, without the
// folders a build recreates, right below it or deeper, and without its socket, left out by name.
TEST(Archiver, ANameBeginningWithADashOrAnAtIsNoOption) {
    for (const std::string name : {"-rf", "@site", "-x", "@", "-@"}) {
        SCOPED_TRACE(name);
        CleanFixture fx;
        fx.tree.file("home/" + name + "/main.c", "int main;");
        ASSERT_TRUE(makeSpecial(Special::socket, fx.home + "/" + name + "/.git/ipc"));
        fx.tree.file("home/" + name + "/node_modules/x/index.js", "x");
        fx.tree.file("home/" + name + "/lib/.venv/bin/python", "x");
        const auto made = Archiver::archive(fx.home + "/" + name, fx.tree.path("zips"), Date::now());
        EXPECT_EQ(zipEntries(path(made)),
                  (std::vector<std::string>{name + "/", name + "/.git/", name + "/lib/", name + "/main.c"}))
            << problem(made);
    }
}

// zip reads holes as zeros, as does its test: a project whose sparse files hold more holes than data
// and than a few seconds' worth is refused at once, with the reason, before anything is made.
TEST(Archiver, RefusesBeforeCreatingAnything) {
    CleanFixture fx;
    fx.tree.file("home/Site/index.html");
    fx.tree.file("home/file.txt");
    fx.tree.symlink("home/link-into-site", fx.home + "/Site");
    const std::string site = fx.home + "/Site";
    fx.tree.file("home/VM/notes.txt", "settings");
    sparseFile(fx.home + "/VM/disk.img", off_t(1) << 40);
    fx.tree.file("home/Images/old/list.txt", "a.img b.img");
    sparseFile(fx.home + "/Images/a.img", 700'000'000);
    sparseFile(fx.home + "/Images/old/b.img", 800'000'000);
    struct Case {
        std::string project, folder, problem;
    };
    const Case cases[] = {
        {site, site + "/../Site/archive", "the archive folder is inside the project."},
        {site, site, "the archive folder is inside the project."},
        {site, fx.home + "/link-into-site/zips", "the archive folder is inside the project."},
        {fx.home + "/Gone", fx.tree.path("zips"), "the folder is gone."},
        {fx.home + "/file.txt", fx.tree.path("zips"), "the folder is gone."},
        {fx.home + "/link-into-site", fx.tree.path("zips"), "the folder is gone."},
        {fx.home + "/VM", fx.tree.path("zips"),
         "zip would read the 1.1 TB of holes in disk.img as zeros, more than the 1 KB of data the project "
         "holds."},
        // Neither alone holds more holes than zip reads in seconds; together they do.
        {fx.home + "/Images", fx.tree.path("zips"),
         "zip would read the 1.5 GB of holes in old/b.img and 1 other sparse file as zeros, more than the 1 "
         "KB "
         "of data the project holds."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(problem(Archiver::archive(c.project, c.folder, Date::now())), c.problem)
            << c.project << " " << c.folder;
    }
    EXPECT_FALSE(exists(site + "/archive"));
    EXPECT_FALSE(exists(fx.tree.path("zips")));
}

TEST(Archiver, AFailedZipOrCheckLeavesNoZip) {
    CleanFixture fx;
    fx.tree.file("home/Site/index.html", "<p>");
    const std::string archives = fx.tree.path("zips");
    const std::string site = fx.home + "/Site";

    // 500 characters of complaint: the last 200 are kept.
    const std::string said(300, 'a');
    const std::string tail(200, 'b');
    fx.tree.script("bin/zip", "printf '%s' '" + said + tail + "' >&2\ntouch \"$4\"\nexit 12");
    EXPECT_EQ(problem(Archiver::archive(site, archives, Date::now())), "zip did not finish (" + tail + ").");
    EXPECT_TRUE(Files::list(archives).empty());
    fx.tree.script("bin/zip", "exit 18");
    EXPECT_EQ(problem(Archiver::archive(site, archives, Date::now())), "zip did not finish (status 18).");

    ::unlink(fx.tree.path("bin/zip").c_str());
    fx.tree.script("bin/unzip", "exit 2");
    EXPECT_EQ(problem(Archiver::archive(site, archives, Date::now())), "the zip did not pass its own check.");
    EXPECT_TRUE(Files::list(archives).empty());
    EXPECT_TRUE(exists(site + "/index.html"));
}

// Another user who can write in the folder the zips go to swaps the private work folder, or the
// archive folder itself, for a link to the user's Downloads while zip runs (the fake zip does it
// and then runs the real one): nothing goes through the link, the user's own archive.zip stays as
// it was, no zip is kept in a place someone else controls, and the project is not removed.
TEST(Archiver, ASwappedFolderFailsTheFindingAndChangesNothingElse) {
    struct Row {
        std::string name;
        std::string swap;  // $A is the archive folder, $L the user's Downloads
    };
    const Row rows[] = {
        {"the work folder becomes a link",
         "for w in \"$A\"/.brimvale-zip-*; do /bin/mv \"$w\" \"$A/aside\" && /bin/ln -s \"$L\" \"$w\"; done"},
        {"the archive folder becomes a link", "/bin/mv \"$A\" \"$A-aside\" && /bin/ln -s \"$L\" \"$A\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanFixture fx;
        fx.tree.file("home/Projects/Site/.env", "SECRET=1");
        usersZip(fx.tree, "home/Downloads/archive.zip");
        const std::string site = fx.home + "/Projects/Site";
        const std::string archives = fx.tree.dir("shared/Archives");
        fx.tree.script("bin/zip", "A='" + archives + "'; L='" + fx.home + "/Downloads'\n" + row.swap +
                                      "\nexec /usr/bin/zip \"$@\"");
        const auto home = listing(fx.home);

        const Finding f("git:" + site, Section::git, "", "Site", "", {site}, 0, Safety::review,
                        CleanAction::trash);
        const CleanOutcome out = Cleaner::run(f, false, archives, std::nullopt);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.message,
                  "Not archived, so not removed: the archive folder was changed by someone else while "
                  "the zip was made.");
        EXPECT_EQ(listing(fx.home), home);
        // In the shared folder only the archive folder and what the other user made: no zip, no
        // work folder of ours.
        for (const auto& [where, what] : listing(fx.tree.path("shared"))) {
            const bool archiveFolder = where == "/Archives" || where == "/Archives-aside";
            EXPECT_TRUE(what.find(" -> ") != std::string::npos || archiveFolder) << where << " " << what;
        }
    }
}

// A private project stays private in its zip, whatever the umask: the zip is the user's alone and
// so is every folder made on the way to it.
TEST(Archiver, APrivateProjectMakesAPrivateZipInPrivateFolders) {
    CleanFixture fx;
    fx.tree.file("home/Site/.env", "SECRET=1");
    fx.tree.file("home/Site/src/app.js", "x");
    ::chmod((fx.home + "/Site").c_str(), 0700);
    ::chmod((fx.home + "/Site/.env").c_str(), 0600);
    const std::string shared = fx.tree.dir("shared");
    ::chmod(shared.c_str(), 01777);
    const mode_t before = ::umask(0);
    const auto made = Archiver::archive(fx.home + "/Site", shared + "/Archives/2025", Date::now());
    ::umask(before);
    ASSERT_NE(std::get_if<std::string>(&made), nullptr) << problem(made);
    EXPECT_EQ(modeOf(path(made)), 0600u);
    EXPECT_EQ(modeOf(shared + "/Archives"), 0700u);
    EXPECT_EQ(modeOf(shared + "/Archives/2025"), 0700u);
    EXPECT_EQ(modeOf(shared), 01777u);
    EXPECT_EQ(zipEntries(path(made)),
              (std::vector<std::string>{"Site/", "Site/.env", "Site/src/", "Site/src/app.js"}));
}

// Whatever a failed zip or check leaves in the work folder goes with it, and nothing else does: the
// user's own zips beside it keep their names, modes and contents.
TEST(Archiver, AFailedZipOrCheckLeavesNothingItMade) {
    struct Row {
        std::string name;
        std::string zip, unzip;  // fake bodies; "" for the real tool. $4 is the zip being made.
        std::string problem;
    };
    const Row rows[] = {
        {"zip fails half-way", "/usr/bin/zip \"$@\"; exit 12", "", "zip did not finish (status 12)."},
        {"zip leaves a locked folder",
         "/bin/mkdir -p \"${4%/*}/t/u\" && : > \"${4%/*}/t/u/f\" && /bin/chmod 500 \"${4%/*}/t\" "
         "\"${4%/*}/t/u\"; exit 3",
         "", "zip did not finish (status 3)."},
        {"zip makes no file", "exit 0", "", "the zip did not pass its own check."},
        {"zip leaves a link to the user's zip", "/bin/ln -s \"$Z\" \"$4\"", "",
         "the zip did not pass its own check."},
        {"the check fails", "", "exit 2", "the zip did not pass its own check."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanFixture fx;
        fx.tree.file("home/Site/index.html", "<p>");
        const std::string archives = fx.tree.dir("zips");
        const std::string theirs =
            usersZip(fx.tree, "zips/Site " + Dates::local(Date::now(), "%Y-%m-%d") + ".zip");
        ::chmod(theirs.c_str(), 0644);
        fx.tree.file("zips/archive.zip", "another");
        if (!row.zip.empty()) fx.tree.script("bin/zip", "Z='" + theirs + "'\n" + row.zip);
        if (!row.unzip.empty()) fx.tree.script("bin/unzip", row.unzip);
        const auto before = listing(archives);
        const auto project = listing(fx.home + "/Site");
        EXPECT_EQ(problem(Archiver::archive(fx.home + "/Site", archives, Date::now())), row.problem);
        EXPECT_EQ(listing(archives), before);
        EXPECT_EQ(listing(fx.home + "/Site"), project);
    }
}

// The archive folder is opened the way the user named it only up to the home folder (or a disk);
// below that a link, something that is not a folder, or a folder that is not the user's alone (of
// another user, or open to others even as the user's own, on the way or the folder itself) is
// refused, and nothing is made anywhere.
TEST(Archiver, TheArchiveFolderFollowsNoLinkAndIsTheUsersAloneAllTheWay) {
    CleanFixture fx;
    fx.tree.file("home/Site/index.html");
    const std::string elsewhere = fx.tree.dir("elsewhere");
    fx.tree.symlink("home/Documents", elsewhere);
    fx.tree.symlink("home/Zips", elsewhere);
    fx.tree.file("home/file.txt");
    const std::string theirs = fx.tree.dir("theirs");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const std::string open = fx.tree.dir("home/Archives");
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    struct Case {
        std::string folder, problem;
    };
    const std::string notAlone = "the archive folder cannot be used: ";
    const Case cases[] = {
        {fx.home + "/Documents/Brimvale Archives",
         "the archive folder cannot be created: a folder on its path is a link."},
        {fx.home + "/Zips", "the archive folder cannot be created: a folder on its path is a link."},
        {fx.home + "/file.txt/zips",
         "the archive folder cannot be created: a part of its path is not a folder."},
        {theirs, notAlone + theirs + " is not yours alone."},
        {theirs + "/mine", notAlone + theirs + " is not yours alone."},
        {open, notAlone + open + " is not yours alone."},
        {open + "/2025", notAlone + open + " is not yours alone."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(problem(Archiver::archive(fx.home + "/Site", c.folder, Date::now())), c.problem)
            << c.folder;
    for (const std::string& folder : {elsewhere, theirs, open}) EXPECT_TRUE(Files::list(folder).empty());
}

}  // namespace

namespace {

// A project zipped and then deleted for good while the user works on it: a file edited while the zip
// is tested (the fake unzip runs the real one, then edits), or added or replaced while it is made
// (the fake zip runs the real one, then changes): the zip lacks it, so it stays, with the folders on
// its way; what the zip holds goes, and the finding says why it did not end well.
TEST(ArchiverKept, DeletingForGoodTakesOnlyWhatTheZipHolds) {
    struct Row {
        std::string name;
        std::string tool;    // "zip" or "unzip"
        std::string change;  // $P is the project
        std::string left;    // the one file that must stay, and its content
        std::string content;
        std::string said;  // what the finding says of the project, after "Site: "
    };
    const std::string mainChanged = "src/main.c changed after it was zipped, so it stays; the rest went.";
    const Row rows[] = {
        {"an edit while the zip is tested", "unzip", "echo '/* today */' >> \"$P/src/main.c\"", "src/main.c",
         "int main;\n/* today */\n", mainChanged},
        {"a new file while it is made", "zip", "echo new > \"$P/src/new.c\"", "src/new.c", "new\n",
         "what was added to src after it was zipped stays; the rest went."},
        {"a replaced file while it is made", "zip",
         "echo other > \"$P/n.tmp\" && /bin/mv \"$P/n.tmp\" \"$P/src/main.c\"", "src/main.c", "other\n",
         mainChanged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanFixture fx;
        const std::string project = fx.tree.dir("home/Projects/Site");
        fx.tree.file("home/Projects/Site/src/main.c", "int main;\n");
        fx.tree.file("home/Projects/Site/README", "read me");
        fx.tree.file("home/Projects/Site/node_modules/dep/index.js", "dep");
        const std::string archives = fx.tree.dir("zips");
        const std::string real = row.tool == "zip" ? "/usr/bin/zip" : "/usr/bin/unzip";
        fx.tree.script("bin/" + row.tool,
                       "P='" + project + "'\n" + real + " \"$@\" || exit $?\n" + row.change);
        const Finding f("git:" + project, Section::git, "", "Site", "", {project}, 0, Safety::review,
                        CleanAction::trash);
        const CleanOutcome done = Cleaner::run(f, true, archives, std::nullopt);
        const std::string zip = archives + "/Site " + Dates::local(Date::now(), "%Y-%m-%d") + ".zip";
        EXPECT_FALSE(done.ok);
        EXPECT_EQ(done.message, "Archived to " + zip + ". Site: " + row.said);
        EXPECT_EQ(Files::read(project + "/" + row.left), row.content);
        EXPECT_FALSE(exists(project + "/README"));
        EXPECT_FALSE(exists(project + "/node_modules"));  // left out of the zip, as rebuilt
        EXPECT_EQ(Files::listSorted(project), (std::vector<std::string>{"src"}));
        EXPECT_EQ(Files::listSorted(project + "/src"), (std::vector<std::string>{row.left.substr(4)}));
    }
}

// Each file recorded before zip ran must be in the zip with its length: a zip that quietly lacks a
// file, or holds another length of it, keeps the project where it is, with no zip left.
TEST(ArchiverKept, TheZipMustHoldEveryFileWithItsLength) {
    struct Row {
        std::string name;
        std::string zip;  // after the real zip; $4 is the zip being made
    };
    const Row rows[] = {
        {"a file left out", "/usr/bin/zip -q -d \"$4\" 'Site/src/main.c' >/dev/null"},
        {"a folder left out", "/usr/bin/zip -q -d \"$4\" 'Site/src/' >/dev/null"},
        {"another length", "cd \"$T\" && /usr/bin/zip -q \"$4\" Site/src/main.c"},
        {"a file named like a Finder file left out",
         "/usr/bin/zip -q -d \"$4\" 'Site/budget.DS_Store' >/dev/null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CleanFixture fx;
        const std::string project = fx.tree.dir("home/Projects/Site");
        fx.tree.file("home/Projects/Site/src/main.c", "int main;\n");
        fx.tree.file("home/Projects/Site/budget.DS_Store", "the user's");
        fx.tree.file("other/Site/src/main.c", "a longer main of another project\n");
        const std::string archives = fx.tree.dir("zips");
        fx.tree.script("bin/zip",
                       "T='" + fx.tree.path("other") + "'\n/usr/bin/zip \"$@\" || exit $?\n" + row.zip);
        const Finding f("git:" + project, Section::git, "", "Site", "", {project}, 0, Safety::review,
                        CleanAction::trash);
        const CleanOutcome done = Cleaner::run(f, true, archives, std::nullopt);
        EXPECT_FALSE(done.ok);
        EXPECT_EQ(done.message, "Not archived, so not removed: the zip does not hold all of the project.");
        EXPECT_EQ(Files::read(project + "/src/main.c"), "int main;\n");
        EXPECT_EQ(Files::read(project + "/budget.DS_Store"), "the user's");
        EXPECT_TRUE(Files::list(archives).empty());
    }
}

}  // namespace

namespace {

// The project zipped into a folder of the fixture's, then deleted for good, as a clean does it.
CleanOutcome zippedThenDeleted(CleanFixture& fx, const std::string& project) {
    const Finding f("git:" + project, Section::git, "", "Site", "", {project}, 0, Safety::review,
                    CleanAction::trash);
    return Cleaner::run(f, true, fx.tree.dir("zips"), std::nullopt);
}

// The zip's entries are read by their exact names: names with a line feed, a carriage return at the
// end, a leading "-", "@", "*", "?", a backslash or brackets are found in it, so a project of them that
// was zipped whole goes whole; sockets of those names are left out of it by those names.
TEST(ArchiverKept, NamesThatToolsReadOtherwiseAreFoundInTheZip) {
    CleanFixture fx;
    const std::string project = fx.tree.dir("home/Projects/Site");
    for (const char* name : {"two\nlines", "end\r", "-d", "@list", "*", "?", "a\\b", "[a]", "sp ace"}) {
        fx.tree.file(std::string("home/Projects/Site/src/") + name, name);
        ASSERT_TRUE(makeSpecial(Special::socket, project + "/ipc/" + name));
    }
    fx.tree.symlink("home/Projects/Site/latest", "src/*");
    // Its pattern, all wildcards each in brackets, too long for a line of the list of what zip leaves
    // out: that one goes on zip's command line.
    std::string starred = project + "/ipc";
    for (int i = 0; i < 7; ++i) starred += "/" + std::string(200, '*');
    ASSERT_TRUE(makeSpecial(Special::socket, starred + "/ipc"));
    const CleanOutcome done = zippedThenDeleted(fx, project);
    EXPECT_TRUE(done.ok) << done.message;
    EXPECT_FALSE(exists(project));
}

// A line feed in a name cannot be written in a line of the list of what zip leaves out: "?" stands
// for it there, and so a file whose name differs from a socket's only there is left out too. The zip
// then lacks a file with data, and nothing of the project goes.
TEST(ArchiverKept, AFileLeftOutWithASocketKeepsTheProject) {
    CleanFixture fx;
    const std::string project = fx.tree.dir("home/Projects/Site");
    ASSERT_TRUE(makeSpecial(Special::socket, project + "/two\nlines"));
    fx.tree.file("home/Projects/Site/two lines", "data");
    const CleanOutcome done = zippedThenDeleted(fx, project);
    EXPECT_EQ(done.message, "Not archived, so not removed: the zip does not hold all of the project.");
    EXPECT_EQ(Files::read(project + "/two lines"), "data");
}

// What holds no data is left out by a list of patterns of the work folder's, not on zip's command
// line: thousands of pipes with long names, under the smallest limit the system sets on a command
// line (128 KB in all, for a tool started under a stack limit of 512 KB), are left out, and the
// project, zipped whole, goes whole.
TEST(ArchiverKept, ThousandsOfPipesAreLeftOutWithoutALongCommandLine) {
    CleanFixture fx;
    const std::string project = fx.tree.dir("home/Projects/Site");
    fx.tree.file("home/Projects/Site/main.c", "int main;");
    const std::string pipes = fx.tree.dir("home/Projects/Site/pipes");
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(::mkfifo((pipes + "/" + std::string(40, 'p') + std::to_string(i)).c_str(), 0600), 0);
    const std::optional<std::string> said = inChild([&] {
        struct rlimit stack {};
        if (::getrlimit(RLIMIT_STACK, &stack) != 0) return std::string("no stack limit");
        stack.rlim_cur = 512 << 10;
        if (::setrlimit(RLIMIT_STACK, &stack) != 0) return std::string("no stack limit");
        const CleanOutcome done = zippedThenDeleted(fx, project);
        return done.ok ? std::string() : done.message;
    });
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "");
    EXPECT_FALSE(exists(project));
}

// Each file goes only while its bytes give the CRC-32 the zip holds of them, read right before it
// goes; holes count as the zeros they read as, unread. Files with holes before, between and after
// their data, and an empty file, zipped whole, go whole.
TEST(ArchiverKept, FilesWithHolesGoWhenTheirBytesMatchTheZip) {
    CleanFixture fx;
    const std::string project = fx.tree.dir("home/Projects/Site");
    fx.tree.file("home/Projects/Site/empty");
    const auto sparse = [&](const std::string& name, std::initializer_list<off_t> dataAt, off_t size) {
        const platform::UniqueFd fd(
            ::open((project + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        for (const off_t at : dataAt) ASSERT_EQ(::pwrite(fd.get(), "data", 4, at), 4);
        ASSERT_EQ(::ftruncate(fd.get(), size), 0);
    };
    sparse("disk.img", {3 << 20, (5 << 20) + 7}, 9 << 20);
    sparse("holes", {}, (1 << 20) + 3);
    const CleanOutcome done = zippedThenDeleted(fx, project);
    EXPECT_TRUE(done.ok) << done.message;
    EXPECT_FALSE(exists(project));
}

}  // namespace
