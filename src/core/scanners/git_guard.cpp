#include "scanners/git_guard.hpp"

#include <sys/stat.h>

#include <string_view>

#include "platform/door.hpp"
#include "util/paths.hpp"

namespace brimvale::GitGuard {

namespace {

constexpr int kNestingLimit = 8;  // repositories within repositories; deeper ones are not asked

// Variables that make Git use another repository, index, object store or configuration than the
// one named on its command line (Git's own list of repository-local variables, and a newer one).
constexpr const char* kRepositoryVariables[] = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_COMMON_DIR",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_ATTR_SOURCE",
};

// NUL-separated fields of a "-z" output.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const size_t end = text.find('\0');
        out.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return out;
}

bool startsAndEnds(std::string_view key, std::string_view start, std::string_view end) {
    return key.size() > start.size() + end.size() && key.starts_with(start) && key.ends_with(end);
}

// Keys of a repository's own configuration (section and variable names in lower case, as Git
// lists them) that keep it from being asked.
bool refused(std::string_view key, bool nested) {
    // A filter driver runs when the status command compares file contents.
    if (key.starts_with("filter.")) return true;
    // A partial clone fetches missing objects on demand; its answers may need what only the
    // remote holds, and the remote is never reached.
    if (key == "extensions.partialclone" || startsAndEnds(key, "remote.", ".promisor")) return true;
    // A nested repository's own setting would hide its submodules' changes from the status command,
    // which overrides such settings only for the repository it is run in.
    return nested && startsAndEnds(key, "submodule.", ".ignore");
}

bool exists(const std::string& path) {
    return platform::Door::exists(path);
}

// Adds to `nested` the working folders of the repositories inside `workFolder` that Git descends
// into, each before those inside it.
bool askable(const std::string& workFolder, int depth, std::vector<std::string>& nested) {
    if (depth > kNestingLimit) return false;
    const Shell::Output config =
        run(workFolder, {"config", "--list", "--includes", "--show-scope", "-z"}, 10);
    if (!config.ok()) return false;
    const std::vector<std::string_view> entries = fields(config.stdout);
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
        const std::string_view scope = entries[i];
        const std::string_view key = entries[i + 1].substr(0, entries[i + 1].find('\n'));
        if ((scope == "local" || scope == "worktree") && refused(key, depth > 0)) return false;
    }

    // The index also shows that ".git" is a repository. Its gitlinks are the folders the status
    // command descends into when they are checked out with a Git folder of their own, with or without
    // a ".gitmodules" entry.
    const Shell::Output index = run(workFolder, {"ls-files", "--stage", "-z"}, 20);
    if (!index.ok()) return false;
    for (std::string_view entry : fields(index.stdout)) {
        if (!entry.starts_with("160000 ")) continue;
        const size_t tab = entry.find('\t');
        if (tab == std::string_view::npos) return false;
        const std::string_view path = entry.substr(tab + 1);
        // A name that is not valid UTF-8 comes back altered; the folder Git would enter is unknown.
        if (path.find("\xEF\xBF\xBD") != std::string_view::npos) return false;
        const std::string folder = Paths::join(workFolder, path);
        if (!exists(folder + "/.git")) continue;
        nested.push_back(folder);
        if (!askable(folder, depth + 1, nested)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> command(const std::string& workFolder, const std::vector<std::string>& arguments) {
    std::vector<std::string> out = {
        "git", "--no-pager", "--no-optional-locks",
        // A file-system monitor program of the repository would start with any command that looks at
        // the working folder, hooks with commands that change references (the repacking command).
        "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
        // No transport at all: a lazy fetch or a submodule fetch would run the programs a remote
        // names (its upload-pack, a remote helper, an SSH command) and reach the network.
        "-c", "protocol.allow=never",
        // Passed down to the status commands Git runs inside submodules.
        "-c", "diff.ignoreSubmodules=none", "-C", workFolder, "--git-dir=" + workFolder + "/.git",
        "--work-tree=" + workFolder};
    out.insert(out.end(), arguments.begin(), arguments.end());
    return out;
}

Shell::Environment environment(const std::string& workFolder) {
    Shell::Environment env;
    for (const char* name : kRepositoryVariables) env.emplace_back(name, std::nullopt);
    env.emplace_back("GIT_CEILING_DIRECTORIES", std::string(Paths::parent(workFolder)));
    // Stops lazy fetches in Git 2.39.4 and later; the transport switch stops them in older ones.
    env.emplace_back("GIT_NO_LAZY_FETCH", "1");
    env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    return env;
}

Shell::Output run(const std::string& workFolder, const std::vector<std::string>& arguments, double timeout) {
    return Shell::run(command(workFolder, arguments), timeout, std::nullopt, environment(workFolder));
}

std::optional<std::vector<std::string>> repositories(const std::string& workFolder) {
    std::vector<std::string> out = {workFolder};
    if (!askable(workFolder, 0, out)) return std::nullopt;
    return out;
}

bool askable(const std::string& workFolder) {
    return repositories(workFolder).has_value();
}

}  // namespace brimvale::GitGuard
