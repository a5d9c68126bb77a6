/*
 * Turns findings, applications and log records into the wording and figures that the interface
 * shows, and keeps no state between calls. For a cleanup, confirm sorts and counts the selection
 * and then calls sizeConfirm, which can run again alone on the same Confirm because it resets
 * everything it fills. Open applications are found in two steps: owners groups the findings by
 * bundle, and holding asks which of those bundles are running, for the notes and the quit button.
 * The applications list is likewise split into appOrder, which sorts positions, and appsShown,
 * which filters them; apps chains both and copies the entries.
 */
#include "present/clean_text.hpp"

#include <QCollator>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "clean/archiver.hpp"
#include "clean/mover.hpp"
#include "model/format.hpp"
#include "model/totals.hpp"
#include "present/finding_groups.hpp"
#include "present/text.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::Present {

namespace {

// In bytes. A difference of exactly this size already gets the note; smaller ones are not
// mentioned.
constexpr std::int64_t kCloneNoteFloor = 10'000'000;
// In seconds: 180 days of 86,400 seconds, which stands for the six months named in the filter's
// label.
constexpr std::int64_t kUnusedAge = 15'552'000;

// Joins with single spaces and quotes nothing, so an argument that contains a space reads as two.
// The result is for display, not for running.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// "it"/"them" and the like: the first for exactly one.
std::string_view one(std::size_t n, std::string_view single, std::string_view plural) {
    return n == 1 ? single : plural;
}

}  // namespace

// An empty home means there is nothing to shorten against, so the path is returned unchanged.
std::string shown(std::string_view path, std::string_view home) {
    return home.empty() ? std::string(path) : Paths::homeForm(path, home);
}

// The findings are held by pointer, so the caller must keep them alive and in place as long as the
// Confirm is used. An empty selection is fine: all counts and totals come out as zero.
Confirm confirm(std::vector<const Finding*> selected, bool permanent, const std::string& home,
                const std::function<bool(const std::string&)>& needsTrashAsAdmin) {
    Confirm c;
    c.listed = std::move(selected);
    // Sorting comes first because the shares computed later are matched to the findings by
    // position in this list. Reordering it afterwards would pair them wrongly until sizeConfirm
    // runs again.
    std::stable_sort(c.listed.begin(), c.listed.end(), [](const Finding* a, const Finding* b) {
        if (a->safety != b->safety) return Safeties::value(a->safety) < Safeties::value(b->safety);
        return a->bytes > b->bytes;
    });
    std::vector<const Finding*> movable;
    for (const Finding* f : c.listed) {
        // These counters count findings, not paths, and do not exclude one another: one finding
        // may raise several of them.
        if (f->safety == Safety::careful) ++c.careful;
        // Only an application's bundle may need the administrator to reach the Trash: the check
        // looks at the disk, and runs only for a path that can be one.
        if (f->action.kind == CleanAction::trash &&
            std::any_of(f->paths.begin(), f->paths.end(),
                        [&](const std::string& p) { return p.ends_with(".app") && needsTrashAsAdmin(p); }))
            ++c.adminApps;
        if (f->needsAdmin()) ++c.system;
        if (Archiver::applies(*f)) ++c.archivable;
        if (Mover::applies(*f, home)) movable.push_back(f);
    }
    c.movable = movable.size();
    // Must run before movableBytes is set, which may reuse the totalBySize computed here.
    sizeConfirm(c, permanent);
    // Every listed finding copied: their total by size is the one just made.
    c.movableBytes =
        c.movable == c.listed.size() ? c.totalBySize : Totals::selection(movable, Totals::Measure::bytes);
    return c;
}

