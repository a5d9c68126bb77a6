#include "clean/admin.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string_view>

#include "clean/clean_support.hpp"
#include "platform/file_flags.hpp"
#include "platform/home.hpp"
#include "platform/privileged.hpp"
#include "platform/system_locations.hpp"
#include "scanners/outside_scanner.hpp"
#include "scanners/tool_support.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::Admin {

namespace {

using CleanSupport::gone;

constexpr double kTimeout = 600;
constexpr const char* kCancelled = "Cancelled at the password dialog.";
constexpr const char* kMayStillRun =
    "Timed out after 10 minutes; the administrator script may still be running.";
constexpr std::string_view kStatusMark = "brimvale-command ";

bool hasControl(std::string_view path) {
    return path.find('\n') != std::string_view::npos || path.find('\0') != std::string_view::npos;
}

// The Library folders whose items may be removed as administrator, in the order they are tested.
std::vector<std::string> adminPrefixes() {
    static const char* const kBelowLibrary[] = {
        "/Java/JavaVirtualMachines/", "/LaunchAgents/", "/LaunchDaemons/", "/PrivilegedHelperTools/",
        "/Application Support/",      "/Caches/",       "/Logs/",          "/Preferences/",
        "/Audio/Apple Loops/"};
    const std::string library = SystemLocations::current().library;
    std::vector<std::string> prefixes;
    for (const char* below : kBelowLibrary) prefixes.push_back(library + below);
    return prefixes;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    return ToolSupport::join(pieces, separator);
}

// Standard error on one line: its non-empty lines, trimmed, joined with blanks.
std::string oneLine(std::string_view text) {
    std::vector<std::string> pieces;
    for (std::string_view line : ToolSupport::lines(text)) {
        std::string piece = Text::trim(line);
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    return joined(pieces, " ");
}

// What a failed run tells the user.
std::string failure(const Shell::Output& out) {
    if (out.timedOut) return kMayStillRun;
    std::string said = oneLine(out.stderr);
    return said.empty() ? "Failed (status " + std::to_string(out.status) + ")." : said;
}

// Whether the folder holding the path is where its name says: no symbolic link on the way.
enum class Way { direct, throughLink, unreadable };
Way wayTo(const std::string& path) {
    const std::string parent(Paths::parent(path));
    char buffer[PATH_MAX];
    if (!::realpath(parent.c_str(), buffer)) return Way::unreadable;
    return parent == buffer ? Way::direct : Way::throughLink;
}

// What one admin finding puts into the script and how it is judged afterwards.
struct Planned {
    std::vector<std::string> lines;
    std::vector<std::string> refused;   // for Script::refused
    std::vector<std::string> problems;  // refusals, for the outcome
    std::vector<std::string> judged;    // paths whose absence afterwards means done
    bool command = false;               // an allowed command, judged by the status it reports
};

Planned plan(const Finding& f, std::size_t index) {
    Planned p;
    if (f.action.kind == CleanAction::adminDelete) {
        for (const std::string& path : f.paths) {
            if (!allows(path)) {
                p.refused.push_back(path);
                p.problems.push_back("Refused, outside the administrator folders: " + path);
                continue;
            }
            if (gone(path)) continue;
            // The removal runs as root: a link on the way could point it anywhere.
            const Way way = wayTo(path);
            if (way != Way::direct) {
                p.refused.push_back(path);
                p.problems.push_back(way == Way::throughLink
                                         ? "Refused, reached through a symbolic link: " + path
                                         : "Refused, its folder cannot be checked: " + path);
                continue;
            }
            const std::string q = quoted(path);
            const std::string library = SystemLocations::current().library;
            if (path.starts_with(library + "/LaunchDaemons/"))
                p.lines.push_back("/bin/launchctl bootout system " + q + " 2>/dev/null");
            if (path.starts_with(library + "/LaunchAgents/"))
                p.lines.push_back("/bin/launchctl bootout gui/" + std::to_string(::getuid()) + " " + q +
                                  " 2>/dev/null");
            p.lines.push_back("/bin/rm -rf -- " + q);
            p.judged.push_back(path);
        }
    } else if (f.action.kind == CleanAction::adminCommand) {
        if (allowsCommand(f.action.arguments)) {
            std::vector<std::string> words;
            for (const std::string& a : f.action.arguments) words.push_back(quoted(a));
            // The script always ends well, so the command says how it went.
            p.lines.push_back(joined(words, " ") + "; echo \"" + std::string(kStatusMark) +
                              std::to_string(index) + " $?\"");
            p.command = true;
        } else {
            p.refused.push_back(joined(f.action.arguments, " "));
            p.problems.push_back("Refused, not an allowed administrator command.");
        }
    } else {
        p.refused.push_back(f.title);
        p.problems.push_back("Refused, not an administrator action.");
    }
    return p;
}

// The statuses the command lines reported, by admin finding index.
std::map<std::size_t, int> reportedStatuses(std::string_view out) {
    std::map<std::size_t, int> statuses;
    for (std::string_view line : ToolSupport::lines(out)) {
        if (!line.starts_with(kStatusMark)) continue;
        const auto words = ToolSupport::split(line.substr(kStatusMark.size()), ' ');
        if (words.size() != 2) continue;
        const auto index = ToolSupport::wholeNumber(words[0]);
        const auto status = ToolSupport::wholeNumber(words[1]);
        if (index && status && *status <= INT_MAX) statuses[std::size_t(*index)] = int(*status);
    }
    return statuses;
}

bool directlyInTrash(const std::string& to, const std::string& home) {
    const std::string prefix = home + "/.Trash/";
    if (home.empty() || !to.starts_with(prefix) || Paths::standardize(to) != to || hasControl(to))
        return false;
    const std::string_view rest = std::string_view(to).substr(prefix.size());
    return !rest.empty() && rest.find('/') == std::string_view::npos;
}

CleanOutcome outcome(const Finding& f, bool ok, std::string message, std::vector<Moved> moved = {}) {
    return CleanOutcome{f.id, f.title, ok, std::move(message), std::move(moved), std::nullopt, std::nullopt};
}

}  // namespace

const std::vector<std::vector<std::string>>& commands() {
    static const std::vector<std::vector<std::string>> kCommands = {
        {"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999", "4"}};
    return kCommands;
}

bool allows(const std::string& path) {
    if (path.find("/../") != std::string::npos || path.ends_with("/..") || hasControl(path)) return false;
    if (Paths::standardize(path) != path) return false;
    for (const std::string& prefix : adminPrefixes()) {
        if (path.starts_with(prefix) && path.size() > prefix.size()) return path[prefix.size()] != '.';
    }
    return false;
}

bool allowsTrash(const std::string& path) {
    if (hasControl(path) || Paths::standardize(path) != path) return false;
    const std::string prefix = SystemLocations::current().applications + "/";
    if (!path.starts_with(prefix) || !path.ends_with(".app")) return false;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    return rest.find('/') == std::string_view::npos && !rest.starts_with('.') && rest.size() >= 5;
}

bool needsTrashAsAdmin(const std::string& path) {
    if (!allowsTrash(path)) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || platform::isImmutable(path)) return false;
    if (::access(path.c_str(), W_OK) != 0) return true;
    return ::access(std::string(Paths::parent(path)).c_str(), W_OK) != 0;
}

