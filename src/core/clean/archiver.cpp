#include "clean/archiver.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "clean/clean_support.hpp"
#include "clean/mover.hpp"
#include "platform/file_ops.hpp"
#include "platform/home.hpp"
#include "platform/tool_support.hpp"
#include "util/paths.hpp"

namespace brimvale::Archiver {

namespace {

constexpr double kTimeout = 7'200;  // two hours, for the zip and again for its test
constexpr int kMostNames = 10'000;
constexpr const char* kMade = "archive.zip";  // its name in the private work folder

Problem problem(std::string message) {
    return Problem{std::move(message)};
}

// Whether a file of the project, by its path relative to it, is one the zip is to hold: none in a
// folder that a build recreates, at any depth, and no Finder file (the patterns after "-x").
bool inZip(std::string_view relative) {
    if (relative.ends_with(".DS_Store")) return false;
    const std::vector<std::string_view> parts = ToolSupport::split(relative, '/');
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (std::find(rebuilt().begin(), rebuilt().end(), parts[i]) != rebuilt().end()) return false;
    return true;
}

// Why the zip on the handle `zip` is not known to hold every file of the project it is to hold, or
// nothing. zip leaves out without a word what lies deeper than a path reaches or what it cannot
// open, and still ends well; its test reads only what is in the zip. So the files are counted: the
// project's, and the zip's entries of files.
std::optional<std::string> notAllZipped(const std::string& project, int zip) {
    const auto files = Mover::files(project);
    if (!files) return "the project cannot be read through to check the zip.";
    const auto expected =
        std::count_if(files->begin(), files->end(), [](const auto& file) { return inZip(file.first); });
    const platform::Inherited inherited = platform::inheritable(zip);
    if (!inherited.fd) return "the zip did not pass its own check.";
    // One line per entry, a file's beginning with its mode "-rw…".
    const Shell::Output listed = ToolSupport::run({"unzip", "-Zs", inherited.path}, kTimeout);
    if (!listed.ok()) return "the zip did not pass its own check.";
    const std::vector<std::string_view> lines = ToolSupport::lines(listed.stdout);
    const auto held = std::count_if(lines.begin(), lines.end(),
                                    [](std::string_view line) { return line.starts_with('-'); });
    if (held != expected) return "the zip does not hold all of the project.";
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& rebuilt() {
    static const std::vector<std::string> kRebuilt = {
        "node_modules",  "bower_components", ".terraform", ".tox",        ".next",  ".nuxt",   ".turbo",
        ".parcel-cache", ".dart_tool",       "Pods",       "DerivedData", ".build", ".gradle", ".venv"};
    return kRebuilt;
}

std::optional<std::string> defaultFolder() {
    const auto home = platform::homeFolder();
    if (!home) return std::nullopt;
    return *home + "/Documents/Brimvale Archives";
}

bool applies(const Finding& finding) {
    return (finding.id.starts_with("git:") || finding.id.starts_with("project:")) &&
           finding.action.kind == CleanAction::trash && finding.paths.size() == 1;
}

Result archive(const std::string& path, const std::string& folder, Date now) {
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return problem("the folder is gone.");
    if (folder.empty() || folder[0] != '/')
        return problem("the archive folder cannot be created: it is not a full path.");
    if (CleanSupport::inside(folder, path)) return problem("the archive folder is inside the project.");

    const std::string project = Paths::standardize(path);
    const std::string archives = Paths::standardize(folder);
    // From here on the archive folder is only this handle: no name in it is looked up twice.
    const CleanSupport::Destination held = CleanSupport::holdDestination(archives);
    if (!held.notAlone.empty())
        return problem("the archive folder cannot be used: " + CleanSupport::notYours(held) + ".");
    if (!held.fd)
        return problem("the archive folder cannot be created: " + CleanSupport::refusal(held.error) + ".");
    const std::optional<platform::FileId> heldId = platform::idOf(held.fd.get());

    // The zip is made and tested in a folder of this user alone, then put in place under a free name:
    // the zip tool would add to a file that appeared under the chosen name meanwhile.
    const platform::PrivateFolder work = platform::makePrivateFolder(held.fd.get(), ".brimvale-zip-");
    const std::optional<platform::FileId> workId =
        work.error == 0 ? platform::idOf(work.fd.get()) : std::nullopt;
    if (!workId)
        return problem("the archive folder cannot be written: " +
                       CleanSupport::refusal(work.error != 0 ? work.error : errno) + ".");
    const auto fail = [&](std::string message) {
        CleanSupport::removeWork(held.fd.get(), work, *workId);
        return problem(std::move(message));
    };

    const std::string name(Paths::lastComponent(project));
    // A name beginning with "-" would read as an option.
    const std::string operand = name.starts_with('-') ? "./" + name : name;
    Shell::Output zipped;
    {
        // The tool writes into the private folder through its handle, which it inherits.
        const platform::Inherited inherited = platform::inheritable(work.fd.get());
        if (!inherited.fd)
            return fail("the archive folder cannot be written: " + CleanSupport::refusal(errno) + ".");
        const std::string made = inherited.path + "/" + kMade;
        std::vector<std::string> arguments = {"zip", "-r", "-q", "-y", made, operand, "-x", "*.DS_Store"};
        // Every pattern starts with "*": one that starts with the project's name would read as an
        // option ("-…") or as a file of patterns ("@…"). Each entry's path starts with that name, so
        // "*/d/*" leaves out a rebuilt folder at any depth, right below the project included.
        for (const std::string& d : rebuilt()) arguments.push_back("*/" + d + "/*");
        zipped = ToolSupport::run(arguments, kTimeout, std::string(Paths::parent(project)));
    }
    if (!zipped.ok())
        return fail("zip did not finish (" +
                    (zipped.timedOut ? std::string("it took more than two hours")
                                     : CleanSupport::toolDetail(zipped)) +
                    ").");

    // Readable by the user alone whatever the project's modes were; the check reads this very file.
    const platform::UniqueFd zip(::openat(work.fd.get(), kMade, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!zip || ::fstat(zip.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(zip.get(), 0600) != 0)
        return fail("the zip did not pass its own check.");
    {
        const platform::Inherited inherited = platform::inheritable(zip.get());
        if (!inherited.fd || !ToolSupport::run({"unzip", "-tqq", inherited.path}, kTimeout).ok())
            return fail("the zip did not pass its own check.");
    }
    if (auto missing = notAllZipped(project, zip.get())) return fail(std::move(*missing));

    // Someone who can rename the work folder or the archive folder can also take the zip away again
    // once the project is gone: such a place keeps no zip that a removal may rely on.
    struct stat still {};
    const CleanSupport::Destination again = CleanSupport::holdDestination(archives, false);
    if (::fstatat(held.fd.get(), work.name.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 ||
        platform::FileId{still.st_dev, still.st_ino} != *workId || !again.fd ||
        platform::idOf(again.fd.get()) != heldId)
        return fail("the archive folder was changed by someone else while the zip was made.");

    const std::string stem = name + " " + Dates::local(now, "%Y-%m-%d");
    for (int n = 1; n <= kMostNames; ++n) {
        const std::string candidate = stem + (n == 1 ? "" : " " + std::to_string(n)) + ".zip";
        const int error = platform::moveFileNoReplace(work.fd.get(), kMade, held.fd.get(), candidate);
        if (error == 0) {
            CleanSupport::removeWork(held.fd.get(), work, *workId);
            return archives + "/" + candidate;
        }
        if (error != EEXIST)
            return fail("the zip cannot be put in the archive folder: " + platform::errorText(error) + ".");
    }
    return fail("the archive folder holds too many zips of this project.");
}

}  // namespace brimvale::Archiver