void sizeConfirm(Confirm& c, bool permanent) {
    // Which findings lie in others is found once, for both totals and the shares.
    std::vector<bool> nested;
    // The shares and the nested flags run parallel to c.listed. The flags serve the two totals,
    // while the shares serve the cards.
    c.shares = Totals::shares(c.listed, Totals::Measure::reclaim, true, &nested);
    c.totalBySize = 0;
    c.total = 0;
    // A nested finding is skipped because the one around it already includes its bytes. With a
    // folder of 100 that holds a listed cache of 30, the total is 100, not 130, while their cards
    // receive 70 and 30.
    for (std::size_t i = 0; i < c.listed.size(); ++i)
        if (!nested[i]) {
            Sizes::addTo(c.totalBySize, c.listed[i]->bytes);
            Sizes::addTo(c.total, c.listed[i]->reclaim());
        }
    // A finding inside another is cleaned first, by its own action: its bytes go to its card, and
    // the finding holding it keeps the rest.
    c.cards = {{"Emptied or deleted", "trash.slash", 0, 0},
               {permanent ? "Deleted for good" : "Moved to the Trash", "trash", 0, 0},
               {"Tool commands", "terminal", 0, 0}};
    // The numbers chosen here are positions in the list of cards above, so both must change
    // together. Administrator actions and evictions get no card, though they do count in the
    // totals; the cards may therefore add up to less than the total.
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
        std::optional<std::size_t> card;
        switch (c.listed[i]->action.kind) {
            case CleanAction::deleteContents:
            case CleanAction::delete_:
                card = 0;
                break;
            case CleanAction::trash:
                card = 1;
                break;
            case CleanAction::command:
                card = 2;
                break;
            default:
                break;
        }
        if (card) {
            ++c.cards[*card].count;
            Sizes::addTo(c.cards[*card].bytes, c.shares[i]);
        }
    }
}

std::string confirmTitle(std::int64_t total) {
    return "Clean " + Format::bytes(total) + "?";
}

// Compares the size on paper with what is really freed. 60,000,000 by size and 45,000,000 freed
// leave 15,000,000 shared, which is noted; with 55,000,000 freed the 5,000,000 left are below the
// floor, and there is no note.
std::optional<std::string> cloneNote(std::int64_t totalBySize, std::int64_t total) {
    const std::int64_t shared = Sizes::subtract(totalBySize, total);
    if (shared < kCloneNoteFloor) return std::nullopt;
    return Format::bytes(totalBySize) + " by size. " + Format::bytes(shared) +
           " of it shares its blocks with copies that stay, so it is not given back.";
}

std::string what(const Finding& f, bool permanent, std::string_view home) {
    // front may not be called on an empty list, so a finding without paths, such as a plain
    // command, gets an empty text here.
    const std::string first = f.paths.empty() ? std::string() : f.paths.front();
    // Counts the paths beyond the one named: three paths give " and 2 more", a single one gives
    // nothing.
    const std::string more =
        f.paths.size() >= 2 ? " and " + std::to_string(f.paths.size() - 1) + " more" : "";
    switch (f.action.kind) {
        case CleanAction::command:
            return "Runs: " + joined(f.action.arguments);
        case CleanAction::adminCommand:
            return "As administrator: " + joined(f.action.arguments);
        case CleanAction::deleteContents:
            return "Empties " + shown(first, home) + more;
        case CleanAction::delete_:
            return "Deletes " + shown(first, home);
        case CleanAction::trash:
            return std::string(permanent ? "Deletes " : "To the Trash: ") + shown(first, home) + more;
        case CleanAction::adminDelete:
            return "As administrator, for good: " + first;
        case CleanAction::evict:
            return "Removes the download, keeps the file in the cloud: " + shown(first, home);
        case CleanAction::none:
            break;
    }
    return {};
}

std::string carefulWarning(std::size_t careful) {
    return std::to_string(careful) + " of these are your own files. Nothing can rebuild them.";
}

// The number decides the verb and the pronouns, the choice of deletion decides the ending. Two
// applications bound for the Trash give "2 applications are installed for all users", then "they
// go to your Trash, where Put Back returns them".
std::string adminAppsNote(std::size_t n, bool permanent) {
    std::string out = n == 1 ? "One application is" : std::to_string(n) + " applications are";
    out += " installed for all users: macOS asks for your password once, and ";
    if (permanent)
        out += "removes " + std::string(one(n, "it", "them")) + " for good";
    else
        out += std::string(one(n, "it goes", "they go")) + " to your Trash, where Put Back returns " +
               std::string(one(n, "it", "them"));
    return out + ".";
}

