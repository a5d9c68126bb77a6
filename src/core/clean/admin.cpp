/*
 * Turns findings into one shell script run as administrator, then judges each finding from what
 * the script printed. Paths and commands must pass fixed tests before they get a line. Removals
 * and Trash moves go through a helper program, which the script first copies, checks by digest and
 * tries out. Each helper call carries a mark made from a random batch id, and the same mark finds
 * its answer in the output. The setup line must come before the helper's lines and the teardown
 * after them.
 */
#include "clean/admin.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <set>
#include <string_view>

#include "clean/admin_helper.hpp"
#include "clean/clean_support.hpp"
#include "clean/trash.hpp"
#include "platform/file_flags.hpp"
#include "platform/file_ops.hpp"
#include "platform/home.hpp"
#include "platform/privileged.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "platform/window_thread.hpp"
#include "scanners/duplicate_scanner.hpp"
#include "scanners/outside_scanner.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::Admin {

namespace {

using CleanSupport::gone;

// In seconds; kMayStillRun names the same 10 minutes in words, so the two change together.
constexpr double kTimeout = 600;
constexpr const char* kCancelled = "Cancelled at the password dialog.";
constexpr const char* kMayStillRun =
    "Timed out after 10 minutes; the administrator script may still be running.";
// Starts the line that a command's own echo prints: brimvale-command 3 0 says that admin finding 3
// ended with status 0. plan() writes it and reportedStatuses() reads it.
constexpr std::string_view kStatusMark = "brimvale-command ";

// Looks for just two characters: a newline, which would break output that is read line by line,
// and a NUL, at which C calls would cut the path short.
bool hasControl(std::string_view path) {
    return path.find('\n') != std::string_view::npos || path.find('\0') != std::string_view::npos;
}

// The Library folders whose items may be removed as administrator, in the order they are tested.
std::vector<std::string> adminPrefixes() {
    // The closing slash of each entry matters: a sibling folder whose name merely begins the same
    // way does not match.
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
    // The timeout comes before any error text, because the script may still be changing things.
    if (out.timedOut) return kMayStillRun;
    std::string said = oneLine(out.stderr);
    return said.empty() ? "Failed (status " + std::to_string(out.status) + ")." : said;
}

// Whether the folder holding the path is where its name says: no symbolic link on the way.
enum class Way { direct, throughLink, unreadable };
// Resolves the parent only, so the item itself may be a link. Any difference between the resolved
// and the given spelling counts as a link: on macOS the parent /tmp resolves to /private/tmp and
// gives throughLink. A parent that cannot be resolved gives unreadable, which plan() refuses too.
Way wayTo(const std::string& path) {
    const std::string parent(Paths::parent(path));
    char buffer[PATH_MAX];
    if (!::realpath(parent.c_str(), buffer)) return Way::unreadable;
    return parent == buffer ? Way::direct : Way::throughLink;
}

// Accepts exactly one name below the Trash: for the home /Users/a, /Users/a/.Trash/X.app passes
// and /Users/a/.Trash/X/Y does not. An empty home is refused, as the prefix would otherwise become
// /.Trash/ at the root.
bool directlyInTrash(const std::string& to, const std::string& home) {
    const std::string prefix = home + "/.Trash/";
    if (home.empty() || !to.starts_with(prefix) || Paths::standardize(to) != to || hasControl(to))
        return false;
    const std::string_view rest = std::string_view(to).substr(prefix.size());
    return !rest.empty() && rest.find('/') == std::string_view::npos;
}

// One call of the helper in the script, and the path or move it stands for.
struct HelperOp {
    std::string mark;
    std::string line;
    std::size_t move = 0;  // of a Trash move, its place in the list
};

// For batch B, tag t0 and index 2 the mark is B-t0-2. Admin removals use tags that start with a
// and Trash findings tags that start with t, so the two kinds cannot share a mark within a batch.
std::string helperMark(const HelperCall& helper, const std::string& tag, std::size_t index) {
    return helper.batch + "-" + tag + "-" + std::to_string(index);
}

// Only the path needs quoting: the mark is made of the batch's hex digits, a short tag and a
// number.
HelperOp helperRemoval(const std::string& mark, const std::string& path) {
    return HelperOp{mark, std::string(kHelperWord) + " " + mark + " remove " + quoted(path)};
}

// What one admin finding puts into the script and how it is judged afterwards.
struct Planned {
    std::vector<std::string> lines;
    std::vector<std::string> refused;                           // for Script::refused
    std::vector<std::string> problems;                          // refusals, for the outcome
    std::vector<std::pair<std::string, std::string>> removals;  // mark and path, judged by the helper
    bool command = false;  // an allowed command, judged by the status it reports
};

// Judges each path by itself, so one refusal does not hold back the others of the same finding.
// The index must be the finding's place in the admin list, because clean() looks up a command's
// status by it.
Planned plan(const Finding& f, std::size_t index, const HelperCall& helper) {
    Planned p;
    if (f.action.kind == CleanAction::adminDelete) {
        for (const std::string& path : f.paths) {
            if (!allows(path)) {
                p.refused.push_back(path);
                p.problems.push_back("Refused, outside the administrator folders: " + path);
                continue;
            }
            // A path that has already gone needs no line and is no problem; a finding with nothing
            // else ends as done.
            if (gone(path)) continue;
            // The removal runs as root: a link on the way could point it anywhere. The helper
            // checks again when it runs; this tells the user before any dialog.
            const Way way = wayTo(path);
            if (way != Way::direct) {
                p.refused.push_back(path);
                p.problems.push_back(way == Way::throughLink
                                         ? "Refused, reached through a symbolic link: " + path
                                         : "Refused, its folder cannot be checked: " + path);
                continue;
            }
            // Tested after the path's own checks, so a path that would be refused anyway gives its
            // own reason and not the helper's.
            if (helper.problem) {
                p.refused.push_back(path);
                p.problems.push_back("Not removed, " + *helper.problem + ": " + path);
                continue;
            }
            const std::string q = quoted(path);
            const std::string library = SystemLocations::current().library;
            // The job is unloaded before the removal, while the plist that launchctl is given
            // still exists. For a job that is not loaded bootout fails; its message is dropped and
            // the script goes on.
            if (path.starts_with(library + "/LaunchDaemons/"))
                p.lines.push_back("/bin/launchctl bootout system " + q + " 2>/dev/null");
            // Agents live in the user's login session, so the domain needs the user's id. It is
            // read here because inside the script it would be root's.
            if (path.starts_with(library + "/LaunchAgents/"))
                p.lines.push_back("/bin/launchctl bootout gui/" + std::to_string(::getuid()) + " " + q +
                                  " 2>/dev/null");
            // The number counts the removals accepted so far, not the place in f.paths: when the
            // first path is refused, the second gets number 0.
            const HelperOp op =
                helperRemoval(helperMark(helper, "a" + std::to_string(index), p.removals.size()), path);
            p.lines.push_back(op.line);
            p.removals.emplace_back(op.mark, path);
        }
    } else if (f.action.kind == CleanAction::adminCommand) {
        if (allowsCommand(f.action.arguments)) {
            // Each argument is quoted by itself, so the shell passes on the same words that were
            // compared with the allowed list.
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

// The helper's lines for moves, each with its mark: the move's place in the list; none for a move
// that fails the tests.
std::vector<HelperOp> helperTrashOps(const std::vector<Moved>& moves, bool permanent,
                                     const HelperCall& helper, const std::string& tag) {
    const std::string home = platform::homeFolder().value_or("");
    std::vector<HelperOp> ops;
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const Moved& m = moves[i];
        // The mark uses the move's place in the list even when earlier moves were skipped, so the
        // numbers can have gaps.
        const std::string mark = helperMark(helper, tag, i);
        // The source is tested again here because trashLines() hands in moves that no other check
        // of this code has seen.
        if (helper.path.empty() || !allowsTrash(m.from)) continue;
        if (permanent) {
            ops.push_back(helperRemoval(mark, m.from));
        } else if (directlyInTrash(m.to, home)) {
            // The user's uid and gid travel as arguments, since the script itself runs as root and
            // would find root's.
            ops.push_back(HelperOp{mark, std::string(kHelperWord) + " " + mark + " trash " + quoted(m.from) +
                                             " " + quoted(m.to) + " " + std::to_string(::getuid()) + " " +
                                             std::to_string(::getgid())});
        } else {
            continue;
        }
        // The result can be shorter than the list of moves; this index leads back from a line to
        // its move.
        ops.back().move = i;
    }
    return ops;
}

// What the helper said of each operation of this batch, by mark.
std::map<std::string, AdminHelper::Status> helperStatuses(std::string_view out, const HelperCall& helper) {
    std::map<std::string, AdminHelper::Status> statuses;
    for (std::string_view line : ToolSupport::lines(out)) {
        auto parsed = AdminHelper::parseStatusLine(line);
        // Lines with another batch's mark are left out, and insert() keeps the first answer if a
        // mark comes twice.
        if (parsed && parsed->first.starts_with(helper.batch + "-")) statuses.insert(std::move(*parsed));
    }
    return statuses;
}

// The statuses the command lines reported, by admin finding index.
std::map<std::size_t, int> reportedStatuses(std::string_view out) {
    std::map<std::size_t, int> statuses;
    for (std::string_view line : ToolSupport::lines(out)) {
        if (!line.starts_with(kStatusMark)) continue;
        const auto words = ToolSupport::split(line.substr(kStatusMark.size()), ' ');
        // For brimvale-command 0 1 the two words are 0 and 1, which records status 1 for finding
        // 0. Lines of another shape are skipped, and that command then counts as having given no
        // status.
        if (words.size() != 2) continue;
        const auto index = ToolSupport::wholeNumber(words[0]);
        const auto status = ToolSupport::wholeNumber(words[1]);
        // The limit keeps the narrowing to int from changing the value.
        if (index && status && *status <= INT_MAX) statuses[std::size_t(*index)] = int(*status);
    }
    return statuses;
}

// A move the helper made, with the identity of what has its name in the held Trash now; nothing
// when nothing has, and so nothing can be put back.
std::optional<Moved> inTrashNow(const Moved& move, const platform::HeldFolder& trash) {
    if (trash.error != 0 || !trash.fd) return std::nullopt;
    // The name is looked up under the held descriptor, so the answer is about the folder checked
    // before the run even if its path leads elsewhere by now.
    const std::optional<Trash::Seen> seen =
        Trash::seenAt(trash.fd.get(), std::string(Paths::lastComponent(move.to)));
    if (!seen) return std::nullopt;
    return Moved{move.from, move.to, Trash::identity(*seen)};
}

CleanOutcome outcome(const Finding& f, bool ok, std::string message, std::vector<Moved> moved = {}) {
    return CleanOutcome{f.id, f.title, ok, std::move(message), std::move(moved), std::nullopt, std::nullopt};
}

}  // namespace

// Holds whole argument lists, not just programs: allowsCommand() wants every argument equal and in
// the same order, so one that varies from run to run cannot be allowed here.
const std::vector<std::vector<std::string>>& commands() {
    static const std::vector<std::vector<std::string>> kCommands = {
        {"/usr/bin/tmutil", "thinlocalsnapshots", "/", "999999999999", "4"}};
    return kCommands;
}

// Needs an already standardized path with something after the prefix. With /Library as the library
// folder, /Library/Caches/x and /Library/Caches/x/y pass, while the folder /Library/Caches/ itself
// and /Library/Caches/.x do not. The dot test covers only the first name below the prefix.
bool allows(const std::string& path) {
    if (path.find("/../") != std::string::npos || path.ends_with("/..") || hasControl(path)) return false;
    if (Paths::standardize(path) != path) return false;
    for (const std::string& prefix : adminPrefixes()) {
        if (path.starts_with(prefix) && path.size() > prefix.size()) return path[prefix.size()] != '.';
    }
    return false;
}

// Takes only a visible bundle that lies directly in the Applications folder. The shortest name
// that passes has five characters, such as A.app; one in a subfolder fails at the slash.
bool allowsTrash(const std::string& path) {
    if (hasControl(path) || Paths::standardize(path) != path) return false;
    const std::string prefix = SystemLocations::current().applications + "/";
    if (!path.starts_with(prefix) || !path.ends_with(".app")) return false;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    return rest.find('/') == std::string_view::npos && !rest.starts_with('.') && rest.size() >= 5;
}

// Moving a folder to another parent needs write access to the folder itself and to its parent, so
// lacking either one gives true. A path that is not allowed, is missing or is immutable gives
// false.
bool needsTrashAsAdmin(const std::string& path) {
    platform::WindowThread::check("Admin::needsTrashAsAdmin");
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

// Inside single quotes the shell treats everything as plain text except the quote itself, which is
// closed, escaped and opened again: it's becomes 'it'\''s'.
std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Collects what a batch needs to know of the helper. Either path and digest are both set, or
// problem says why not and path stays empty; plan() tests the one and helperTrashOps() the other.
HelperCall HelperCall::current() {
    const platform::Helper helper = platform::adminHelper();
    HelperCall call;
    call.problem = helper.problem;
    call.places = helper.copyPlaces;
    if (!helper.problem) {
        // Read as this user now; root runs only a copy with these very bytes.
        struct stat st {};
        std::optional<std::string> digest;
        if (::stat(helper.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            digest = DuplicateScanner::fingerprint(helper.path, st.st_size, DuplicateScanner::Reading::whole);
        if (digest) {
            call.path = helper.path;
            call.digest = *digest;
        } else {
            call.problem = "the administrator helper cannot be read at " + helper.path;
        }
    }
    std::random_device random;
    // Four numbers padded to eight hex digits give a batch id of 32 digits, new for each call.
    for (int i = 0; i < 4; ++i) call.batch += fmt::format("{:08x}", random());
    return call;
}

// Builds one shell statement that tries the places in turn: make a folder, copy the helper there,
// compare the copy's digest, run it once. The first copy that passes is named in BRIMVALE_HELPER
// and ends the loop, with h left set for helperTeardown(). A place where copying or running fails
// is cleaned up and the next one tried. When no copy is named, the last command prints
// brimvale-nowhere or brimvale-unchecked with the batch id, which notRun() looks for.
std::string helperSetup(const HelperCall& helper) {
    std::string places;
    for (const std::string& place : helper.places) places += " " + quoted(place);
    const std::string copied =
        "/bin/cp -- " + quoted(helper.path) + " \"$h/helper\" && /bin/chmod 0700 \"$h/helper\"";
    // Feeds sha256sum the form it reads with -c: digest, two blanks, file name. The digest is in
    // single quotes, but $h stays in double quotes so that the shell fills it in. The copy is what
    // gets hashed, so a change to the source after the copying has no effect.
    const std::string checked =
        "echo " + quoted(helper.digest + "  ") + "\"$h/helper\" | /usr/bin/sha256sum -c --status -";
    // A trial run, because a folder may take the copy and still not let programs run from it.
    const std::string runs = "\"$h/helper\" " + quoted(helper.batch + "-ready") + " ready >/dev/null 2>&1";
    // s: why no copy is named, when none is; a copy that differs stops the search at once.
    return "BRIMVALE_HELPER=; h=; s=nowhere; for d in" + places +
           "; do h=$(/bin/mktemp -d \"$d/brimvale-helper.XXXXXXXX\" 2>/dev/null) || continue; if " + copied +
           "; then if " + checked + "; then if " + runs +
           "; then BRIMVALE_HELPER=\"$h/helper\"; break; fi; " +
           "else s=unchecked; fi; fi; /bin/rm -rf -- \"$h\"; h=; [ \"$s\" = unchecked ] && break; done; " +
           "[ -n \"$BRIMVALE_HELPER\" ] || echo \"brimvale-$s \"" + quoted(helper.batch);
}

std::string helperTeardown() {
    // h is empty when no copy was kept, and then nothing is removed.
    return "[ -n \"$h\" ] && /bin/rm -rf -- \"$h\"";
}

// Compares whole lines, batch id included, so only the setup of this very batch counts. Nothing
// returned means that the setup reported no failure.
std::optional<std::string> notRun(std::string_view output, const HelperCall& helper) {
    for (std::string_view l : ToolSupport::lines(output)) {
        if (l == "brimvale-unchecked " + helper.batch)
            return "The administrator helper was not the one checked before the dialog, so root did not run "
                   "it.";
        if (l == "brimvale-nowhere " + helper.batch)
            return "The administrator helper could not run as root: none of " + joined(helper.places, ", ") +
                   " lets root make a folder and run a program in it.";
    }
    return std::nullopt;
}

// Gives the lines and refusals that clean() would get for the same admin findings, without running
// them. The helper's setup and teardown are not among the lines.
Script script(const std::vector<Finding>& admin, const HelperCall& helper) {
    Script s;
    for (std::size_t i = 0; i < admin.size(); ++i) {
        Planned p = plan(admin[i], i, helper);
        s.lines.insert(s.lines.end(), p.lines.begin(), p.lines.end());
        s.refused.insert(s.refused.end(), p.refused.begin(), p.refused.end());
    }
    return s;
}

// Moves that fail the tests get no line, so the result can be shorter than the list of moves.
std::vector<std::string> trashLines(const std::vector<Moved>& moves, bool permanent, const HelperCall& helper,
                                    const std::string& tag) {
    std::vector<std::string> lines;
    for (const HelperOp& op : helperTrashOps(moves, permanent, helper, tag)) lines.push_back(op.line);
    return lines;
}

// Keeps the name if it is free, then adds the time, then a number: Foo.app becomes Foo
// 14.03.09.app and then Foo 14.03.09 2.app. The loop has no limit, so taken must say no at some
// point.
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

// The semicolons let later lines run after one fails, and the final true makes the script end with
// status 0. A good status therefore says nothing of a single item. An empty list would start with
// a semicolon, which the shell rejects; run() returns before that.
std::string body(const std::vector<std::string>& lines) {
    return joined(lines, "; ") + "; true";
}

// Counts findings, not paths. A single admin finding turns the whole sentence to the general
// wording: one admin and two Trash findings ask to remove 3 items that belong to the system.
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
    // With nothing to run, no dialog appears.
    if (lines.empty()) return Shell::Output{};
    return platform::runAsAdministrator(body(lines), prompt, kTimeout);
}

// The result has one entry per finding, in the same order, and an entry stays empty when none of
// its paths may go. Without a home folder the destination is empty, which helperTrashOps() later
// turns down.
TrashPlan trashPlan(const std::vector<Finding>& trash) {
    const std::optional<std::string> home = platform::homeFolder();
    std::set<std::string> chosen;
    const Date now = Date::now();
    // Names given out earlier in this plan count as taken although nothing lies there yet;
    // otherwise two moves could get the same destination.
    const auto taken = [&](const std::string& candidate) {
        return chosen.contains(candidate) || !gone(candidate);
    };
    TrashPlan plan(trash.size());
    for (std::size_t i = 0; i < trash.size(); ++i)
        for (const std::string& path : trash[i].paths) {
            if (trash[i].action.kind != CleanAction::trash || !allowsTrash(path)) continue;
            const std::string to = home ? trashDestination(path, *home, now, taken) : std::string();
            chosen.insert(to);
            // What survives the move (device, inode, birth or generation), so that a record read
            // before the batch told what it did puts back only the bundle, not what took its name.
            std::optional<Moved::Identity> identity;
            if (const auto seen = Trash::seenAt(AT_FDCWD, path)) identity = Trash::lasting(*seen);
            plan[i].push_back(Moved{path, to, identity});
        }
    return plan;
}

// Plans all findings, runs one script and reads the answers back. The vectors for plans, moves,
// marks and refusals run parallel to their finding lists, so an index must mean the same finding
// throughout. A plan passed in must follow the order of trash. The outcomes come back with the
// Trash findings first and the admin findings after them.
std::vector<CleanOutcome> clean(const std::vector<Finding>& admin, const std::vector<Finding>& trash,
                                bool permanent, const std::optional<TrashPlan>& planned) {
    const HelperCall helper = HelperCall::current();
    std::vector<Planned> plans;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < admin.size(); ++i) {
        plans.push_back(plan(admin[i], i, helper));
        lines.insert(lines.end(), plans.back().lines.begin(), plans.back().lines.end());
    }

    // Trash moves, where the plan puts them.
    const TrashPlan destinations = planned ? *planned : trashPlan(trash);
    const std::optional<std::string> home = platform::homeFolder();
    // The moves run as root: a Trash that is a link could send them anywhere, and one that is not
    // this user's alone would let others read and swap what root puts there.
    platform::HeldFolder trashFolder;
    // Starts out as a refusal and is cleared only when the Trash was opened without error and is
    // the user's own. A permanent removal does not look at it.
    std::optional<std::string> trashRefused = "the Trash folder is missing or not a plain folder";
    if (home && !permanent && !trash.empty()) {
        Trash::Bin bin = Trash::holdBin(*home, ".Trash", ::getuid());
        if (bin.notOwn)
            trashRefused = "the Trash folder " + *bin.notOwn;
        else if (bin.held.error == 0)
            trashRefused = std::nullopt;
        // Kept open until the answers are judged, as inTrashNow() looks up the moved bundles
        // through it.
        trashFolder = std::move(bin.held);
    }
    std::vector<std::vector<Moved>> moves(trash.size());
    std::vector<std::vector<std::string>> marks(trash.size());  // by move; empty for a move without line
    std::vector<std::vector<std::string>> refusals(trash.size());
    for (std::size_t i = 0; i < trash.size(); ++i) {
        for (const std::string& path : trash[i].paths) {
            if (trash[i].action.kind != CleanAction::trash || !allowsTrash(path)) {
                refusals[i].push_back("Refused, not an application of the Applications folder: " + path);
            } else if (!permanent && trashRefused) {
                refusals[i].push_back("Not moved, " + *trashRefused + ": " + path);
            } else if (helper.problem) {
                refusals[i].push_back((permanent ? "Not removed, " : "Not moved, ") + *helper.problem + ": " +
                                      path);
            } else {
                // A path the plan left out has no place in the Trash, so no move of its own.
                std::string to;
                if (i < destinations.size())
                    for (const Moved& m : destinations[i])
                        if (m.from == path) to = m.to;
                moves[i].push_back(Moved{path, to});
            }
        }
        const std::string tag = "t" + std::to_string(i);
        // A mark stays empty when its move gets no line, for example because its destination is
        // empty, and the move is then reported as not handed over.
        marks[i].assign(moves[i].size(), "");
        for (const HelperOp& op : helperTrashOps(moves[i], permanent, helper, tag)) {
            lines.push_back(op.line);
            marks[i][op.move] = op.mark;
        }
    }

    const bool callsHelper = std::any_of(
        lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with(kHelperWord); });
    // A batch of allowed commands alone needs no helper, so it runs without the copying.
    if (callsHelper) {
        lines.insert(lines.begin(), helperSetup(helper));
        lines.push_back(helperTeardown());
    }
    const Shell::Output out = run(lines, prompt(admin.size(), trash.size(), permanent));
    const bool cancelled = platform::dismissed(out);
    const std::optional<std::string> helperNotRun =
        callsHelper ? notRun(out.stdout, helper) : std::optional<std::string>();
    const std::map<std::string, AdminHelper::Status> statuses = helperStatuses(out.stdout, helper);
    // What the helper said of one operation, or why it said nothing.
    const auto said = [&](const std::string& mark, const std::string& path) -> std::optional<std::string> {
        const auto status = statuses.find(mark);
        if (status == statuses.end() && helperNotRun) return helperNotRun;
        if (status == statuses.end()) return out.ok() ? "The helper gave no answer." : failure(out);
        if (status->second.ok()) return std::nullopt;
        return AdminHelper::reason(status->second, path);
    };
    // EPERM from the helper is read as macOS holding back the app, which leads to the advice on
    // App Management below.
    const auto refusedAsApp = [&](const std::string& mark) {
        const auto status = statuses.find(mark);
        return status != statuses.end() && status->second.error == EPERM;
    };

    std::vector<CleanOutcome> outcomes;
    for (std::size_t i = 0; i < trash.size(); ++i) {
        const Finding& f = trash[i];
        std::vector<std::string> problems = refusals[i];
        // Nothing ran, so the moves are not looked at; earlier refusals stay in the message.
        if (cancelled) {
            problems.push_back(kCancelled);
            outcomes.push_back(outcome(f, false, joined(problems, " · ")));
            continue;
        }
        std::vector<Moved> done;
        std::vector<std::string> still, reasons;
        // Taken from the error text of the whole run, so one such line changes the advice for each
        // finding that still has something in place.
        bool notPermitted = out.stderr.find("Operation not permitted") != std::string::npos;
        for (std::size_t j = 0; j < moves[i].size(); ++j) {
            const Moved& m = moves[i][j];
            const auto status = statuses.find(marks[i][j]);
            if (status != statuses.end() &&
                status->second.state == AdminHelper::Status::State::partlyHandedOver) {
                // It is in the Trash, so it can be put back; but the user cannot empty what stayed root's.
                if (std::optional<Moved> there = inTrashNow(m, trashFolder)) done.push_back(*there);
                problems.push_back("Moved to the Trash, but not all of it is yours: " +
                                   std::string(Paths::lastComponent(m.from)) + ". " +
                                   AdminHelper::reason(status->second, m.to));
                continue;
            }
            const std::optional<std::string> why =
                marks[i][j].empty() ? std::optional<std::string>("It could not be handed to the helper.")
                                    : said(marks[i][j], m.from);
            if (!why) {
                // said() returns nothing only when it found a status, so status can be read here.
                // A good answer in a state other than done records no move.
                if (status->second.state == AdminHelper::Status::State::done)
                    if (std::optional<Moved> there = inTrashNow(m, trashFolder)) done.push_back(*there);
                continue;
            }
            notPermitted = notPermitted || refusedAsApp(marks[i][j]);
            still.push_back(std::string(Paths::lastComponent(m.from)));
            reasons.push_back("Still there: " + still.back() + ". " + *why);
        }
        // When permission was the cause, one piece of advice naming all the items replaces their
        // single reasons.
        if (!still.empty()) {
            if (notPermitted)
                problems.push_back("macOS refused to let Brimvale touch " + joined(still, ", ") +
                                   ". Turn Brimvale on in System Settings > Privacy & Security > App "
                                   "Management, then try again.");
            else
                problems.insert(problems.end(), reasons.begin(), reasons.end());
        }
        if (permanent) done.clear();  // nothing to put back
        // The moves that worked go along with a failure too, so that they can still be put back.
        if (problems.empty())
            outcomes.push_back(outcome(
                f, true, permanent ? "Removed as administrator." : "Moved to the Trash as administrator.",
                std::move(done)));
        else
            outcomes.push_back(outcome(f, false, joined(problems, " · "), std::move(done)));
    }

    const std::map<std::size_t, int> commandStatuses = reportedStatuses(out.stdout);
    for (std::size_t i = 0; i < admin.size(); ++i) {
        const Finding& f = admin[i];
        // Uses the plan made before the run; a new one would find the removed paths gone and
        // forget their marks.
        const Planned& p = plans[i];
        std::vector<std::string> problems = p.problems;
        if (cancelled) {
            // A cancelled dialog fails the whole batch, also a finding that needed no line.
            problems.push_back(kCancelled);
        } else if (!p.lines.empty() && !out.ok()) {
            // The script ends with true, so a bad result here concerns the run as a whole. A
            // finding that put no line into it is not blamed.
            problems.push_back(failure(out));
        } else if (p.command) {
            // The index is the one that plan() wrote into the command's echo.
            const auto status = commandStatuses.find(i);
            if (status == commandStatuses.end())
                problems.push_back("Failed, the command gave no status.");
            else if (status->second != 0)
                problems.push_back("Failed (status " + std::to_string(status->second) + ").");
        } else {
            // Each removal answers for itself, so the message names just the paths that are still
            // there.
            for (const auto& [mark, path] : p.removals)
                if (auto why = said(mark, path)) problems.push_back("Still there: " + path + ". " + *why);
        }
        outcomes.push_back(problems.empty() ? outcome(f, true, "Done.")
                                            : outcome(f, false, joined(problems, " · ")));
    }
    return outcomes;
}

// Only reads sizes. Paths without a measuring command are skipped, and if none is left no dialog
// appears. The second part of the result says why there are no sizes and is empty on success.
Measured measureAccounts(const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (const std::string& path : paths)
        if (auto command = OutsideScanner::measureCommand(path)) lines.push_back(*command + " 2>/dev/null");
    if (lines.empty()) return Measured{{}, "No other account to measure."};

    const Shell::Output out =
        run(lines, "Brimvale wants to read the size of the other accounts of this Mac. Nothing is changed.");
    // A failed run gives no sizes at all, even if some were printed before it stopped.
    if (!out.ok()) return Measured{{}, platform::dismissed(out) ? kCancelled : failure(out)};
    std::string text = out.stdout;
    // Turns carriage returns into newlines, so that output with either line end reaches the parser
    // as separate lines.
    for (char& c : text)
        if (c == '\r') c = '\n';
    return Measured{OutsideScanner::parse(text), std::nullopt};
}

}  // namespace brimvale::Admin