bool allowsCommand(const std::vector<std::string>& arguments) {
    for (const auto& allowed : commands())
        if (allowed == arguments) return true;
    return false;
}

std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Script script(const std::vector<Finding>& admin) {
    Script s;
    for (std::size_t i = 0; i < admin.size(); ++i) {
        Planned p = plan(admin[i], i);
        s.lines.insert(s.lines.end(), p.lines.begin(), p.lines.end());
        s.refused.insert(s.refused.end(), p.refused.begin(), p.refused.end());
    }
    return s;
}

std::vector<std::string> trashLines(const std::vector<Moved>& moves, bool permanent) {
    const std::string home = platform::homeFolder().value_or("");
    const std::string owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
    std::vector<std::string> lines;
    for (const Moved& m : moves) {
        if (!allowsTrash(m.from)) continue;
        if (permanent) {
            lines.push_back("/bin/rm -rf -- " + quoted(m.from));
        } else if (directlyInTrash(m.to, home)) {
            lines.push_back("/bin/mv -n -- " + quoted(m.from) + " " + quoted(m.to) + " && /bin/chown -R " +
                            owner + " " + quoted(m.to));
        }
    }
    return lines;
}

std::string trashDestination(const std::string& path, const std::string& home, Date now,
                             const std::function<bool(const std::string&)>& taken) {
    const std::string name(Paths::lastComponent(path));
    const std::string trash = home + "/.Trash/";
    if (!taken(trash + name)) return trash + name;
    const auto [stem, ext] = CleanSupport::splitExtension(name);
    const std::string dotExt = ext.empty() ? "" : "." + ext;
    const std::string timed = trash + stem + " " + Dates::local(now, "%H.%M.%S");
    if (!taken(timed + dotExt)) return timed + dotExt;
    for (long n = 2;; ++n) {
        std::string candidate = timed + " " + std::to_string(n) + dotExt;
        if (!taken(candidate)) return candidate;
    }
}

std::string body(const std::vector<std::string>& lines) {
    return joined(lines, "; ") + "; true";
}

std::string prompt(std::size_t adminCount, std::size_t trashCount, bool permanent) {
    const std::size_t n = adminCount + trashCount;
    const std::string count = std::to_string(n);
    if (adminCount > 0)
        return "Brimvale wants to remove " + count + " item" + (n == 1 ? "" : "s") + " that belong" +
               (n == 1 ? "s" : "") + " to the system.";
    return std::string("Brimvale wants to ") + (permanent ? "remove" : "move to the Trash") + " " +
           (n == 1 ? std::string("an application") : count + " applications") + " installed for all users.";
}

Shell::Output run(const std::vector<std::string>& lines, const std::string& prompt) {
    if (lines.empty()) return Shell::Output{};
    return platform::runAsAdministrator(body(lines), prompt, kTimeout);
}