std::string systemNote(std::size_t n) {
    return std::to_string(n) + " belong" + (n == 1 ? "s" : "") +
           " to the system: macOS asks for your password once, and removes " +
           std::string(one(n, "it", "them")) + " for good.";
}

std::string zipLabel(std::size_t projects, std::string_view folderShown) {
    return "Zip " +
           (projects == 1 ? std::string("the project") : "the " + std::to_string(projects) + " projects") +
           " into " + std::string(folderShown) + " first";
}

// Until a folder is chosen the label stays general, and the count and size are left out.
std::string copyLabel(std::size_t items, std::int64_t bytes, const std::optional<std::string>& folderShown) {
    if (!folderShown) return "Copy your own files to another disk first";
    return "Copy " + (items == 1 ? std::string("1 item") : std::to_string(items) + " items") + " (" +
           Format::bytes(bytes) + ") to " + *folderShown + " first";
}

std::string_view footnote(bool permanent) {
    return permanent ? "Nothing of this selection can be brought back."
                     : "Caches are deleted at once. What moves to the Trash frees its space when you empty "
                       "the Trash.";
}

std::string cleanButton(std::size_t items) {
    return "Clean " + counted(static_cast<std::int64_t>(items), "Item");
}

std::vector<Owner> owners(const std::vector<const Finding*>& listed,
                          const std::function<std::optional<std::string>(const Finding&)>& ownerOf) {
    std::vector<Owner> out;
    std::unordered_map<std::string, std::size_t> at;
    for (const Finding* f : listed)
        if (std::optional<std::string> bundle = ownerOf(*f)) {
            // The map holds each bundle's position in the output. The position offered is the
            // current size, which is where a new owner is about to be appended; a known bundle
            // keeps its old one. Findings owned by A, B and A give A with 2 and B with 1.
            const auto [it, fresh] = at.try_emplace(*bundle, out.size());
            if (fresh) out.push_back({*bundle, 0});
            ++out[it->second].findings;
        }
    return out;
}

