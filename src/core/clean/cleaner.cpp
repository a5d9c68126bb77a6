#include "clean/cleaner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <variant>
#include <vector>

#include "clean/admin.hpp"
#include "clean/archiver.hpp"
#include "clean/folder_stack.hpp"
#include "clean/kept_record.hpp"
#include "clean/mover.hpp"
#include "clean/removal.hpp"
#include "clean/trash.hpp"
#include "platform/file_ops.hpp"
#include "platform/home.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "scan/clean_commands.hpp"
#include "scanners/cloud_scanner.hpp"
#include "scanners/git_guard.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::Cleaner {

namespace {

constexpr double kCommandTimeout = 900;
constexpr const char* kJoin = " · ";

bool usableHome(const std::optional<std::string>& home) {
    return home && home->size() >= 2 && home->front() == '/' && Paths::standardize(*home) == *home;
}

// A system location as the start of the paths inside it; nothing for one that would take in
// everything.
std::optional<std::string> inside(const std::string& location) {
    const std::string folder = Paths::standardize(location);
    if (folder.size() < 2 || folder.front() != '/') return std::nullopt;
    return folder + "/";
}

std::string nameOf(const std::string& path) {
    return std::string(Paths::lastComponent(Paths::standardize(path)));
}

std::string describe(int error, const std::string& path) {
    if (error == EACCES || error == EPERM)
        return "No permission for " + nameOf(path) + ": it belongs to the system or needs Full Disk Access.";
    return nameOf(path) + ": " + platform::errorText(error) + ".";
}

CleanOutcome outcome(const Finding& f, bool ok, std::string message) {
    return CleanOutcome{f.id, f.title, ok, std::move(message), {}, std::nullopt, std::nullopt};
}

// The problem text of a removal that did not go through, or nothing.
std::optional<std::string> problemOf(const Removal::Outcome& out, const std::string& shown) {
    if (out.ok()) return std::nullopt;
    if (out.mounted) return Removal::mountProblem(shown, out.where);
    if (out.moved) return Removal::movedProblem(shown, out.where);
    return describe(out.error, shown);
}

struct Context {
    std::optional<std::string> home;
    uid_t uid = ::getuid();
    Trash::Places places;
};

struct Gathered {
    std::vector<std::string> problems;
    std::vector<Moved> moved;
    // What the finding's own removals changed: the other names of a file it removed a name of.
    Removal::Unlinked unlinked;
};

// Already gone: the item's own name answers "no such file", looked up again without following a
// link. Any other answer, a folder on the way that is a link or is not a folder included, is not.
bool goneNow(const std::string& item, const std::string& home) {
    const platform::HeldFolder parent = Trash::holdParent(item, home);
    if (parent.error != 0) return parent.error == ENOENT;
    struct stat st {};
    return ::fstatat(parent.fd.get(), std::string(Paths::lastComponent(item)).c_str(), &st,
                     AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

// A link where a folder is to be emptied: emptying it would take what it points to, and removing
// it instead would leave that and say "Done.".
std::string linkProblem(const std::string& path) {
    return nameOf(path) + ": it is a link, left alone.";
}

void empty(int parent, const std::string& leaf, const std::string& path, Gathered& g) {
    const Removal::Entered folder = Removal::enter(parent, leaf);
    if (!folder.fd) {
        struct stat st {};
        const int seen = ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (folder.mounted) {
            g.problems.push_back(Removal::mountProblem(path, ""));
        } else if (seen == ENOENT) {
            return;  // already gone
        } else if (seen == 0 && S_ISLNK(st.st_mode)) {
            g.problems.push_back(linkProblem(path));
        } else if (seen == 0 && (folder.error == ENOTDIR || folder.error == ELOOP) && !S_ISDIR(st.st_mode)) {
            // No longer a folder (a file now, say): what is there goes as itself; and only while it is
            // still that, never a folder swapped back in its place.
            const platform::FileId item{st.st_dev, st.st_ino};
            if (auto problem = problemOf(Removal::remove(parent, leaf, item), path))
                g.problems.push_back(*problem);
        } else {
            g.problems.push_back(describe(folder.error, path));
        }
        return;
    }
    // Emptied only while it is where it was: moved elsewhere, what is in it is no longer the finding.
    const std::optional<HeldPlace> place = HeldPlace::of(folder.fd.get(), parent, leaf);
    if (!place) {
        g.problems.push_back(Removal::movedProblem(path, ""));
        return;
    }
    const Removal::StillInPlace inPlace = [&place] { return place->still(); };
    const Files::Listing listing = Files::listAt(folder.fd.get());
    if (listing.error != 0) g.problems.push_back(describe(listing.error, path));
    for (const std::string& name : listing.names) {
        if (!inPlace()) {
            g.problems.push_back(Removal::movedProblem(path, ""));
            return;
        }
        const Removal::Outcome out = Removal::remove(folder.fd.get(), name, std::nullopt, {}, inPlace);
        if (out.moved && out.where.empty() && !inPlace()) {
            g.problems.push_back(Removal::movedProblem(path, ""));
            return;
        }
        if (auto problem = problemOf(out, path + "/" + name)) g.problems.push_back(*problem);
    }
}

void toTrash(const std::string& item, const std::string& path, const Context& cx, Gathered& g,
             const std::optional<platform::FileId>& kept) {
    const Trash::Result moved = Trash::move(item, cx.places, kept);
    if (moved.ok()) {
        // Another name of the same file moved before it was given a new change time by this move:
        // where that time is the one it is known by, it has this one now.
        if (moved.identity.changed)
            for (Moved& before : g.moved)
                if (before.identity && before.identity->changed &&
                    before.identity->device == moved.identity.device &&
                    before.identity->inode == moved.identity.inode) {
                    before.identity->changed = moved.identity.changed;
                    if (cx.places.afterMove) cx.places.afterMove(before);
                }
        g.moved.push_back(Moved{item, moved.to, moved.identity});
    } else if (moved.error == Trash::kNotRecorded)
        g.problems.push_back(nameOf(path) + ": the record of this clean could not be saved, so it stays.");
    else if (moved.noPermission())
        g.problems.push_back(describe(moved.error, path));
    else if (!goneNow(item, cx.home.value_or("")))
        g.problems.push_back(nameOf(path) + ": " + moved.problem);
}

// "sub/a.txt", "sub/a.txt and 2 more places": the places a kept removal left for one reason, "it"
// for the item itself.
std::string placesText(const Removal::Outcome::Places& places, const char* more) {
    std::string out = places.first.empty() ? "it" : places.first;
    if (places.count > 1)
        out += " and " + std::to_string(places.count - 1) + " more " + more + (places.count > 2 ? "s" : "");
    return out;
}

// Why a kept item, or what of it, stays: it changed after it was kept (`step`: "copied", "zipped").
// When the rest of it went, what stayed is named, each part with why: an edit, something added, or
// what could not go for another reason; never the whole item.
std::string changedProblem(const std::string& path, const char* step, const Removal::Outcome& out) {
    const std::string name = nameOf(path);
    const std::string after = std::string(" after it was ") + step;
    if (!out.someWent) return name + ": it changed" + after + ", so it stays.";
    std::string said;
    if (out.altered.count > 0 && out.added.count > 0)
        said = placesText(out.altered, "place") + " changed and something was added to " +
               placesText(out.added, "folder") + after + ", so they stay";
    else if (out.altered.count > 0)
        said = placesText(out.altered, "place") + " changed" + after +
               (out.altered.count > 1 ? ", so they stay" : ", so it stays");
    else if (out.added.count > 0)
        said = "what was added to " + placesText(out.added, "folder") + after + " stays";
    if (out.failed.count > 0) {
        std::string why = out.failedMounted           ? "a mount point, left whole"
                          : out.failedError == EACCES ? "no permission"
                                                      : platform::errorText(out.failedError);
        if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
        said += (said.empty() ? "" : "; ") +
                (out.failed.first.empty() ? std::string("it") : out.failed.first) + " could not go (" + why +
                ")";
        if (out.failed.count > 1) said += ", nor could " + std::to_string(out.failed.count - 1) + " more";
    }
    return name + ": " + said + "; the rest went.";
}

// ", without Site/remote, a mount point inside it": what a zip or copy of the paths left out by
// design, other disks mounted inside them, which no removal enters either.
std::string withoutMounts(const std::vector<std::pair<const KeptRecord*, std::string>>& kept) {
    std::size_t count = 0;
    std::string first;
    for (const auto& [record, path] : kept) {
        if (!record) continue;
        record->visit([&, &path = path](std::size_t index, const std::string& relative) {
            if (record->entries()[index].mounted && count++ == 0) first = nameOf(path) + "/" + relative;
        });
    }
    if (count == 0) return "";
    if (count == 1) return ", without " + first + ", a mount point inside it";
    return ", without " + first + " and " + std::to_string(count - 1) +
           (count > 2 ? " more mount points" : " more mount point") + " inside it";
}

// What was kept of a path before its removal, by which step ("copied", "zipped"); a path that a
// step had to keep first ("step" given) has no removal without its record.
struct KeptBy {
    const KeptRecord* record = nullptr;
    const char* step = "";
};

// `kept`: the record of what was copied or zipped and checked first; only that item goes, and when
// deleted for good, only what of it is still as recorded.
void handle(const std::string& path, CleanAction::Kind kind, const Context& cx, Gathered& g,
            const KeptBy& kept) {
    if (!allows(path, CleanAction(kind), cx.home, cx.uid)) {
        g.problems.push_back("Refused, outside the cleanable folders: " + path);
        return;
    }
    if (*kept.step != '\0' && !kept.record) {
        g.problems.push_back(nameOf(path) + ": not " + kept.step + ", so not removed.");
        return;
    }
    const std::string item = Paths::standardize(path);
    const std::string leaf(Paths::lastComponent(item));
    const platform::HeldFolder parent = Trash::holdParent(item, cx.home.value_or(""));
    if (parent.error != 0) {
        if (goneNow(item, cx.home.value_or(""))) return;
        g.problems.push_back(parent.error == ELOOP ? "Refused, a folder on its way is a link: " + path
                                                   : describe(parent.error, path));
        return;
    }
    struct stat st {};
    if (::fstatat(parent.fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) g.problems.push_back(describe(errno, path));
        return;
    }
    const std::string changed = nameOf(path) + ": it changed after it was " + kept.step + ", so it stays.";
    const std::optional<platform::FileId> keptId =
        kept.record ? std::optional<platform::FileId>(kept.record->item().id) : std::nullopt;
    // What took the item's place since it was kept is in no copy or zip.
    if (keptId && platform::FileId{st.st_dev, st.st_ino} != *keptId) {
        g.problems.push_back(changed);
        return;
    }
    if (kept.record && kind == CleanAction::delete_) {
        const Removal::Outcome out =
            Removal::removeKept(parent.fd.get(), leaf, *kept.record, {}, &g.unlinked);
        // Partly gone: what stayed is named, never the whole item.
        if ((out.changed || (out.someWent && out.failed.count > 0)) && !out.moved)
            g.problems.push_back(changedProblem(path, kept.step, out));
        else if (auto problem = problemOf(out, path))
            g.problems.push_back(*problem);
        return;
    }
    if (kind == CleanAction::trash) {
        toTrash(item, path, cx, g, keptId);
    } else if (kind == CleanAction::deleteContents && S_ISDIR(st.st_mode)) {
        empty(parent.fd.get(), leaf, path, g);
    } else if (kind == CleanAction::deleteContents && S_ISLNK(st.st_mode)) {
        g.problems.push_back(linkProblem(path));
    } else if (auto problem = problemOf(Removal::remove(parent.fd.get(), leaf, keptId), path)) {
        g.problems.push_back(*problem);
    }
}

// Standard output and error, trimmed, their last three non-empty lines.
std::string said(const Shell::Output& out) {
    const std::string text = Text::trim(out.stdout + out.stderr);
    std::vector<std::string> lines;
    for (std::string_view line : ToolSupport::lines(text)) lines.emplace_back(line);
    if (lines.size() > 3) lines.erase(lines.begin(), lines.end() - 3);
    return ToolSupport::join(lines, kJoin);
}

CleanOutcome command(const Finding& f) {
    const std::optional<CleanCommands::Match> shape = CleanCommands::match(f.action.arguments);
    if (!shape) return outcome(f, false, "Refused, not a command Brimvale proposes.");
    Shell::Output out;
    if (shape->kind == CleanCommands::Kind::gitRepack) {
        if (!GitGuard::askable(shape->operand))
            return outcome(f, false, "Not run: Git cannot safely be asked about this repository.");
        out = GitGuard::run(shape->operand, {"gc", "--prune=now"}, kCommandTimeout);
    } else {
        out = ToolSupport::run(f.action.arguments, kCommandTimeout);
    }
    if (out.timedOut) return outcome(f, false, "Timed out.");
    const bool ok = out.status == 0;
    std::string message = said(out);
    if (message.empty()) message = ok ? "Done." : "Failed.";
    return outcome(f, ok, std::move(message));
}

}  // namespace

bool allows(const std::string& path, const CleanAction& action) {
    return allows(path, action, platform::homeFolder(), ::getuid());
}

bool allows(const std::string& path, const CleanAction& action, const std::optional<std::string>& home,
            uid_t uid) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    if (path.find("/../") != std::string::npos || path.ends_with("/..")) return false;
    const std::string standard = Paths::standardize(path);
    const bool emptying = action.kind == CleanAction::deleteContents;

    if (usableHome(home) && standard.starts_with(*home + "/")) {
        const auto parts = ToolSupport::split(std::string_view(standard).substr(home->size() + 1), '/');
        if (emptying) return parts.size() >= 2 || standard == *home + "/.Trash";
        return parts.size() >= 3 || (parts.size() == 2 && parts[0] != "Library");
    }

    const SystemLocations places = SystemLocations::current();
    if (const auto volumes = inside(places.volumes); volumes && standard.starts_with(*volumes)) {
        const auto parts = ToolSupport::split(std::string_view(standard).substr(volumes->size()), '/');
        return emptying && parts.size() == 3 && parts[1] == ".Trashes" && parts[2] == std::to_string(uid);
    }

    struct Prefix {
        std::optional<std::string> start;
        bool emptiable;
    };
    const std::optional<std::string> library = inside(places.library);
    const auto below = [&library](const char* name) {
        return library ? std::optional<std::string>(*library + name + "/") : std::nullopt;
    };
    const Prefix prefixes[] = {
        {inside(places.applications), false},
        {below("Application Support"), true},
        {below("Caches"), true},
        {below("Preferences"), true},
        {below("LaunchAgents"), true},
        {below("LaunchDaemons"), true},
        {below("PrivilegedHelperTools"), true},
        {below("Logs"), true},
    };
    for (const Prefix& prefix : prefixes)
        if (prefix.start && standard.starts_with(*prefix.start)) return !emptying || prefix.emptiable;
    return false;
}

CleanOutcome run(const Finding& finding, bool permanent, const std::optional<std::string>& archiveTo,
                 const std::optional<std::string>& copyTo, const BeforeMove& beforeMove) {
    const CleanAction::Kind kind =
        permanent && finding.action.kind == CleanAction::trash ? CleanAction::delete_ : finding.action.kind;
    Context cx;
    cx.home = platform::homeFolder();
    cx.places.home = cx.home.value_or("");
    cx.places.uid = cx.uid;
    // One watch for every walk of this clean: a folder of many folders is a walk for each of them.
    const FolderStack::SharedWatch sharedWatch;

    // A path is zipped or copied only through its folder held as the removal holds it; one that
    // cannot be held so (refused, a link on its way, unreadable) is not kept, and so nothing of the
    // finding goes: a removal of it later would take what no copy or zip holds.
    const auto held = [&](const std::string& path) -> std::variant<platform::HeldFolder, std::string> {
        if (!allows(path, CleanAction(kind), cx.home, cx.uid)) return "it is outside the cleanable folders.";
        platform::HeldFolder parent = Trash::holdParent(Paths::standardize(path), cx.home.value_or(""));
        if (parent.error == ELOOP) return "a folder on its way is a link.";
        if (parent.error == ENOENT) return "it is gone.";
        if (parent.error != 0) return "it cannot be read: " + platform::errorText(parent.error) + ".";
        return parent;
    };

    // Of each path, the one record of what was kept of it, taken before the first step that kept it,
    // and the step that had to keep it.
    std::vector<std::shared_ptr<KeptRecord>> kept(finding.paths.size());
    std::vector<const char*> keptBy(finding.paths.size(), "");

    std::optional<std::string> archive;
    if (archiveTo && Archiver::applies(finding)) {
        keptBy.front() = "zipped";
        const auto project = held(finding.paths.front());
        if (const auto* why = std::get_if<std::string>(&project))
            return outcome(finding, false, "Not archived, so not removed: " + *why);
        Archiver::Kept zipped = Archiver::archiveKept(finding.paths.front(), *archiveTo, Date::now(),
                                                      std::get<platform::HeldFolder>(project).fd.get());
        if (const auto* problem = std::get_if<Archiver::Problem>(&zipped))
            return outcome(finding, false, "Not archived, so not removed: " + problem->message);
        archive = std::get<Archiver::Zipped>(zipped).path;
        kept.front() = std::get<Archiver::Zipped>(zipped).kept;
    }

    std::optional<std::string> copy;
    if (copyTo && Mover::applies(finding, cx.home.value_or(""))) {
        const std::int64_t share = finding.bytes / std::int64_t(finding.paths.size());
        std::vector<Mover::Made> made;
        const auto fail = [&](const std::string& path, const std::string& why) {
            for (const Mover::Made& done : made) Mover::discard(done);
            return outcome(finding, false, "Not copied, so not removed: " + nameOf(path) + ": " + why);
        };
        for (std::size_t i = 0; i < finding.paths.size(); ++i) {
            const std::string& path = finding.paths[i];
            keptBy[i] = "copied";
            const auto parent = held(path);
            if (const auto* why = std::get_if<std::string>(&parent)) return fail(path, *why);
            Mover::Kept copied = Mover::copyKept(path, *copyTo, share, Mover::free, kept[i],
                                                 std::get<platform::HeldFolder>(parent).fd.get());
            if (const auto* problem = std::get_if<Mover::Problem>(&copied))
                return fail(path, problem->message);
            made.push_back(std::move(std::get<Mover::Made>(copied)));
            kept[i] = made.back().kept;
        }
        if (!made.empty()) copy = finding.paths.size() == 1 ? made.front().path : *copyTo;
    }

    switch (kind) {
        case CleanAction::command:
            return command(finding);
        case CleanAction::adminDelete:
        case CleanAction::adminCommand: {
            std::vector<CleanOutcome> outcomes = Admin::clean({finding}, {}, false);
            if (outcomes.empty()) return outcome(finding, false, "Failed.");
            return outcomes.front();
        }
        case CleanAction::evict:
            return Cloud::evict(finding);
        case CleanAction::none:
            return outcome(finding, false, "Nothing to do for this item.");
        case CleanAction::deleteContents:
        case CleanAction::delete_:
        case CleanAction::trash:
            break;
    }

    if (beforeMove) {
        cx.places.beforeMove = [&](const Moved& move) { return beforeMove(Planned{move, archive, copy}); };
        cx.places.afterMove = [&](const Moved& made) { beforeMove(Planned{made, archive, copy, true}); };
    }
    Gathered g;
    for (std::size_t i = 0; i < finding.paths.size(); ++i)
        handle(finding.paths[i], kind, cx, g, KeptBy{kept[i].get(), keptBy[i]});

    std::string prefix;
    if (archive)
        prefix +=
            "Archived to " + *archive + withoutMounts({{kept.front().get(), finding.paths.front()}}) + ". ";
    if (copy) {
        std::vector<std::pair<const KeptRecord*, std::string>> copied;
        for (std::size_t i = 0; i < finding.paths.size(); ++i)
            copied.emplace_back(kept[i].get(), finding.paths[i]);
        prefix += "Copied to " + *copy + " and checked" + withoutMounts(copied) + ". ";
    }
    CleanOutcome out = outcome(finding, g.problems.empty(), prefix);
    if (g.problems.empty()) {
        out.message += "Done.";
    } else {
        out.message += g.problems[0];
        if (g.problems.size() >= 2) out.message += kJoin + g.problems[1];
        if (g.problems.size() >= 3)
            out.message += " · and " + std::to_string(g.problems.size() - 2) + " more";
    }
    out.moved = std::move(g.moved);
    out.archive = archive;
    out.copy = copy;
    return out;
}

}  // namespace brimvale::Cleaner
