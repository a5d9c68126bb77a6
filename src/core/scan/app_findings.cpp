/*
 * Proposes applications for the Trash when they were last opened long ago or have no last-opened
 * date. A single pass drops protected, small and recently used ones, then gathers the files that
 * would go with each remaining application and adds one finding for it, in the order of the input.
 */
#include <cstdint>

#include "model/format.hpp"
#include "scan/scan_rules.hpp"
#include "util/sizes.hpp"

namespace brimvale::ScanRules {

std::vector<Finding> appsNotOpened(const std::vector<AppInfo>& apps, const std::string& home, Date now) {
    const Date cutoff = now - Ages::days180;
    // The closing slash keeps a neighbour out: with home "/Users/me", the path "/Users/me2/x" does
    // not match.
    const std::string below = home + "/";
    std::vector<Finding> out;
    for (const AppInfo& app : apps) {
        // The limit counts related files too, so a 5 MB application with 30 MB of data passes.
        if (app.isProtected || app.totalBytes() < 20'000'000) continue;
        // An application opened exactly at the cutoff still counts as recent; one without a date
        // goes on.
        if (app.lastUsed && !(*app.lastUsed < cutoff)) continue;

        // Only what lies in the home folder goes with the application; the rest needs an administrator.
        std::vector<std::string> paths{app.path};
        // Grows together with `paths`, so the size covers just what is listed.
        std::int64_t bytes = app.bytes;
        for (const RelatedFile& file : app.related) {
            if (!file.path.starts_with(below)) continue;
            paths.push_back(file.path);
            Sizes::addTo(bytes, file.bytes);
        }
        // Leaves out the application itself, and must be read before `paths` is moved into the
        // finding.
        const std::size_t mine = paths.size() - 1;
        const std::string text = "Removes the application and " + std::to_string(mine) + " related item" +
                                 (mine == 1 ? "" : "s") + " (" + Format::bytes(app.relatedBytes()) +
                                 " of data, caches and settings).";
        if (app.lastUsed) {
            out.emplace_back("app:" + app.path, Section::applications, "Not opened in six months", app.name,
                             "Last opened " + Format::ago(app.lastUsed, now) + ". " + text, std::move(paths),
                             bytes, Safety::review, CleanAction::trash, app.lastUsed, true, std::nullopt,
                             app.path);
        } else {
            out.emplace_back("app:" + app.path, Section::applications, "No record of ever being opened",
                             app.name,
                             "macOS has no last-opened date for it: never opened, or opened only by another "
                             "program. " +
                                 text,
                             std::move(paths), bytes, Safety::review, CleanAction::trash, std::nullopt, false,
                             std::nullopt, app.path);
        }
    }
    return out;
}

}  // namespace brimvale::ScanRules
