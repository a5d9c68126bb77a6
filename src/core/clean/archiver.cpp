#include "clean/archiver.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "clean/clean_support.hpp"
#include "platform/file_ops.hpp"
#include "platform/home.hpp"
#include "platform/tool_support.hpp"
#include "util/paths.hpp"

namespace brimvale::Archiver {

namespace {

constexpr double kTimeout = 7'200;  // two hours, for the zip and again for its test
constexpr int kMostNames = 10'000;

Problem problem(std::string message) {
    return Problem{std::move(message)};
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
    std::error_code ec;
    std::filesystem::create_directories(archives, ec);
    if (ec) return problem("the archive folder cannot be created: " + ec.message() + ".");

    // The zip is made and tested in a private folder, then put in place under a free name: the zip
    // tool would add to a file that appeared under the chosen name meanwhile.
    std::string work = archives + "/.brimvale-zip-XXXXXX";
    if (!::mkdtemp(work.data()))
        return problem("the archive folder cannot be written: " + std::string(std::strerror(errno)) + ".");
    const std::string made = work + "/archive.zip";
    const auto fail = [&](std::string message) {
        CleanSupport::removeCreated(work);
        return problem(std::move(message));
    };

    const std::string name(Paths::lastComponent(project));
    // A name beginning with "-" would read as an option, also among the patterns after "-x".
    const std::string operand = name.starts_with('-') ? "./" + name : name;
    std::vector<std::string> arguments = {"zip", "-r", "-q", "-y", made, operand, "-x", "*.DS_Store"};
    for (const std::string& d : rebuilt()) {
        arguments.push_back(operand + "/" + d + "/*");
        arguments.push_back("*/" + d + "/*");
    }
    const Shell::Output zipped = ToolSupport::run(arguments, kTimeout, std::string(Paths::parent(project)));
    if (!zipped.ok())
        return fail("zip did not finish (" +
                    (zipped.timedOut ? std::string("it took more than two hours")
                                     : CleanSupport::toolDetail(zipped)) +
                    ").");
    if (!ToolSupport::run({"unzip", "-tqq", made}, kTimeout).ok())
        return fail("the zip did not pass its own check.");

    const std::string stem = archives + "/" + name + " " + Dates::local(now, "%Y-%m-%d");
    for (int n = 1; n <= kMostNames; ++n) {
        const std::string candidate = stem + (n == 1 ? "" : " " + std::to_string(n)) + ".zip";
        if (!CleanSupport::gone(candidate)) continue;
        const int error = platform::moveFileNoReplace(made, candidate);
        if (error == 0) {
            CleanSupport::removeCreated(work);
            return candidate;
        }
        if (error != EEXIST)
            return fail("the zip cannot be put in the archive folder: " + std::string(std::strerror(error)) +
                        ".");
    }
    return fail("the archive folder holds too many zips of this project.");
}

}  // namespace brimvale::Archiver