Holding holding(const std::vector<Owner>& owners,
                const std::function<std::optional<RunningApps::App>(const std::string& bundle)>& running) {
    Holding out;
    for (const Owner& owner : owners) {
        const std::optional<RunningApps::App> app = running(owner.bundle);
        if (!app) continue;
        // The findings are added before the check for duplicates, because two bundles can lead to
        // the same running application. Owners with 2 and 1 findings that share one path give 3
        // held lines and a single application.
        out.held += owner.findings;
        if (std::none_of(out.apps.begin(), out.apps.end(),
                         [&](const auto& a) { return a.path == app->path; }))
            out.apps.push_back(*app);
    }
    // Sorted by plain byte comparison, so capitals come before small letters. Equal names keep the
    // order of their owners.
    std::stable_sort(out.apps.begin(), out.apps.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

std::string joinedNames(const std::vector<RunningApps::App>& apps) {
    QStringList names;
    for (const RunningApps::App& app : apps) names << QString::fromStdString(app.name);
    return userLocale().createSeparatedList(names).toStdString();
}

// Two numbers steer the grammar independently: the applications choose "is" or "are" and "it" or
// "them", the held findings choose the wording for the lines. It expects at least one application,
// since the sentence opens with their names.
std::string runningNote(const Holding& h) {
    const std::size_t a = h.apps.size();
    return joinedNames(h.apps) + " " + std::string(one(a, "is", "are")) +
           " open: " + (h.held == 1 ? std::string("its line is") : std::to_string(h.held) + " lines are") +
           " skipped. Quit " + std::string(one(a, "it", "them")) + " to clean everything.";
}

std::string quitButton(const Holding& h) {
    return h.apps.size() == 1 ? "Quit " + h.apps.front().name : "Quit Them";
}

// Quitting here sends a termination request: an application that handles it may stay open to
// keep unsaved work, one that does not closes at once.
std::string quitHelp(std::size_t apps) {
    const std::string it(one(apps, "it", "them"));
    return "Asks " + it +
           " to quit. Save open documents first: an application may close at once, or stay open "
           "to keep unsaved work, and then its lines are skipped.";
}

std::string cleaningCounter(int done, int total) {
    // The item in progress is one past those done, so 0 done of 5 reads "Cleaning 1 of 5". The
    // minimum keeps the last step at "5 of 5" once all are done.
    return "Cleaning " + std::to_string(std::min(done + 1, total)) + " of " + std::to_string(total);
}

std::string cleanedHeadline(std::int64_t removed) {
    return Format::bytes(removed) + " cleaned";
}

std::string freeNowLine(std::int64_t free, std::int64_t freed) {
    return Format::bytes(free) + " free now, " + Format::bytes(freed) +
           " more than before. What went to the Trash counts once the Trash is emptied.";
}

std::string failedHeading(std::size_t failed) {
    return counted(static_cast<std::int64_t>(failed), "item") + " could not be cleaned";
}

ResultTexts resultTexts(bool ofClean, std::int64_t removed, std::int64_t free, std::int64_t freed,
                        std::size_t notCleaned, std::size_t others, const std::string& firstOther) {
    const auto failed = [](std::size_t n, std::string_view what) {
        return counted(static_cast<std::int64_t>(n), what) + " failed";
    };
    // Without a clean the function ends here, so the free space line and the heading stay empty,
    // and one text serves as both title and headline.
    if (!ofClean) {
        const std::string headline = others == 1 ? firstOther + " failed" : failed(others, "action");
        return {headline, headline, {}, {}};
    }
    ResultTexts out{"Cleaned", cleanedHeadline(removed), freeNowLine(free, freed), {}};
    // The heading stays empty when nothing failed. With both kinds of failure they are joined and
    // the second is called "other action"; when only other actions failed, "other" is dropped, as
    // there is nothing to set them apart from.
    if (notCleaned > 0) out.heading = failedHeading(notCleaned);
    if (others > 0)
        out.heading = notCleaned > 0 ? out.heading + ", and " + failed(others, "other action")
                                     : failed(others, "action");
    return out;
}

std::string uninstallFooter(std::int64_t bytes, std::size_t items) {
    return Format::bytes(bytes) + " in " + std::to_string(items) + " items";
}

std::string_view bundleKind(bool needsPassword) {
    return needsPassword ? "Application, installed for all users: needs your password" : "Application";
}

std::string relatedKind(const std::string& kind, bool needsPassword) {
    return needsPassword ? kind + ", needs your password" : kind;
}

std::string openNote(const std::string& name) {
    return name + " is open: it will be asked to quit.";
}

std::string_view text(AppFilter filter) {
    switch (filter) {
        case AppFilter::all:
            return "All";
        case AppFilter::unused:
            return "Unused 6+ Months";
        case AppFilter::noRecord:
            return "No Record";
    }
    return {};
}

std::string_view text(AppOrder order) {
    switch (order) {
        case AppOrder::size:
            return "Size";
        case AppOrder::used:
            return "Last Opened";
        case AppOrder::name:
            return "Name";
    }
    return {};
}

// Returns a permutation of the positions in `all`. It starts in input order and each sort is
// stable, so equal applications stay as they were given. The cached keys are indexed by position
// in `all`, not by place in the output.
std::vector<std::size_t> appOrder(const std::vector<AppInfo>& all, AppOrder order) {
    std::vector<std::size_t> out(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) out[i] = i;
    // Each key once per application, not once per comparison.
    switch (order) {
        case AppOrder::size: {
            std::vector<std::int64_t> totals(all.size());
            for (std::size_t i = 0; i < all.size(); ++i) totals[i] = all[i].totalBytes();
            std::stable_sort(out.begin(), out.end(),
                             [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });
            break;
        }
        case AppOrder::used: {
            const auto used = [&](std::size_t i) {
                // An application with no record counts as the oldest possible, so these come
                // first, followed by those opened longest ago.
                return all[i].lastUsed.value_or(Date{INT64_MIN}).seconds;
            };
            std::stable_sort(out.begin(), out.end(),
                             [&](std::size_t a, std::size_t b) { return used(a) < used(b); });
            break;
        }
        case AppOrder::name: {
            // The collator compares by the rules of the locale and ignores case, where a
            // comparison of bytes would put every capital before the small letters.
            QCollator collator;
            collator.setCaseSensitivity(Qt::CaseInsensitive);
            std::vector<QString> names(all.size());
            for (std::size_t i = 0; i < all.size(); ++i) names[i] = QString::fromStdString(all[i].name);
            std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
                return collator.compare(names[a], names[b]) < 0;
            });
            break;
        }
    }
    return out;
}