std::vector<CleanOutcome> clean(const std::vector<Finding>& admin, const std::vector<Finding>& trash,
                                bool permanent) {
    std::vector<Planned> plans;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < admin.size(); ++i) {
        plans.push_back(plan(admin[i], i));
        lines.insert(lines.end(), plans.back().lines.begin(), plans.back().lines.end());
    }

    // Trash moves, planned finding by finding; a name chosen for one bundle is taken for the next.
    const std::optional<std::string> home = platform::homeFolder();
    bool trashReady = false;
    if (home && !permanent && !trash.empty()) {
        const std::string folder = *home + "/.Trash";
        ::mkdir(folder.c_str(), 0700);
        // The moves run as root: a Trash that is a link could send them anywhere.
        struct stat st {};
        trashReady = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    std::set<std::string> chosen;
    const Date now = Date::now();
    const auto taken = [&](const std::string& candidate) {
        return chosen.contains(candidate) || !gone(candidate);
    };
    std::vector<std::vector<Moved>> moves(trash.size());
    std::vector<std::vector<std::string>> refusals(trash.size());
    for (std::size_t i = 0; i < trash.size(); ++i) {
        for (const std::string& path : trash[i].paths) {
            if (trash[i].action.kind != CleanAction::trash || !allowsTrash(path)) {
                refusals[i].push_back("Refused, not an application of the Applications folder: " + path);
            } else if (!permanent && !trashReady) {
                refusals[i].push_back("Not moved, the Trash folder is missing or not a plain folder: " +
                                      path);
            } else {
                const std::string to = home ? trashDestination(path, *home, now, taken) : std::string();
                chosen.insert(to);
                moves[i].push_back(Moved{path, to});
            }
        }
        const std::vector<std::string> trashed = trashLines(moves[i], permanent);
        lines.insert(lines.end(), trashed.begin(), trashed.end());
    }

    const Shell::Output out = run(lines, prompt(admin.size(), trash.size(), permanent));
    const bool cancelled = platform::dismissed(out);

    std::vector<CleanOutcome> outcomes;
    for (std::size_t i = 0; i < trash.size(); ++i) {
        const Finding& f = trash[i];
        std::vector<std::string> problems = refusals[i];
        if (cancelled) {
            problems.push_back(kCancelled);
            outcomes.push_back(outcome(f, false, joined(problems, " · ")));
            continue;
        }
        std::vector<Moved> done;
        std::vector<std::string> still;
        for (const Moved& m : moves[i]) {
            if (gone(m.from) && (permanent || !gone(m.to))) done.push_back(m);
            if (!gone(m.from)) still.push_back(std::string(Paths::lastComponent(m.from)));
        }
        if (!still.empty()) {
            const std::string names = joined(still, ", ");
            if (out.stderr.find("Operation not permitted") != std::string::npos)
                problems.push_back("macOS refused to let Brimvale touch " + names +
                                   ". Turn Brimvale on in System Settings > Privacy & Security > App "
                                   "Management, then try again.");
            else
                problems.push_back("Still there: " + names + ". " +
                                   (out.ok() ? oneLine(out.stderr) : failure(out)));
        }
        if (permanent) done.clear();  // nothing to put back
        if (problems.empty())
            outcomes.push_back(outcome(
                f, true, permanent ? "Removed as administrator." : "Moved to the Trash as administrator.",
                std::move(done)));
        else
            outcomes.push_back(outcome(f, false, joined(problems, " · "), std::move(done)));
    }

    const std::map<std::size_t, int> statuses = reportedStatuses(out.stdout);
    for (std::size_t i = 0; i < admin.size(); ++i) {
        const Finding& f = admin[i];
        const Planned& p = plans[i];
        std::vector<std::string> problems = p.problems;
        if (!p.lines.empty() && !out.ok()) {
            problems.push_back(cancelled ? kCancelled : failure(out));
        } else if (p.command) {
            const auto status = statuses.find(i);
            if (status == statuses.end())
                problems.push_back("Failed, the command gave no status.");
            else if (status->second != 0)
                problems.push_back("Failed (status " + std::to_string(status->second) + ").");
        } else {
            std::vector<std::string> still;
            for (const std::string& path : p.judged)
                if (!gone(path)) still.push_back(path);
            if (!still.empty()) problems.push_back("Still there: " + joined(still, ", "));
        }
        outcomes.push_back(problems.empty() ? outcome(f, true, "Done.")
                                            : outcome(f, false, joined(problems, " · ")));
    }
    return outcomes;
}

Measured measureAccounts(const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (const std::string& path : paths)
        if (auto command = OutsideScanner::measureCommand(path)) lines.push_back(*command + " 2>/dev/null");
    if (lines.empty()) return Measured{{}, "No other account to measure."};

    const Shell::Output out =
        run(lines, "Brimvale wants to read the size of the other accounts of this Mac. Nothing is changed.");
    if (!out.ok()) return Measured{{}, platform::dismissed(out) ? kCancelled : failure(out)};
    std::string text = out.stdout;
    for (char& c : text)
        if (c == '\r') c = '\n';
    return Measured{OutsideScanner::parse(text), std::nullopt};
}

}  // namespace brimvale::Admin
