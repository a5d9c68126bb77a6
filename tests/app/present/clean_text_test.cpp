// The texts, counts and totals of the confirm, cleaning, result and uninstall sheets, the
// applications pane and the cleanup log, as tables.

#include <gtest/gtest.h>

#include "model/totals.hpp"
#include "present/clean_text.hpp"

using namespace brimvale;

namespace {

constexpr std::int64_t MB = 1'000'000;
constexpr std::int64_t kGB = 1'000'000'000;

Finding make(std::string id, Safety safety, std::int64_t bytes, CleanAction action,
             std::vector<std::string> paths, Section section = Section::caches) {
    return Finding(std::move(id), section, "", "T " + id, "", std::move(paths), bytes, safety,
                   std::move(action));
}

// Reduces the findings to their ids in the order given, so one comparison checks both the choice
// and the sorting.
std::vector<std::string> confirmIds(const std::vector<const Finding*>& findings) {
    std::vector<std::string> out;
    for (const Finding* f : findings) out.push_back(f->id);
    return out;
}

}  // namespace

TEST(ConfirmText, ListedCardsAndCounts) {
    Finding measured = make("measured", Safety::review, 50 * MB, CleanAction::trash, {"/h/big"});
    // Size and gain differ on purpose: 50 MB places it ahead of the 40 MB finding in the list,
    // while only 1 MB enters the totals.
    measured.frees = 1 * MB;
    // Two findings lie inside the project's folder. The build folder goes to the Trash along with
    // the project, while the other is cleaned by a command, so the two show when a nested finding
    // is counted apart.
    const std::vector<Finding> selected{
        make("review-small", Safety::review, 40 * MB, CleanAction::trash, {"/h/small"}),
        measured,
        make("project", Safety::careful, 500 * MB, CleanAction::trash, {"/h/Code/shop"}, Section::git),
        make("modules", Safety::safe, 200 * MB, CleanAction::trash, {"/h/Code/shop/node_modules"}),
        make("logs", Safety::safe, 30 * MB, CleanAction::deleteContents, {"/h/Library/Logs"}),
        make("npm", Safety::safe, 70 * MB, CleanAction(CleanAction::command, {"npm", "cache", "clean"}),
             {"/h/Code/shop/.npm"}),
        make("system", Safety::safe, 90 * MB, CleanAction::adminDelete, {"/Library/Caches/x"}),
        make("cloud", Safety::review, 80 * MB, CleanAction::evict, {"/h/Cloud/v"}),
        make("bundle", Safety::review, 10 * MB, CleanAction::trash, {"/Applications/Shared.app"},
             Section::applications),
    };
    // The findings are passed on as pointers into selected, which must stay alive and unchanged
    // while the result is read. The last argument answers which paths belong to applications that
    // need an administrator.
    const auto c = Present::confirm(Totals::pointers(selected), false, "/h",
                                    [](const std::string& p) { return p.ends_with("Shared.app"); });

    // The safe ones come first with 200, 90, 70 and 30 MB, then those for review with 80, 50, 40
    // and 10 MB. The project is the largest of all and still comes last, because it is rated
    // careful.
    EXPECT_EQ(confirmIds(c.listed),
              (std::vector<std::string>{"modules", "system", "npm", "logs", "cloud", "measured",
                                        "review-small", "bundle", "project"}))
        << "safest first, then by bytes (not by what it frees)";
    // The findings to evict and to delete as administrator have no card among these three, yet
    // both are part of the total below.
    ASSERT_EQ(c.cards.size(), 3u);
    EXPECT_EQ(c.cards[0].title, "Emptied or deleted");
    EXPECT_EQ(c.cards[0].bytes, 30 * MB);
    EXPECT_EQ(c.cards[1].title, "Moved to the Trash");
    // The count takes in the build folder although its bytes do not: five findings, but 551 MB and
    // not 751 MB.
    EXPECT_EQ(c.cards[1].count, 5u);
    EXPECT_EQ(c.cards[1].bytes, 40 * MB + 1 * MB + 500 * MB + 10 * MB)
        << "the build folder counts in its project";
    EXPECT_EQ(c.cards[2].bytes, 70 * MB) << "a command keeps its own bytes";
    EXPECT_EQ(c.total, 30 * MB + 551 * MB + 70 * MB + 90 * MB + 80 * MB);
    // The 49 MB come from the one finding with 50 MB by size and 1 MB to free. The nested build
    // folder is left out of both totals, so it makes no difference here.
    EXPECT_EQ(c.totalBySize - c.total, 49 * MB);
    EXPECT_EQ(c.careful, 1u);
    EXPECT_EQ(c.adminApps, 1u);
    EXPECT_EQ(c.system, 1u);
    // The id here is the bare word without a colon, so being in the git section is not enough to
    // be offered for archiving.
    EXPECT_EQ(c.archivable, 0u) << "only git: and project: ids";
    EXPECT_EQ(c.movable, 1u);
    EXPECT_EQ(c.movableBytes, 500 * MB);
    // An empty selection still has its cards, so indexing is valid, and the permanent flag alone
    // changes the title.
    EXPECT_EQ(Present::confirm({}, true, "/h", [](const std::string&) { return false; }).cards[1].title,
              "Deleted for good");
}