// The positions must come from appOrder over this same `all`, since they index it unchecked. Their
// order is kept, so typing in the search field needs no new sort.
std::vector<std::size_t> appsShown(const std::vector<AppInfo>& all, const std::vector<std::size_t>& ordered,
                                   AppFilter filter, std::string_view search, Date now) {
    const std::int64_t cutoff = now.seconds - kUnusedAge;
    const std::string query = FindingGroups::query(search);
    std::vector<std::size_t> out;
    out.reserve(ordered.size());
    for (std::size_t i : ordered) {
        const AppInfo& app = all[i];
        // Unused means opened, but strictly before the cutoff. With now at 20,000,000 the cutoff
        // is 4,448,000: a last use at 4,447,999 is kept, one at 4,448,000 is not. Applications
        // with no record are left to the other filter.
        if (filter == AppFilter::unused && !(app.lastUsed && app.lastUsed->seconds < cutoff)) continue;
        if (filter == AppFilter::noRecord && app.lastUsed) continue;
        // Name and bundle ID go through the same conversion as the search text, so that both sides
        // compare alike. A match in either is enough, and an empty query keeps everything.
        if (!query.empty() && FindingGroups::query(app.name).find(query) == std::string::npos &&
            FindingGroups::query(app.bundleID).find(query) == std::string::npos)
            continue;
        out.push_back(i);
    }
    return out;
}

std::vector<AppInfo> apps(const std::vector<AppInfo>& all, AppFilter filter, AppOrder order,
                          std::string_view search, Date now) {
    std::vector<AppInfo> out;
    // Works on positions until the end, so that only the applications that pass the filter are
    // copied.
    for (std::size_t i : appsShown(all, appOrder(all, order), filter, search, now)) out.push_back(all[i]);
    return out;
}

std::string openedLine(const std::optional<Date>& lastUsed, Date now) {
    return lastUsed ? "Opened " + Format::ago(lastUsed, now) : "No record of opening";
}

std::string relatedLine(const AppInfo& app) {
    return std::to_string(app.related.size()) + " related, " + Format::bytes(app.relatedBytes());
}

std::string_view uninstallHelp(bool isProtected) {
    return isProtected ? "Part of macOS: it cannot be removed."
                       : "Remove the application and choose which of its files go with it.";
}

std::string recordSummary(const CleanRecord& record) {
    return counted(static_cast<std::int64_t>(record.items.size()), "item") + ", " +
           Format::bytes(record.freed) + " freed at once";
}

std::string putBackAll(std::size_t items) {
    return "Put Back All " + std::to_string(items);
}

// The order of the checks matters: a restored item reads "Put back" whatever else is recorded, and
// the note about the Trash must come before the plain success text, which would otherwise hide it.
// An item that moved nothing never gets that note.
std::string itemState(const CleanRecord::Item& item, bool canPutBack) {
    if (item.restored) return "Put back";
    if (item.ok && !item.moved.empty() && !canPutBack) return item.how + ". No longer in the Trash.";
    if (item.ok) return item.how + ".";
    return "Failed: " + item.message;
}

std::optional<std::string> movedLine(const CleanRecord::Item& item, std::string_view home) {
    if (item.moved.empty()) return std::nullopt;
    // Names the place the first path came from, not where it went. Three moved paths give that one
    // and "+2 more"; an item that moved nothing has no line at all.
    std::string line = shown(item.moved.front().from, home);
    if (item.moved.size() >= 2) line += "   +" + std::to_string(item.moved.size() - 1) + " more";
    return line;
}

std::string recordDate(Date date) {
    return dateAndTime(date);
}

}  // namespace brimvale::Present
