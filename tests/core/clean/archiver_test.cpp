// Zipping a project before it goes: real zip and unzip on fixture projects, fakes for their failures.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "clean/archiver.hpp"
#include "clean_fixture.hpp"
#include "platform/shell.hpp"
#include "util/files.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

// The names inside a zip, from `unzip -Z1`.
std::vector<std::string> entries(const std::string& zip) {
    std::vector<std::string> names;
    const Shell::Output out = Shell::run({"unzip", "-Z1", zip}, 30);
    for (size_t start = 0, end; (end = out.stdout.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(out.stdout.substr(start, end - start));
    std::sort(names.begin(), names.end());
    return names;
}

const std::string& path(const Archiver::Result& r) {
    static const std::string none = "(no zip)";
    const std::string* p = std::get_if<std::string>(&r);
    return p ? *p : none;
}

std::string problem(const Archiver::Result& r) {
    const Archiver::Problem* p = std::get_if<Archiver::Problem>(&r);
    return p ? p->message : "(no problem)";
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
    fx.tree.file("home/Site/node_modules/left/index.js", "x");
    fx.tree.file("home/Site/packages/ui/node_modules/deep/index.js", "x");
    fx.tree.file("home/Site/ios/Pods/Lib/lib.a", "x");
    fx.tree.file("home/Site/.venv/bin/python", "x");
    fx.tree.symlink("home/Site/latest", "src/app.js");
    const std::string project = fx.home + "/Site";
    const std::string archives = fx.home + "/Documents/Brimvale Archives";
    const Date now = Date::now();
    const std::string day = Dates::local(now, "%Y-%m-%d");

    const auto first = Archiver::archive(project, archives, now);
    ASSERT_EQ(path(first), archives + "/Site " + day + ".zip") << problem(first);
    EXPECT_EQ(entries(path(first)),
              (std::vector<std::string>{"Site/", "Site/ios/", "Site/latest", "Site/packages/",
                                        "Site/packages/ui/", "Site/src/", "Site/src/app.js"}));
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

TEST(Archiver, ANameBeginningWithADashIsNoOption) {
    CleanFixture fx;
    fx.tree.file("home/-rf/main.c", "int main;");
    fx.tree.file("home/-rf/node_modules/x/index.js", "x");
    const auto made = Archiver::archive(fx.home + "/-rf", fx.tree.path("zips"), Date::now());
    EXPECT_EQ(entries(path(made)), (std::vector<std::string>{"-rf/", "-rf/main.c"})) << problem(made);
}

TEST(Archiver, RefusesBeforeCreatingAnything) {
    CleanFixture fx;
    fx.tree.file("home/Site/index.html");
    fx.tree.file("home/file.txt");
    fx.tree.symlink("home/link-into-site", fx.home + "/Site");
    const std::string site = fx.home + "/Site";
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
    fx.tree.script("bin/zip", "printf '%s' '" + said + tail + "' >&2\ntouch \"$5\"\nexit 12");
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

}  // namespace