TEST(ConfirmText, Lines) {
    const std::string home = "/Users/al";
    const CleanAction command(CleanAction::command, {"brew", "cleanup"});
    const CleanAction admin(CleanAction::adminCommand, {"tmutil", "deletelocalsnapshots", "/"});
    const std::vector<std::string> three{"/Users/al/a", "/Users/al/b", "/Users/al/c"};
    struct Case {
        Finding finding;
        bool permanent;
        std::string text;
    };
    // Lines for emptying, trashing and deleting for good in place of trashing count the further
    // paths, while the plain delete, administrator and evict lines name just the first. The
    // administrator line also keeps the full path instead of the tilde. In the last row
    // /Users/alice starts with the same letters as the home /Users/al but is not inside it, so it
    // must not be shortened.
    const std::vector<Case> cases{
        {make("c", Safety::safe, 1, command, {}), false, "Runs: brew cleanup"},
        {make("a", Safety::safe, 1, admin, {}), false, "As administrator: tmutil deletelocalsnapshots /"},
        {make("e", Safety::safe, 1, CleanAction::deleteContents, three), false, "Empties ~/a and 2 more"},
        {make("d", Safety::safe, 1, CleanAction::delete_, three), false, "Deletes ~/a"},
        {make("t", Safety::safe, 1, CleanAction::trash, three), false, "To the Trash: ~/a and 2 more"},
        {make("t", Safety::safe, 1, CleanAction::trash, three), true, "Deletes ~/a and 2 more"},
        {make("ad", Safety::safe, 1, CleanAction::adminDelete, three), false,
         "As administrator, for good: /Users/al/a"},
        {make("ev", Safety::safe, 1, CleanAction::evict, three), false,
         "Removes the download, keeps the file in the cloud: ~/a"},
        {make("n", Safety::safe, 1, CleanAction::none, three), false, ""},
        {make("other", Safety::safe, 1, CleanAction::trash, {"/Users/alice/x"}), false,
         "To the Trash: /Users/alice/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(Present::what(c.finding, c.permanent, home), c.text) << c.text;

    // The note appears from a difference of 10 MB: 110 less 100 gives it, and one byte under that
    // gives none.
    EXPECT_EQ(
        Present::cloneNote(110 * MB, 100 * MB),
        "110 MB by size. 10 MB of it shares its blocks with copies that stay, so it is not given back.");
    EXPECT_FALSE(Present::cloneNote(100 * MB + 9'999'999, 100 * MB));
    EXPECT_EQ(Present::confirmTitle(0), "Clean 0 KB?");
    EXPECT_EQ(Present::cleanButton(1), "Clean 1 Item");
    EXPECT_EQ(Present::cleanButton(0), "Clean 0 Items");
}

TEST(ConfirmText, NotesCountTheirWords) {
    EXPECT_EQ(
        Present::adminAppsNote(1, false),
        "One application is installed for all users: macOS asks for your password once, and it goes to your "
        "Trash, where Put Back returns it.");
    EXPECT_EQ(
        Present::adminAppsNote(2, true),
        "2 applications are installed for all users: macOS asks for your password once, and removes them for "
        "good.");
    EXPECT_EQ(Present::systemNote(1),
              "1 belongs to the system: macOS asks for your password once, and removes it for good.");
    EXPECT_EQ(Present::systemNote(3),
              "3 belong to the system: macOS asks for your password once, and removes them for good.");
    EXPECT_EQ(Present::zipLabel(1, "~/Archives"), "Zip the project into ~/Archives first");
    EXPECT_EQ(Present::zipLabel(2, "~/Archives"), "Zip the 2 projects into ~/Archives first");
    EXPECT_EQ(Present::copyLabel(1, 3 * MB, "/media/d"), "Copy 1 item (3 MB) to /media/d first");
    // Without a chosen disk the label drops the count and the size along with the destination.
    EXPECT_EQ(Present::copyLabel(2, 3 * MB, std::nullopt), "Copy your own files to another disk first");

    const RunningApps::App slack{"Slack", "/Applications/Slack.app", "com.slack"};
    const RunningApps::App zoom{"Zoom", "/Applications/zoom.us.app", "us.zoom"};
    const Finding a = make("a", Safety::safe, 1, CleanAction::trash, {"/x/a"});
    const Finding b = make("b", Safety::safe, 1, CleanAction::trash, {"/x/b"});
    const Finding c = make("c", Safety::safe, 1, CleanAction::trash, {"/x/c"});
    // Each finding's owner is asked once; the open applications once per owner.
    const auto holding = [&](const std::vector<Finding>& listed,
                             std::map<std::string, RunningApps::App> open) {
        const std::vector<Present::Owner> owners =
            Present::owners(Totals::pointers(listed),
                            [](const Finding& f) { return std::optional("/Applications/" + f.id + ".app"); });
        return Present::holding(owners, [open](const std::string& bundle) -> std::optional<RunningApps::App> {
            // "/Applications/" is 14 characters long, so the character at index 14 is the
            // finding's one-letter id. Longer ids would not work with this lookup.
            auto it = open.find(bundle.substr(14, 1));
            return it == open.end() ? std::nullopt : std::optional(it->second);
        });
    };
    // Three different owner paths all lead to the same running application. Applications are told
    // apart by their own bundle path, while the skipped lines are still counted one by one.
    const auto one = holding({a, b, c}, {{"a", slack}, {"b", slack}, {"c", slack}});
    EXPECT_EQ(one.apps.size(), 1u) << "one bundle path, named once";
    EXPECT_EQ(Present::runningNote(one), "Slack is open: 3 lines are skipped. Quit it to clean everything.");
    EXPECT_EQ(Present::quitButton(one), "Quit Slack");
    // The finding listed twice counts as two lines, and the one whose owner is not open counts as
    // none: 2 + 1 makes 3. Slack is named first although the first line belongs to Zoom.
    const auto two = holding({a, b, c, a}, {{"a", zoom}, {"c", slack}});
    EXPECT_EQ(Present::runningNote(two),
              "Slack and Zoom are open: 3 lines are skipped. Quit them to clean everything.");
    EXPECT_EQ(Present::quitButton(two), "Quit Them");
    // A single line has its own wording, without a number.
    EXPECT_EQ(Present::runningNote(holding({a}, {{"a", zoom}})),
              "Zoom is open: its line is skipped. Quit it to clean everything.");
    EXPECT_EQ(Present::quitHelp(1).find("Dock"), std::string::npos)
        << "quitting here is a termination request";
}

TEST(SheetText, CountersAndHeadings) {
    struct Case {
        int done, total;
        const char* text;
    };
    // The counter shows the item being worked on, one more than those done, and stops at the
    // total. So 0 of 1 reads as 1, while 3 of 3 does not become 4, and an empty clean stays at 0.
    for (const Case& c : std::vector<Case>{{0, 1, "Cleaning 1 of 1"},
                                           {0, 0, "Cleaning 0 of 0"},
                                           {5, 3, "Cleaning 3 of 3"},
                                           {3, 3, "Cleaning 3 of 3"}})
        EXPECT_EQ(Present::cleaningCounter(c.done, c.total), c.text);
    EXPECT_EQ(Present::failedHeading(1), "1 item could not be cleaned");
    EXPECT_EQ(Present::failedHeading(2), "2 items could not be cleaned");
    EXPECT_EQ(Present::uninstallFooter(5 * MB, 1), "5 MB in 1 items");
    EXPECT_EQ(Present::relatedKind("Cache", true), "Cache, needs your password");
}

// A clean's sheet counts its items and what else failed; failures alone say nothing of cleaning.
TEST(SheetText, ResultTexts) {
    struct Case {
        bool ofClean;
        std::size_t notCleaned, others;
        const char* headline;
        const char* heading;
        bool freeLine;
    };
    // Outside a clean, a single failure is named by its action and several are only counted. The
    // headline then says it all, so the heading and the line on free space stay empty.
    for (const Case& c : std::vector<Case>{
             {true, 0, 0, "3 GB cleaned", "", true},
             {true, 2, 0, "3 GB cleaned", "2 items could not be cleaned", true},
             {true, 0, 1, "3 GB cleaned", "1 action failed", true},
             {true, 1, 2, "3 GB cleaned", "1 item could not be cleaned, and 2 other actions failed", true},
             {false, 0, 1, "Export failed", "", false},
             {false, 0, 2, "2 actions failed", "", false},
         }) {
        const Present::ResultTexts t =
            Present::resultTexts(c.ofClean, 3 * kGB, 10 * kGB, 1 * kGB, c.notCleaned, c.others, "Export");
        SCOPED_TRACE(c.headline);
        EXPECT_EQ(t.headline, c.headline);
        EXPECT_EQ(t.heading, c.heading);
        // Only whether the line is there is checked, not its wording.
        EXPECT_EQ(!t.freeLine.empty(), c.freeLine);
        EXPECT_EQ(t.title, c.ofClean ? "Cleaned" : c.headline);
    }
}

TEST(AppsText, FilterSearchAndOrder) {
    const Date now{1'700'000'000};
    // Leaving out the age leaves lastUsed unset, which is how an application without a record of
    // opening is represented.
    const auto app = [&](std::string name, std::string id, std::int64_t bytes,
                         std::optional<std::int64_t> ago) {
        AppInfo a;
        a.name = std::move(name);
        a.bundleID = std::move(id);
        a.path = "/Applications/" + a.name + ".app";
        a.bytes = bytes;
        if (ago) a.lastUsed = Date{now.seconds - *ago};
        return a;
    };
    // 180 days of 86,400 seconds are 15,552,000 seconds. The first application sits exactly on
    // that limit and the second is one second past it.
    const std::vector<AppInfo> all{app("beta", "com.b", 10, 15'552'000),
                                   app("Alpha", "org.zed.tool", 30, 15'552'001),
                                   app("gamma", "com.g", 10, std::nullopt), app("Delta", "com.d", 20, 5)};
    const auto names = [](const std::vector<AppInfo>& apps) {
        std::vector<std::string> out;
        for (const AppInfo& a : apps) out.push_back(a.name);
        return out;
    };
    using F = Present::AppFilter;
    using O = Present::AppOrder;
    EXPECT_EQ(names(Present::apps(all, F::all, O::size, "", now)),
              (std::vector<std::string>{"Alpha", "Delta", "beta", "gamma"}));
    // The application without a record is missing here too: not knowing when it was opened does
    // not make it unused, and it has a filter of its own.
    EXPECT_EQ(names(Present::apps(all, F::unused, O::size, "", now)), (std::vector<std::string>{"Alpha"}))
        << "exactly 180 days is not yet unused";
    EXPECT_EQ(names(Present::apps(all, F::noRecord, O::size, "", now)), (std::vector<std::string>{"gamma"}));
    // Longest unopened first, with a missing record ahead of any date.
    EXPECT_EQ(names(Present::apps(all, F::all, O::used, "", now)),
              (std::vector<std::string>{"gamma", "Alpha", "beta", "Delta"}));
    // Letter case is ignored. Comparing bytes would put Delta before beta, since capitals sort
    // first.
    EXPECT_EQ(names(Present::apps(all, F::all, O::name, "", now)),
              (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
    // The search drops the surrounding blanks, ignores case and also looks at the bundle id: no
    // name here contains these letters. A search of blanks alone, as in the next line, filters
    // nothing.
    EXPECT_EQ(names(Present::apps(all, F::all, O::size, " ZED\t", now)), (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(names(Present::apps(all, F::all, O::size, "  ", now)).size(), 4u);
    EXPECT_EQ(Present::openedLine(std::nullopt, now), "No record of opening");
    EXPECT_EQ(Present::relatedLine(all[0]), "0 related, 0 KB");
}

TEST(LogText, ItemsAndRecords) {
    CleanRecord::Item item;
    item.title = "Cache";
    item.how = "Moved to the Trash";
    item.ok = true;
    // Each pair holds where a path was and where it went. The log line shows the first origin and
    // counts the other four.
    item.moved = {{"/Users/al/a", "/Users/al/.Trash/a"},
                  {"/Users/al/b", "/t/b"},
                  {"/c", "/t/c"},
                  {"/d", "/t/d"},
                  {"/e", "/t/e"}};
    EXPECT_EQ(Present::itemState(item, true), "Moved to the Trash.");
    EXPECT_EQ(Present::itemState(item, false), "Moved to the Trash. No longer in the Trash.");
    EXPECT_EQ(Present::movedLine(item, "/Users/al"), "~/a   +4 more");
    CleanRecord::Item failed = item;
    failed.ok = false;
    failed.message = "No permission.";
    // For a failure the message replaces the text on how it was cleaned.
    EXPECT_EQ(Present::itemState(failed, true), "Failed: No permission.");
    CleanRecord::Item emptied = item;
    emptied.moved.clear();
    // Nothing was moved, so there is nothing to miss in the Trash, and the added sentence is left
    // out even though the flag is false.
    EXPECT_EQ(Present::itemState(emptied, false), "Moved to the Trash.");
    EXPECT_FALSE(Present::movedLine(emptied, "/Users/al"));
    // Set only after the copies above were made, so they stay unrestored. Being put back takes
    // precedence over the item no longer being in the Trash.
    item.restored = true;
    EXPECT_EQ(Present::itemState(item, false), "Put back");

    // Each item weighs what it took itself: the folder what was left once the build folder inside
    // it had gone first.
    CleanRecord::Item project = emptied, modules = emptied, logs = emptied;
    project.bytes = 300;
    project.moved = {{"/Users/al/Code/shop", "/Users/al/.Trash/shop"}};
    modules.bytes = 200;
    modules.moved = {{"/Users/al/Code/shop/node_modules", "/Users/al/.Trash/node_modules"}};
    logs.bytes = 30;
    failed.bytes = 1000;
    // The items add up to 300 + 200 + 30 = 530 bytes. Nesting is not subtracted again, because the
    // project's 300 already leave out the build folder.
    const CleanRecord record(Date{0}, 7, {project, modules, logs, failed});
    EXPECT_EQ(record.bytes(), 530) << "every byte once, failures not at all";
    // The failed item is among the four counted. The size comes from the record's own figure,
    // where 7 bytes show as 1 KB, and not from the items: the next record holds an item of 30
    // bytes and still shows 0 KB.
    EXPECT_EQ(Present::recordSummary(record), "4 items, 1 KB freed at once");
    EXPECT_EQ(Present::recordSummary(CleanRecord(Date{0}, 0, {logs})), "1 item, 0 KB freed at once");
}
