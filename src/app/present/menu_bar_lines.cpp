/*
 * Builds the menu-bar item's menu as a plain list of lines, in the order they are shown. Each line
 * carries its words and the action it stands for, and nothing is carried out here. The list is a
 * snapshot of the arguments: a new plan, setting or scan state shows only once the lines are built
 * again.
 */
#include "present/menu_bar_lines.hpp"

#include "model/format.hpp"
#include "model/totals.hpp"
#include "present/clean_text.hpp"
#include "present/text.hpp"

namespace brimvale::MenuBarLines {

namespace {

Line text(std::string words) {
    // Enabled although it does nothing: the kind and the action tell whether a line can be chosen,
    // not this flag.
    return {Line::Kind::text, std::move(words), true, Action::none};
}
Line button(std::string words, Action action, bool enabled = true) {
    return {Line::Kind::button, std::move(words), enabled, action};
}
Line separator() {
    return {Line::Kind::separator, {}, true, Action::none};
}

}  // namespace

std::vector<Line> lines(const VolumeInfo& volume, bool hasResult, const std::vector<Finding>& plan,
                        const Settings& settings, bool scanning) {
    std::vector<Line> out{text(Present::freeLine(volume))};
    // Decided by the flag and not by the plan, so a scan with an empty plan still gets its line of
    // totals.
    if (hasResult) {
        // The window's own totals, so that the menu and the window never disagree.
        const std::vector<const Finding*> all = Totals::pointers(plan);
        out.push_back(text("Last scan: " + Format::bytes(Totals::ofLevel(all, Safety::safe)) +
                           " safe to clean, " + Format::bytes(Totals::selection(all)) + " in the plan"));
    } else {
        out.push_back(text("No scan yet"));
    }
    if (settings.lastCheck) {
        // The blank after the colon stays when there is no note.
        std::string line = "Background check " + Present::recordDate(*settings.lastCheck) + ": ";
        if (settings.lastCheckNote) line += *settings.lastCheckNote;
        out.push_back(text(std::move(line)));
    }
    out.push_back(separator());
    out.push_back(button("Open Brimvale", Action::openWindow));
    // During a scan the line keeps its place and action but is disabled, so a second scan cannot
    // be chosen from it.
    out.push_back(button(scanning ? "Scanning…" : "Scan Now", Action::scan, !scanning));
    out.push_back(button("Refresh Free Space", Action::refreshFreeSpace));
    out.push_back(separator());
    out.push_back(button("Quit Brimvale", Action::quit));
    return out;
}

std::string label(const VolumeInfo& volume) {
    return Format::bytes(volume.free);
}

}  // namespace brimvale::MenuBarLines
