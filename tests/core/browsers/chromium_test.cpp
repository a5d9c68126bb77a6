/*
 * Checks how the browser scanner turns the data and cache folders of a Chromium browser into
 * findings: whole profiles, their caches, site data, extensions, and the parts that profiles
 * share. Small files in a temporary tree decide what is recognised and how it is named, while
 * sizes are entered by hand in a size index, so a profile of 200 MB costs no disk space. Both have
 * to be in place before a scan. The last two tests need neither index nor scan and ask for the
 * name of a single extension folder, with odd placeholders, links and oversized files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "scanners/browser_scanner.hpp"
#include "support/index_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;

namespace {

constexpr std::int64_t kDay = 86'400;
// Decimal megabytes. The thresholds below are tested to the byte, so 1 << 20 would not do here.
constexpr std::int64_t MB = 1'000'000;

// The members are initialised in the order they are declared, and each path is built from the one
// before: tree, then home, then data and cache. Keep that order.
class ChromiumHome : public ::testing::Test {
  protected:
    test::TempTree tree;
    std::string home = tree.dir("home");
    std::string data = home + "/Library/Application Support/Google/Chrome";
    // Caches can lie here as well as inside the profile. A subfolder named like the profile, such
    // as Default, belongs to that profile.
    std::string cache = home + "/Library/Caches/Google/Chrome";
    SizeIndex index;
    const BrowserScanner::Chromium& chrome = BrowserScanner::chromium().front();

    // The tree takes paths relative to its root, while the index and the scanner take full ones.
    // Cuts off the root and the slash after it, so the path must lie below the root.
    std::string rel(const std::string& path) const { return path.substr(tree.root().size() + 1); }
    std::string sized(const std::string& path, std::int64_t bytes) {
        return test::sizedFolder(tree, index, path, bytes);
    }
    // Makes a folder count as a profile by giving it a Preferences file, and enters its size in
    // the index. The size is simply stated: folders added inside it later do not raise it. Returns
    // the full path, which also ends the identifiers of the profile's findings.
    std::string profile(const std::string& name, std::int64_t bytes) {
        tree.file(rel(data + "/" + name + "/Preferences"), "{}");
        index.store(data + "/" + name, DirStat{bytes, 1});
        return data + "/" + name;
    }
    std::vector<Finding> scan() {
        return BrowserScanner::scan(chrome, home, index, "/Applications/Chrome.app");
    }
};

TEST_F(ChromiumHome, ProfilesTheirLabelsAndOrder) {
    // All seven have a Preferences file and enough bytes, so the system, guest and hidden ones are
    // left out by their names alone. They are created out of order to show that the result is
    // sorted.
    for (const char* name :
         {"Profile 2", "Default", "Profile 10", "Profile 1", "System Profile", "Guest Profile", ".Hidden"})
        profile(name, 6 * MB);
    // Large, but without a Preferences file it is no profile.
    sized(data + "/No Preferences", 60 * MB);
    // The four entries cover the label rules: a name equal to the user name is shown once, a user
    // name alone stands for the name, two empty ones leave the folder name, and two different ones
    // are shown together.
    tree.file(rel(data + "/Local State"), R"({"profile": {"info_cache": {
        "Default": {"name": "Anna", "user_name": "Anna"},
        "Profile 1": {"user_name": "anna@example.com"},
        "Profile 2": {"name": "", "user_name": ""},
        "Profile 10": {"name": "Work", "user_name": "anna@work.example", "avatar": 3}}}})");

    std::vector<std::string> titles;
    for (const Finding& f : scan()) titles.push_back(f.title);
    // The order is that of the folder names compared as text, so Profile 10, labelled Work,
    // precedes Profile 2.
    EXPECT_EQ(titles, (std::vector<std::string>{"Chrome, Anna: the whole profile",
                                                "Chrome, anna@example.com: the whole profile",
                                                "Chrome, Work (anna@work.example): the whole profile",
                                                "Chrome, Profile 2: the whole profile"}));

    // An unreadable or oddly shaped Local State leaves every profile under its folder name.
    for (const char* state :
         {"{not json", R"({"profile": {"info_cache": {"Default": {"name": "A"}, "x": 1}}})",
          R"({"profile": {"info_cache": []}})", "[1]"}) {
        // In the second text the entry for Default is in order and only x is not, yet no name is
        // kept: one bad entry discards the whole table.
        tree.file(rel(data + "/Local State"), state);
        EXPECT_TRUE(BrowserScanner::profileNames(data + "/Local State").empty()) << state;
        EXPECT_EQ(scan().front().title, "Chrome, Default: the whole profile");
    }
    // Far larger than any browser writes: not read at all.
    const std::string named = R"({"profile": {"info_cache": {"Default": {"name": "Anna"}}}})";
    // Trailing blanks are valid JSON, so only the length can make a difference. At exactly 4 << 20
    // = 4'194'304 bytes the file is still read, and one byte more gives no names.
    tree.file(rel(data + "/Local State"), named + std::string((4 << 20) - named.size(), ' '));
    EXPECT_EQ(BrowserScanner::profileNames(data + "/Local State").size(), 1u);
    tree.file(rel(data + "/Local State"), named + std::string((4 << 20) - named.size() + 1, ' '));
    EXPECT_TRUE(BrowserScanner::profileNames(data + "/Local State").empty());
}

TEST_F(ChromiumHome, ThresholdsPartsAndPlan) {
    const std::string big = profile("Default", 200 * MB);
    // The caches inside the profile add up to 30 + 10 = 40 MB. With the 10 MB in the separate
    // cache folder the caches finding reaches 50 MB, just enough to be selected.
    sized(big + "/Cache", 30 * MB);
    sized(big + "/Service Worker/CacheStorage", 10 * MB);
    sized(cache + "/Default/Code Cache", 10 * MB);  // outside the profile: in the caches, not the parts
    // Both are data stored by web sites. 15 + 5 = 20 MB is exactly the size at which they get a
    // finding of their own.
    sized(big + "/IndexedDB", 15 * MB);
    sized(big + "/Session Storage", 5 * MB);
    sized(big + "/Extensions", 20 * MB);
    // Exactly 5 MB, the smallest profile that is still reported.
    const std::string small = profile("Profile 1", 5 * MB);
    // Each part is one byte below its limit: 50 MB for selecting the caches, 20 MB for a finding
    // on site data or on extensions. Together they make 89'999'997 bytes, far more than the 5 MB
    // stated for the profile.
    sized(small + "/Cache", 49'999'999);
    sized(small + "/IndexedDB", 19'999'999);
    sized(small + "/Extensions", 19'999'999);
    // One byte short of the smallest reported size.
    const std::string tiny = profile("Profile 2", 5 * MB - 1);
    sized(cache + "/Profile 2/Cache", 90 * MB);
    sized(data + "/ShaderCache", 3 * MB);
    sized(data + "/Crashpad/completed", 2 * MB);

    const std::vector<Finding> found = scan();
    const Finding* whole = test::findingById(found, "browser:" + big);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bytes, 200 * MB);
    EXPECT_EQ(whole->safety, Safety::info);
    EXPECT_EQ(whole->app, "/Applications/Chrome.app");
    // The first part is what remains: 200 - 40 - 20 - 20 = 120 MB. Caches count 40 MB here, not
    // 50, because only what lies inside the profile can be part of its size. Larger parts come
    // first.
    EXPECT_EQ(whole->breakdown, (std::vector<Part>{{"History, bookmarks, sign-ins and settings", 120 * MB},
                                                   {"Caches", 40 * MB},
                                                   {"Extensions", 20 * MB},
                                                   {"What web sites stored", 20 * MB}}));

    const Finding* caches = test::findingById(found, "browser-cache:" + big);
    ASSERT_TRUE(caches);
    // The order of the paths is checked too: those inside the profile come before the one in the
    // cache folder.
    EXPECT_EQ(caches->paths, (std::vector<std::string>{big + "/Cache", big + "/Service Worker/CacheStorage",
                                                       cache + "/Default/Code Cache"}));
    EXPECT_EQ(caches->bytes, 50 * MB);
    EXPECT_TRUE(caches->inPlan);
    EXPECT_EQ(caches->action, CleanAction::deleteContents);
    EXPECT_EQ(caches->detail,
              "Copies of pages, scripts and images, and compiled code. Fetched again as you browse; "
              "history, sign-ins and passwords stay. Quit Chrome first.");
    // Falling below the limit costs these caches their place in the plan, not their finding.
    EXPECT_FALSE(test::findingById(found, "browser-cache:" + small)->inPlan);

    const Finding* sites = test::findingById(found, "browser-sites:" + big);
    ASSERT_TRUE(sites);
    EXPECT_EQ(sites->bytes, 20 * MB);
    EXPECT_EQ(sites->safety, Safety::review);
    // The lookup gives null when no finding has this identifier, which is the expected outcome
    // here.
    EXPECT_FALSE(test::findingById(found, "browser-sites:" + small));
    EXPECT_TRUE(test::findingById(found, "browser-extensions:" + big));
    EXPECT_FALSE(test::findingById(found, "browser-extensions:" + small));

    // Caches, site data and extensions beyond the total leave no negative rest.
    EXPECT_EQ(
        test::findingById(found, "browser:" + small)->breakdown,
        (std::vector<Part>{
            {"Caches", 49'999'999}, {"Extensions", 19'999'999}, {"What web sites stored", 19'999'999}}));

    // Below 5 MB a profile is passed over, however large its caches elsewhere.
    for (const Finding& f : found) EXPECT_EQ(f.id.find(tiny), std::string::npos) << f.id;

    const Finding* shared = test::findingById(found, "browser-shared:" + data);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->title, "Chrome: components and models");
    EXPECT_EQ(shared->paths, (std::vector<std::string>{data + "/ShaderCache", data + "/Crashpad/completed"}));
    // 3 + 2 = 5 MB of folders that belong to no single profile. That is enough to report them but
    // not to select them; the 50 MB in a later test are selected.
    EXPECT_EQ(shared->bytes, 5 * MB);
    EXPECT_FALSE(shared->inPlan);
}

TEST_F(ChromiumHome, StaleOnlyAmongSeveralProfiles) {
    const std::string old = profile("Default", 6 * MB);
    tree.file(rel(old + "/History"), "h");
    // The age of History is what dates a profile. 400 days are worded as 13 months.
    tree.age(rel(old + "/History"), 400 * kDay);
    // Has no History, so the age of its Preferences file is used instead.
    const std::string fallback = profile("Profile 1", 6 * MB);
    tree.age(rel(fallback + "/Preferences"), 500 * kDay);

    // Both profiles are old, and both are called stale: there have to be several, but none of them
    // has to be recent.
    std::vector<Finding> found = scan();
    const Finding* stale = test::findingById(found, "browser:" + old);
    ASSERT_TRUE(stale && stale->lastUsed);
    EXPECT_EQ(stale->detail,
              "Not opened since 13 months ago. If it is no longer needed, remove it in Chrome itself "
              "(its profile menu), which also forgets it. The chart button shows what fills it.");
    EXPECT_TRUE(test::findingById(found, "browser:" + fallback)->detail.starts_with("Not opened since"));

    // One profile alone is never stale.
    std::filesystem::remove_all(fallback);
    found = scan();
    ASSERT_EQ(found.size(), 1u);
    // The remaining profile is still 400 days old, but now gets the ordinary wording with its last
    // use.
    EXPECT_TRUE(found[0].detail.starts_with("Everything Chrome keeps for this profile. Last used "));
}

// Here Preferences lies directly in the data folder, so that folder is itself the profile. There
// is no profile name to show, and its caches are looked for directly below the cache folder.
TEST_F(ChromiumHome, OneProfileKeptInTheDataFolderItself) {
    tree.file(rel(data + "/Preferences"), "{}");
    tree.file(rel(data + "/History"), "h");
    // Even 900 days do not make it stale, since it is the only profile.
    tree.age(rel(data + "/History"), 900 * kDay);
    index.store(data, DirStat{60 * MB, 1});
    sized(cache + "/Cache", 5 * MB);
    sized(data + "/Snapshots", 50 * MB);

    const std::vector<Finding> found = scan();
    // The order is fixed: the profile first, then its caches, then what is shared.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].title, "Chrome: the whole profile");
    EXPECT_TRUE(found[0].detail.starts_with("Everything Chrome keeps"));
    EXPECT_EQ(found[1].title, "Chrome: caches");
    EXPECT_EQ(found[1].paths, std::vector<std::string>{cache + "/Cache"});
    EXPECT_EQ(found[2].id, "browser-shared:" + data);
    // Snapshots alone brings the shared part to 50 MB, which selects it, unlike the 5 MB of the
    // earlier test.
    EXPECT_TRUE(found[2].inPlan);
}

// ShaderCache is a known shared folder and far above the size needed, but shared parts are
// reported only along with a profile. Stray has no Preferences and so does not count as one.
TEST_F(ChromiumHome, NoProfileNoSharedFinding) {
    sized(data + "/ShaderCache", 90 * MB);
    sized(data + "/Stray", 90 * MB);
    EXPECT_TRUE(scan().empty());
}

TEST_F(ChromiumHome, ExtensionsNamedFromTheirManifests) {
    const std::string p = profile("Default", 100 * MB);
    // The 40 MB are above the 20 MB an extensions finding needs. They are stated for the folder as
    // a whole and need not equal the sum of the extensions entered below.
    const std::string ext = sized(p + "/Extensions", 40 * MB);
    // Placeholder resolved through the manifest's own default locale.
    tree.file(rel(ext + "/aaa/1.0_0/manifest.json"),
              R"({"name": "__MSG_appName__", "default_locale": "de"})");
    // The key is APPNAME while the manifest asks for appName, so message keys are matched without
    // regard to case.
    tree.file(rel(ext + "/aaa/1.0_0/_locales/de/messages.json"),
              R"({"APPNAME": {"message": "Werbeblocker"}})");
    // Newest version unresolvable, the older one named plainly.
    tree.file(rel(ext + "/bbb/2.0_0/manifest.json"), R"({"name": "__MSG_missing__"})");
    // The messages can be read but lack the wanted key, so the search goes on to version 1.9_0.
    tree.file(rel(ext + "/bbb/2.0_0/_locales/en/messages.json"), R"({"other": {"message": "No"}})");
    tree.file(rel(ext + "/bbb/1.9_0/manifest.json"), R"({"name": "Password Keeper"})");
    // Nothing readable: the folder name stays.
    tree.file(rel(ext + "/ccc/1.0/manifest.json"), "{broken");
    // Neither Temp nor a hidden folder is an extension: the detail below counts 3, and the chart
    // leaves both out.
    sized(ext + "/Temp", 5 * MB);
    sized(ext + "/.hidden", 5 * MB);
    // Sizes are entered per extension, over all its versions, and set the order of the chart: 20,
    // 12, then 3 MB.
    index.store(ext + "/aaa", DirStat{20 * MB, 1});
    index.store(ext + "/bbb", DirStat{12 * MB, 1});
    index.store(ext + "/ccc", DirStat{3 * MB, 1});

    const std::vector<Finding> found = scan();
    const Finding* f = test::findingById(found, "browser-extensions:" + p);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->detail,
              "3 installed. Remove the ones you no longer use in Chrome > Extensions. The chart button "
              "shows the heaviest.");
    EXPECT_EQ(f->breakdown,
              (std::vector<Part>{{"Werbeblocker", 20 * MB}, {"Password Keeper", 12 * MB}, {"ccc", 3 * MB}}));
}

TEST(ExtensionName, PlaceholderEdgeCases) {
    test::TempTree tree;
    // Where a locale of "../../.." would lead from a version folder.
    tree.file("messages.json", R"({"title": {"message": "Outside"}})");
    // Each row gives the manifest, the locale folder its messages are put in, the messages
    // themselves and the name expected. A default_locale that is not text is ignored and en_US is
    // still tried. An empty message, or plain text where an object belongs, counts as no name. A
    // placeholder without its closing underscores, like __MSG_x, is not resolved to x.
    struct Case {
        const char* manifest;
        const char* locale;
        const char* messages;
        std::optional<std::string> name;
    } cases[] = {
        {R"({"name": "Plain"})", "en", "{}", "Plain"},
        {R"({"name": "__MSG_title__"})", "en", R"({"Title": {"message": "From en"}})", "From en"},
        {R"({"name": "__MSG_title__", "default_locale": 7})", "en_US", R"({"title": {"message": "US"}})",
         "US"},
        {R"({"name": "__MSG_title__"})", "en", R"({"title": {"message": ""}})", std::nullopt},
        {R"({"name": "__MSG_title__"})", "en", R"({"title": "flat"})", std::nullopt},
        {R"({"name": "__MSG_title__", "default_locale": "../../.."})", "en", "[]", std::nullopt},
        {R"({"name": "__MSG_"})", "en", R"({"": {"message": "Empty key"}})", "Empty key"},
        {R"({"name": "__MSG_x"})", "en", R"({"x": {"message": "Too short"}})", std::nullopt},
        {R"({"name": 5})", "en", "{}", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new folder for each row, so that files of an earlier one cannot supply a name.
        const std::string folder = tree.dir("ext" + std::to_string(++n));
        tree.file("ext" + std::to_string(n) + "/1.0/manifest.json", c.manifest);
        tree.file("ext" + std::to_string(n) + "/1.0/_locales/" + c.locale + "/messages.json", c.messages);
        EXPECT_EQ(BrowserScanner::extensionName(folder), c.name) << c.manifest;
    }
}

// Every link leads to a well-formed file that would give the name Outside. A missing name
// therefore shows that the link was refused, not that its target was unusable.
TEST(ExtensionName, NoLinkIsFollowedAndNoFileReadPastItsBound) {
    test::TempTree tree;
    tree.file("outside/manifest.json", R"({"name": "Outside"})");
    tree.file("outside/messages.json", R"({"title": {"message": "Outside"}})");
    tree.file("outside/_locales/en/messages.json", R"({"title": {"message": "Outside"}})");
    const std::string placeholder = R"({"name": "__MSG_title__"})";
    // Lengthens a JSON text with blanks, which leaves its meaning alone. The size must not be
    // below the length of the text, or the unsigned subtraction wraps around.
    auto padded = [](const std::string& text, std::size_t size) {
        return text + std::string(size - text.size(), ' ');
    };
    // Each case builds its own extension through make, which receives the folder relative to the
    // tree and uses the tree of the test by reference.
    struct Case {
        const char* what;
        std::function<void(const std::string& extension)> make;
        std::optional<std::string> name;
    } cases[] = {
        {"the version folder is a link",
         [&](const std::string& e) { tree.symlink(e + "/1.0", tree.path("outside")); }, std::nullopt},
        {"the manifest is a link",
         [&](const std::string& e) {
             tree.symlink(e + "/1.0/manifest.json", tree.path("outside/manifest.json"));
         },
         std::nullopt},
        {"_locales is a link",
         [&](const std::string& e) {
             // The manifest is a real file with a placeholder, so the lookup does reach the
             // messages and it is the link on the way there that stops it. The next two cases move
             // the link one level deeper each time.
             tree.file(e + "/1.0/manifest.json", placeholder);
             tree.symlink(e + "/1.0/_locales", tree.path("outside/_locales"));
         },
         std::nullopt},
        {"the locale is a link",
         [&](const std::string& e) {
             tree.file(e + "/1.0/manifest.json", placeholder);
             tree.symlink(e + "/1.0/_locales/en", tree.path("outside"));
         },
         std::nullopt},
        {"the messages are a link",
         [&](const std::string& e) {
             tree.file(e + "/1.0/manifest.json", placeholder);
             tree.symlink(e + "/1.0/_locales/en/messages.json", tree.path("outside/messages.json"));
         },
         std::nullopt},
        {"a manifest at its bound",
         [&](const std::string& e) {
             // 1 << 20 = 1'048'576 bytes is the last size accepted for a manifest; the case after
             // it adds one byte and gets no name.
             tree.file(e + "/1.0/manifest.json", padded(R"({"name": "Big"})", 1 << 20));
         },
         "Big"},
        {"a manifest past its bound",
         [&](const std::string& e) {
             tree.file(e + "/1.0/manifest.json", padded(R"({"name": "Big"})", (1 << 20) + 1));
         },
         std::nullopt},
        {"messages past their bound",
         [&](const std::string& e) {
             tree.file(e + "/1.0/manifest.json", placeholder);
             // Messages have a larger bound than the manifest, 2 << 20 = 2'097'152 bytes, and this
             // file is one byte past it.
             tree.file(e + "/1.0/_locales/en/messages.json",
                       padded(R"({"title": {"message": "Big"}})", (2 << 20) + 1));
         },
         std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string extension = "Extensions/ext" + std::to_string(++n);
        tree.dir(extension);
        c.make(extension);
        EXPECT_EQ(BrowserScanner::extensionName(tree.path(extension)), c.name) << c.what;
    }
    // The extension's own folder a link to one elsewhere.
    tree.file("away/1.0/manifest.json", R"({"name": "Away"})");
    // The same folder is asked for twice, through the link and by its own path. Only the second
    // gives a name, so it is the link that is refused and not the content.
    tree.symlink("Extensions/linked", tree.path("away"));
    EXPECT_EQ(BrowserScanner::extensionName(tree.path("Extensions/linked")), std::nullopt);
    EXPECT_EQ(BrowserScanner::extensionName(tree.path("away")), "Away");
}

}  // namespace
