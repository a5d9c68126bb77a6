/*
 * Checks the short texts built from findings, settings and figures, and the choice of what the
 * main area shows. The text helpers return strings, or an empty optional where there is nothing to
 * show or copy, and are compared with literal expectations. Routing maps the phase, the selected
 * pane and the presence of a result to a kind of view and a pane. Number grouping follows the
 * default QLocale, which is process-wide and so must be set before a text that groups digits is
 * requested.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "present/routing.hpp"
#include "present/text.hpp"
#include "support/app/model_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;

namespace {

// Only the paths and the action matter to the callers; the other values are fillers.
Finding withPaths(std::vector<std::string> paths, CleanAction action = CleanAction::trash) {
    return finding("x", Section::caches, 1, Safety::safe, false, std::move(action), std::move(paths));
}

}  // namespace

TEST(PresentText, LocationLine) {
    struct Case {
        Finding finding;
        const char* home;
        const char* line;
    };
    // A command is shown in place of the paths, with "sudo" in front for an admin command.
    // Otherwise the first path is shown and the rest are counted, wherever they lie: three paths
    // give "+2 more". An empty home shortens nothing; treated as a prefix, it would match every
    // path.
    const std::vector<Case> cases{
        {withPaths({"/home/al/x"}, CleanAction(CleanAction::command, {"brew", "cleanup"})), "/home/al",
         "$ brew cleanup"},
        {withPaths({"/home/al/x"}, CleanAction(CleanAction::adminCommand, {"tmutil", "thin", "/"})),
         "/home/al", "$ sudo tmutil thin /"},
        {withPaths({"/home/al/Library/Caches/x"}), "/home/al", "~/Library/Caches/x"},
        {withPaths({"/home/al"}), "/home/al", "~"},
        // Another user whose name begins like ours keeps the whole path.
        {withPaths({"/home/alice/x"}), "/home/al", "/home/alice/x"},
        {withPaths({"/home/al/a", "/elsewhere/b", "/home/al/c"}), "/home/al", "~/a   +2 more"},
        {withPaths({"/opt/x"}), "", "/opt/x"},
    };
    for (const Case& c : cases) EXPECT_EQ(Present::location(c.finding, c.home), c.line) << c.line;
    Finding none = withPaths({"/home/al/x"});
    // With no paths there is no first one to show, so the line is empty.
    none.paths.clear();
    EXPECT_EQ(Present::location(none, "/home/al"), "");
}

TEST(PresentText, CopiedTexts) {
    const Finding three = withPaths({"/a", "/b", "/c"});
    // The newline stands between the paths, with none after the last.
    EXPECT_EQ(Present::copiedPaths(three), "/a\n/b\n/c");
    EXPECT_EQ(Present::copiedCommand(three), std::nullopt);
    EXPECT_EQ(Present::copiedCommand(withPaths({}, CleanAction(CleanAction::command, {"brew", "cleanup"}))),
              "brew cleanup");
    // An admin command is displayed in the location line but is not offered for copying.
    EXPECT_EQ(Present::copiedCommand(withPaths({}, CleanAction(CleanAction::adminCommand, {"rm", "x"}))),
              std::nullopt);
}

TEST(PresentText, CountsAndPlurals) {
    EXPECT_EQ(Present::selectedCount(0), "0 items, across all categories");
    EXPECT_EQ(Present::selectedCount(1), "1 item, across all categories");
    EXPECT_EQ(Present::selectedCount(2), "2 items, across all categories");
    // The selected count is written without a thousands separator, unlike the number of files read
    // below.
    EXPECT_EQ(Present::selectedCount(1234), "1234 items, across all categories");
    EXPECT_EQ(Present::selectedTotal(2'500'000'000), "2.5 GB selected");

    // Without a fixed locale the separator in "1,234" would depend on the machine running the
    // test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(Present::filesRead(1234), "1,234 files read");
    EXPECT_EQ(Present::filesRead(0), "0 files read");

    struct Figure {
        std::int64_t plan;
        std::int64_t shown;
        const char* value;
        const char* caption;
    };
    // A plan above 0 bytes wins and is shown as a size, so {5,000,000, 7} gives "5 MB" and ignores
    // the 7 items. With nothing planned the number of items is shown. Even 1 byte reads "1 KB", so
    // a small plan does not look like none.
    for (const Figure& f : std::vector<Figure>{{0, 0, "0", "items"},
                                               {0, 1, "1", "item"},
                                               {0, 2, "2", "items"},
                                               {1, 0, "1 KB", "in the plan"},
                                               {5'000'000, 7, "5 MB", "in the plan"}}) {
        const Present::Figure figure = Present::paneFigure(f.plan, f.shown);
        EXPECT_EQ(figure.value, f.value);
        EXPECT_EQ(figure.caption, f.caption);
    }

    EXPECT_EQ(Present::sizeOrEmpty(0), "");
    // Negative sizes are treated like 0 and show nothing.
    EXPECT_EQ(Present::sizeOrEmpty(-5), "");
    EXPECT_EQ(Present::sizeOrEmpty(1), "1 KB");
    // Here nothing to show is an empty optional, where sizeOrEmpty returns an empty string.
    EXPECT_EQ(Present::sidebarNumber(0), std::nullopt);
    EXPECT_EQ(Present::sidebarNumber(2'000'000), "2 MB");
    // Compares the first 20 characters only, enough to pin the number and the start of the
    // sentence.
    EXPECT_EQ(Present::namingMessage(1).substr(0, 20), "1 ticked items are r");
}

TEST(PresentText, WindowTexts) {
    EXPECT_EQ(Present::scanButtonLabel(false), "Scan");
    EXPECT_EQ(Present::scanButtonLabel(true), "Scan Again");
    EXPECT_EQ(Present::cancelHelp(false), "Stops the scan.");
    EXPECT_EQ(Present::cancelHelp(true), "Stops the scan and keeps what the last one found.");
    EXPECT_EQ(Present::freesNote(0), "frees 0 KB");
    // The first argument is the full size, the second what removal gives back; the text names them
    // in the opposite order.
    EXPECT_EQ(Present::freesHelp(3'000'000, 1'000'000),
              "Part of it shares its blocks with a copy that stays (a clone): removing it gives back 1 MB, "
              "not 3 MB.");
    // Pins the length of the message, counted in bytes, so an edit to its text has to be matched
    // here.
    EXPECT_EQ(Present::accessAlertMessage.size(), 284u);
    EXPECT_EQ(Present::appIconHelp("/Applications/Text Editor.app"), "Text Editor");
    EXPECT_EQ(Present::appIconHelp("/usr/bin/tool"), "tool");
    // Only the last extension is removed, so a name with two keeps the first.
    EXPECT_EQ(Present::appIconHelp("/a/archive.tar.gz"), "archive.tar");

    Settings settings;
    settings.presets = {{"weekly", {}}, {"Big", {}}, {"after trip", {}}};
    // The names are sorted with upper case before lower case, which puts "Big" ahead of "after
    // trip".
    EXPECT_EQ(Present::presetNames(settings), (std::vector<std::string>{"Big", "after trip", "weekly"}));
    EXPECT_EQ(Present::presetTitle("Big", 0), "Big  (0 KB)");
}

TEST(PresentText, AccessNoticeOnlyForPanesThatDependOnIt) {
    std::vector<Pane> with;
    // Going through all panes also catches one that shows the notice without being in the list
    // below, which follows the order of allCases.
    for (Pane pane : Panes::allCases())
        if (Present::needsAccessTo(pane)) with.push_back(pane);
    EXPECT_EQ(with, (std::vector<Pane>{Pane::applications, Pane::leftovers, Pane::caches, Pane::system,
                                       Pane::chat, Pane::mail, Pane::browsers}));
    // The dereference relies on mail being among the panes that need access, as checked just
    // above.
    EXPECT_EQ(Present::accessHeadline(*Present::needsAccessTo(Pane::mail)), "Brimvale could not read Mail");
}

TEST(Routing, DetailByPhasePaneAndResult) {
    using P = AppModel::Phase;
    using D = Routing::Detail;
    struct Case {
        P phase;
        std::optional<Pane> pane;
        bool hasResult;
        Routing::Route route;
    };
    // A running scan wins over everything else, but the selected pane is kept in the route. With
    // no selection the overview is shown, even without a result. History and monitor also open
    // without one, while plan, map and large files give the empty state until a result exists.
    const std::vector<Case> cases{
        {P::scanning, Pane::history, false, {D::scanning, Pane::history}},
        {P::scanning, Pane::plan, true, {D::scanning, Pane::plan}},
        {P::idle, std::nullopt, false, {D::pane, Pane::overview}},
        {P::ready, std::nullopt, true, {D::pane, Pane::overview}},
        {P::idle, Pane::history, false, {D::pane, Pane::history}},
        {P::idle, Pane::monitor, false, {D::pane, Pane::monitor}},
        {P::idle, Pane::plan, false, {D::emptyState, Pane::plan}},
        {P::idle, Pane::map, false, {D::emptyState, Pane::map}},
        {P::idle, Pane::largeFiles, false, {D::emptyState, Pane::largeFiles}},
        {P::ready, Pane::largeFiles, true, {D::pane, Pane::largeFiles}},
        {P::ready, Pane::map, true, {D::pane, Pane::map}},
    };
    // The phase is printed as a number and a missing pane as "none", so a failure can be matched
    // to its case.
    for (const Case& c : cases)
        EXPECT_EQ(Routing::route(c.phase, c.pane, c.hasResult), c.route)
            << static_cast<int>(c.phase) << " " << (c.pane ? Panes::rawValue(*c.pane) : "none");
}
