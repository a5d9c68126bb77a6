#pragma once

// Work that needs administrator rights, gathered into one shell script behind one password dialog:
// removing items of the system-wide Library folders, the allow-listed tool commands, moving
// applications installed for all users to the Trash, and measuring the other accounts. Every line
// comes from a fixed template with each path and argument single-quoted; each finding is judged by
// what is on the disk afterwards, never by a status alone.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "platform/shell.hpp"

namespace brimvale::Admin {

// The administrator commands the batch may run: exact argument vectors.
const std::vector<std::vector<std::string>>& commands();

// Whether a path may be removed as administrator: strictly below one of the allowed folders of the
// system Library (system locations), standardised, not hidden at its first level, no line feed or NUL.
bool allows(const std::string& path);
// Whether a path is an application bundle directly in the Applications folder.
bool allowsTrash(const std::string& path);
// Whether moving that bundle to the Trash needs administrator rights (never for an immutable one).
bool needsTrashAsAdmin(const std::string& path);
// Whether the argument vector is exactly one of `commands()`.
bool allowsCommand(const std::vector<std::string>& arguments);

// A value as one single-quoted shell word.
std::string quoted(const std::string& value);

// How the script calls the helper that carries out its removals and Trash moves as root. Root never
// runs the file where it lies (a folder the user may write, a build folder): the script first copies
// it into a folder of root's own and runs the copy only when its SHA-256 is the one read here before
// the dialog, so nothing swapped in meanwhile runs as root.
struct HelperCall {
    std::string path;                    // the helper; empty when there is none to hand work to
    std::string digest;                  // SHA-256 of its bytes, 64 lower-case hex digits
    std::optional<std::string> problem;  // why there is none
    std::string batch;                   // a fresh random word that every status line of the batch carries
    std::vector<std::string> places;     // root's folders for the copy, tried in order

    // The helper beside this program, its digest, a new batch word and the places for its copy.
    static HelperCall current();
};

// The shell word that calls the checked copy of the helper in every helper line.
inline constexpr const char* kHelperWord = "\"$BRIMVALE_HELPER\"";

// The lines that come first and last in a script with helper lines: copy the helper into a new
// folder of root's, check its digest, check that the copy runs there, and only then name it; remove
// that folder at the end. A place where the copy does not run (mounted noexec, say) is left for the
// next one. When the digest check fails, or no place lets the copy run, no helper line runs anything
// and the script says so with a line that `notRun` reads.
std::string helperSetup(const HelperCall& helper);
std::string helperTeardown();
// Why no helper line of the batch ran, from the script's output; nothing when the helper was named.
std::optional<std::string> notRun(std::string_view output, const HelperCall& helper);

struct Script {
    std::vector<std::string> lines;
    std::vector<std::string> refused;  // paths, commands (arguments joined with blanks) and titles
};
// The administrator lines for adminDelete and adminCommand findings, in order. An item already gone
// gets no line; a path reached through a symbolic link on its way is refused, and so is every
// removal when root may not run the helper. Each removal is one call of the helper, and each
// command line reports its own exit status, since the script as a whole always ends well.
Script script(const std::vector<Finding>& admin, const HelperCall& helper);

// One line per move whose source is an application bundle: a removal when permanent, else a move
// directly into the user's Trash folder that never replaces anything, handed to the user; each a
// call of the helper, whose status line carries `tag` and the move's place in the list.
std::vector<std::string> trashLines(const std::vector<Moved>& moves, bool permanent, const HelperCall& helper,
                                    const std::string& tag = "t");

// The Trash name of a bundle: its own name, else with the time (HH.mm.ss) before the extension,
// else with a counter after the time.
std::string trashDestination(const std::string& path, const std::string& home, Date now,
                             const std::function<bool(const std::string&)>& taken);

// The script the dialog runs: the lines joined with "; " and ended by "; true".
std::string body(const std::vector<std::string>& lines);

// What the password dialog says for a batch.
std::string prompt(std::size_t adminCount, std::size_t trashCount, bool permanent);

// Runs the lines as administrator (at most 600 seconds); with no lines, status 0 and no dialog.
Shell::Output run(const std::vector<std::string>& lines, const std::string& prompt);

// Where the batch will move each Trash finding's bundles, finding by finding: one move per path it
// may move, to the Trash name `trashDestination` gives it now (a name chosen for one bundle is
// taken for the next), with the bundle's identity as the move keeps it. Known before the dialog, so
// that a record can hold each move before it is made.
using TrashPlan = std::vector<std::vector<Moved>>;
TrashPlan trashPlan(const std::vector<Finding>& trash);

// One outcome per finding: the trash findings first, then the admin findings, each in order.
// `admin` holds adminDelete and adminCommand findings, `trash` the Trash findings whose bundles need
// administrator rights; the bundles go where `planned` says (planned now when it is not given).
std::vector<CleanOutcome> clean(const std::vector<Finding>& admin, const std::vector<Finding>& trash,
                                bool permanent, const std::optional<TrashPlan>& planned = std::nullopt);

struct Measured {
    std::map<std::string, std::int64_t> sizes;  // bytes by account folder
    std::optional<std::string> problem;
};
// Measures other accounts' home folders as administrator.
Measured measureAccounts(const std::vector<std::string>& paths);

}  // namespace brimvale::Admin
