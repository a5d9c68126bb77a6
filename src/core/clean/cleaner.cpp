#include "clean/cleaner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>
#include <vector>

#include "clean/admin.hpp"
#include "clean/archiver.hpp"
#include "clean/clean_support.hpp"
#include "clean/mover.hpp"
#include "clean/trash.hpp"
#include "platform/file_ops.hpp"
#include "platform/home.hpp"
#include "platform/system_locations.hpp"
#include "scanners/clean_commands.hpp"
#include "scanners/cloud_scanner.hpp"
#include "scanners/git_guard.hpp"
#include "scanners/tool_support.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::Cleaner {

namespace {

using platform::UniqueFd;

constexpr double kCommandTimeout = 900;
constexpr const char* kJoin = " · ";

bool gone(int error) {
    return error == ENOENT || error == ENOTDIR;
}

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

// The names in a held folder, or the errno of the listing.
struct Listing {
    std::vector<std::string> names;
    int error = 0;
};
Listing list(int folder) {
    Listing out;
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!dir) {
        out.error = errno;
        if (copy >= 0) ::close(copy);
        return out;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            out.error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") out.names.emplace_back(name);
    }
    ::closedir(dir);
    return out;
}

int removeEntry(int folder, const std::string& name, bool writable);

// Removes a folder held by its parent and everything in it, each name opened without following a
// link; the first errno that is not "gone", else 0. `writable` first gives each real folder on the
// way its owner's full rights, through the handle of that very folder.
int removeFolder(int parent, const std::string& name, bool writable) {
    UniqueFd held(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held) {
        const int error = errno;
        // It turned into something that is not a folder meanwhile: that goes as itself.
        if (error == ENOTDIR || error == ELOOP) return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
        return error;
    }
    struct stat st {};
    if (writable && ::fstat(held.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        platform::setMode(held.get(), (st.st_mode & 07777) | S_IRWXU);
    const UniqueFd folder(::openat(held.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    held.reset();

    int first = 0;
    const auto note = [&first](int error) {
        if (error != 0 && !gone(error) && first == 0) first = error;
    };
    if (!folder) {
        note(errno);
    } else {
        const Listing listing = list(folder.get());
        note(listing.error);
        for (const std::string& entry : listing.names) note(removeEntry(folder.get(), entry, writable));
    }
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) note(errno);
    return first;
}

int removeEntry(int folder, const std::string& name, bool writable) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return removeFolder(folder, name, writable);
    return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

// Removes one item of a held folder; when that fails, once more with the folders in it made
// writable. `shown` names the item in the problem text.
std::optional<std::string> remove(int folder, const std::string& name, const std::string& shown) {
    int error = removeEntry(folder, name, false);
    if (error != 0 && !gone(error)) error = removeEntry(folder, name, true);
    if (error == 0 || gone(error)) return std::nullopt;
    return describe(error, shown);
}

struct Context {
    std::optional<std::string> home;
    uid_t uid = ::getuid();
    Trash::Places places;
};

struct Gathered {
    std::vector<std::string> problems;
    std::vector<Moved> moved;
};

void empty(int parent, const std::string& leaf, const std::string& path, Gathered& g) {
    const UniqueFd folder(::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        const int error = errno;
        if (error == ENOENT) return;
        // No longer a folder (a link now, say): what is there goes as itself, and nothing it points to.
        if (error == ENOTDIR || error == ELOOP) {
            if (auto problem = remove(parent, leaf, path)) g.problems.push_back(*problem);
            return;
        }
        g.problems.push_back(describe(error, path));
        return;
    }
    const Listing listing = list(folder.get());
    if (listing.error != 0) g.problems.push_back(describe(listing.error, path));
    for (const std::string& name : listing.names)
        if (auto problem = remove(folder.get(), name, path + "/" + name)) g.problems.push_back(*problem);
}

void toTrash(const std::string& item, const std::string& path, const Context& cx, Gathered& g) {
    const Trash::Result moved = Trash::move(item, cx.places);
    if (moved.ok())
        g.moved.push_back(Moved{item, moved.to});
    else if (moved.noPermission())
        g.problems.push_back(describe(moved.error, path));
    else if (!gone(moved.error) || !CleanSupport::gone(item))  // gone only when it really is
        g.problems.push_back(nameOf(path) + ": " + moved.problem);
}

void handle(const std::string& path, CleanAction::Kind kind, const Context& cx, Gathered& g) {
    if (!allows(path, CleanAction(kind), cx.home, cx.uid)) {
        g.problems.push_back("Refused, outside the cleanable folders: " + path);
        return;
    }
    const std::string item = Paths::standardize(path);
    const std::string leaf(Paths::lastComponent(item));
    const platform::HeldFolder parent = Trash::holdParent(item, cx.home.value_or(""));
    if (parent.error != 0) {
        if (gone(parent.error)) return;
        g.problems.push_back(parent.error == ELOOP ? "Refused, a folder on its way is a link: " + path
                                                   : describe(parent.error, path));
        return;
    }
    struct stat st {};
    if (::fstatat(parent.fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!gone(errno)) g.problems.push_back(describe(errno, path));
        return;
    }
    if (kind == CleanAction::trash) {
        toTrash(item, path, cx, g);
    } else if (kind == CleanAction::deleteContents && S_ISDIR(st.st_mode)) {
        empty(parent.fd.get(), leaf, path, g);
    } else if (auto problem = remove(parent.fd.get(), leaf, path)) {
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
                 const std::optional<std::string>& copyTo) {
    const CleanAction::Kind kind =
        permanent && finding.action.kind == CleanAction::trash ? CleanAction::delete_ : finding.action.kind;
    Context cx;
    cx.home = platform::homeFolder();
    cx.places.home = cx.home.value_or("");
    cx.places.uid = cx.uid;

    std::optional<std::string> archive;
    if (archiveTo && Archiver::applies(finding)) {
        Archiver::Result zipped = Archiver::archive(finding.paths.front(), *archiveTo, Date::now());
        if (const auto* problem = std::get_if<Archiver::Problem>(&zipped))
            return outcome(finding, false, "Not archived, so not removed: " + problem->message);
        archive = std::get<std::string>(zipped);
    }

    std::optional<std::string> copy;
    if (copyTo && Mover::applies(finding, cx.home.value_or(""))) {
        const std::int64_t share = finding.bytes / std::int64_t(finding.paths.size());
        std::vector<std::string> made;
        for (const std::string& path : finding.paths) {
            Mover::Result copied = Mover::copy(path, *copyTo, share);
            if (const auto* problem = std::get_if<Mover::Problem>(&copied)) {
                for (const std::string& done : made) CleanSupport::removeCreated(done);
                return outcome(finding, false,
                               "Not copied, so not removed: " + nameOf(path) + ": " + problem->message);
            }
            made.push_back(std::get<std::string>(copied));
        }
        copy = finding.paths.size() == 1 ? made.front() : *copyTo;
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

    Gathered g;
    for (const std::string& path : finding.paths) handle(path, kind, cx, g);

    std::string prefix;
    if (archive) prefix += "Archived to " + *archive + ". ";
    if (copy) prefix += "Copied to " + *copy + " and checked. ";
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
