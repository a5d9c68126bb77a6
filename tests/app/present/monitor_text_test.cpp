// The texts of the menu-bar item's menu and of the monitoring pane.

#include <gtest/gtest.h>

#include "present/clean_text.hpp"
#include "present/menu_bar_lines.hpp"
#include "present/monitor_text.hpp"
#include "support/app/model_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using Line = MenuBarLines::Line;
using Kind = MenuBarLines::Line::Kind;
using Action = MenuBarLines::Action;

namespace {

// Sizes here are decimal, 1 GB = 10^9 bytes, which is why 120 * GB has to come out as "120 GB" and
// not as a binary figure.
constexpr std::int64_t GB = 1'000'000'000;

// A menu as one text per line: "-" for a separator, "(off)" after a line that cannot be chosen.
std::vector<std::string> texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    // The enabled flag counts only for buttons: a plain text line gets no "(off)", whatever its
    // flag says.
    for (const Line& l : lines)
        out.push_back(l.kind == Kind::separator
                          ? "-"
                          : l.text + (l.kind == Kind::button && !l.enabled ? " (off)" : ""));
    return out;
}

}  // namespace

TEST(MenuBarMenu, LinesByState) {
    // After the name come total, free and purgeable bytes.
    const VolumeInfo volume{"Macintosh HD", 500 * GB, 120 * GB, 0};
    Finding measured = finding("a", Section::caches, 3 * GB, Safety::safe, true);
    // The size stays 3 GB but removal gives back 1 GB. With the 2 GB review finding the plan is 1
    // + 2 = 3 GB, of which 1 GB is safe. Had the listed size been used, the line would read 3 GB
    // safe and 5 GB in the plan.
    measured.frees = 1 * GB;
    const std::vector<Finding> plan{measured, finding("b", Section::developer, 2 * GB, Safety::review, true)};
    Settings checked;
    checked.lastCheck = Date{1'750'000'000};
    checked.lastCheckNote = "40 GB free, 2 GB safe to clean.";
    Settings checkedWithoutNote;
    checkedWithoutNote.lastCheck = Date{1'750'000'000};
    // The expected date goes through the same formatter as the menu, so the cases don't depend on
    // how it writes a date.
    const std::string when = Present::recordDate(Date{1'750'000'000});
    const std::vector<std::string> actions{"-", "Open Brimvale", "Scan Now", "Refresh Free Space",
                                           "-", "Quit Brimvale"};
    // Both lists are taken by value, so one shared tail of actions can be appended for several
    // cases without being changed.
    auto with = [&](std::vector<std::string> top, std::vector<std::string> rest) {
        top.insert(top.end(), rest.begin(), rest.end());
        return top;
    };

    struct Case {
        const char* what;
        bool hasResult;
        std::vector<Finding> plan;
        Settings settings;
        bool scanning;
        std::vector<std::string> lines;
    };
    // The result line depends on hasResult and not on the plan: an empty plan with a result gives
    // two 0 KB figures, no result gives "No scan yet". The background line appears as soon as
    // lastCheck is set, and a missing note leaves its ": " at the end. While scanning, the scan
    // line stays in its place but is renamed and switched off.
    const std::vector<Case> cases{
        {"before any scan", false, {}, {}, false, with({"120 GB free of 500 GB", "No scan yet"}, actions)},
        {"a result: what is measured counts what it frees",
         true,
         plan,
         {},
         false,
         with({"120 GB free of 500 GB", "Last scan: 1 GB safe to clean, 3 GB in the plan"}, actions)},
        {"an empty plan",
         true,
         {},
         checked,
         false,
         with({"120 GB free of 500 GB", "Last scan: 0 KB safe to clean, 0 KB in the plan",
               "Background check " + when + ": 40 GB free, 2 GB safe to clean."},
              actions)},
        {"a check without a note",
         false,
         {},
         checkedWithoutNote,
         false,
         with({"120 GB free of 500 GB", "No scan yet", "Background check " + when + ": "}, actions)},
        {"scanning",
         false,
         {},
         {},
         true,
         {"120 GB free of 500 GB", "No scan yet", "-", "Open Brimvale", "Scanning… (off)",
          "Refresh Free Space", "-", "Quit Brimvale"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(MenuBarLines::lines(volume, c.hasResult, c.plan, c.settings, c.scanning)), c.lines)
            << c.what;

    // The texts alone would not notice two buttons with swapped actions, so the actions are
    // checked in menu order too.
    const std::vector<Line> lines = MenuBarLines::lines(volume, false, {}, {}, false);
    std::vector<Action> chosen;
    for (const Line& l : lines)
        if (l.kind == Kind::button) chosen.push_back(l.action);
    EXPECT_EQ(chosen, (std::vector<Action>{Action::openWindow, Action::scan, Action::refreshFreeSpace,
                                           Action::quit}));
    // The free-space line is information and must not be a button.
    EXPECT_EQ(lines[0].kind, Kind::text);
    EXPECT_EQ(MenuBarLines::label(volume), "120 GB");
}

TEST(MonitorPaneText, PermissionLastCheckAndAgent) {
    struct Permission {
        const char* status;
        const char* starts;
        const char* symbol;
        const char* button;
    };
    // An unknown status is treated like "not asked", so the user is still offered the request. An
    // empty button text, as for "denied", stands for no button label.
    for (const Permission& p : std::vector<Permission>{
             {"allowed", "Allowed for Brimvale.", "checkmark.circle.fill", "Send a Test Notification"},
             {"denied", "Turned off for Brimvale.", "bell.slash", ""},
             {"not asked", "Not allowed yet.", "bell", "Allow Notifications…"},
             {"unknown", "Not allowed yet.", "bell", "Allow Notifications…"},
         }) {
        const MonitorText::Permission shown = MonitorText::permission(p.status);
        // Only the opening words are pinned; the rest of the sentence may change without failing
        // here.
        EXPECT_TRUE(shown.text.starts_with(p.starts)) << p.status;
        EXPECT_EQ(shown.symbol, p.symbol) << p.status;
        EXPECT_EQ(shown.button, p.button) << p.status;
    }

    // One Settings object is changed step by step, so the order matters: neither date nor note,
    // then a note alone, then a date alone.
    Settings s;
    EXPECT_EQ(MonitorText::lastCheck(s), "None yet");
    s.lastCheckNote = "macOS refused the background agent.";
    EXPECT_EQ(MonitorText::lastCheck(s), "macOS refused the background agent.");
    // Without this reset the next check would see both a note and a date.
    s.lastCheckNote.reset();
    s.lastCheck = Date{1'750'000'000};
    // The date is followed by ". " even when there is no note to come after it.
    EXPECT_EQ(MonitorText::lastCheck(s), Present::recordDate(Date{1'750'000'000}) + ". ");

    EXPECT_EQ(MonitorText::threshold(50), "Warn me under 50 GB free");
    // The sentence does without the volume's name, which is empty here.
    EXPECT_EQ(MonitorText::now({"", 500 * GB, 82 * GB, 0}), "Now: 82 GB free.");
    const std::string agent =
        MonitorText::agent("/home/al/.config/systemd/user/dev.brimvale.monitor.timer", "/home/al");
    EXPECT_TRUE(
        agent.starts_with("The check is a launch agent, ~/.config/systemd/user/dev.brimvale.monitor.timer, "))
        << agent;
    // A path outside the home folder is written in full.
    EXPECT_TRUE(MonitorText::agent("/srv/al/x.timer", "/home/al")
                    .starts_with("The check is a launch agent, /srv/al/x.timer, "));
    // "/home/al" is a prefix of "/home/alice" as text but not as a folder. Shortening must stop at
    // a path separator, or this would become "~ice/x.timer".
    EXPECT_TRUE(MonitorText::agent("/home/alice/x.timer", "/home/al")
                    .starts_with("The check is a launch agent, /home/alice/x.timer, "));
}
