/*
 * Holds the table of known paths and the notes on dot folders, and turns a path pattern into the
 * paths that can be reached now. `expand` replaces the leading tilde and then resolves wildcards
 * one component at a time, asking the mount points before a folder is listed and again for each
 * final path. The two tables are built at first use and then only read, so references to them stay
 * valid.
 */
#include "scan/catalog.hpp"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include "platform/door.hpp"
#include "util/files.hpp"

namespace brimvale {

namespace {

// The visible entries of a folder; a folder that cannot be listed has none.
std::vector<std::string> visibleEntries(const std::string& folder) {
    std::vector<std::string> names = platform::Door::list(folder);
    // Hidden names never match a wildcard, not even one that starts with a dot. A dot folder
    // written out in a pattern is still found, because literal components are not looked up in a
    // listing.
    std::erase_if(names, [](const std::string& name) { return name[0] == '.'; });
    return names;
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b". After the last piece `start` is one
// past the size, which ends the loop.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::vector<std::string> expandPath(const std::string& path, const MountPoints& mounts) {
    auto reachable = [&](const std::string& candidate) {
        // The order matters: a covered path is ruled out first, so `answers` is not asked about
        // it.
        return !mounts.covers(candidate) && mounts.answers(candidate);
    };
    if (path.find('*') == std::string::npos) {
        // Without a wildcard no folder is listed, and the path is returned exactly as written.
        if (mounts.reaches(path)) return {path};
        return {};
    }
    std::vector<std::string> candidates{""};  // the root
    for (const std::string& component : components(path)) {
        std::vector<std::string> next;
        if (component.find('*') != std::string::npos) {
            for (const std::string& candidate : candidates) {
                // The root is kept as an empty string so that adding "/" and a name gives "/a",
                // not "//a". It must be spelled "/" wherever the disk or the mount points are
                // asked.
                if (!reachable(candidate.empty() ? "/" : candidate)) continue;
                for (const std::string& name : visibleEntries(candidate.empty() ? "/" : candidate)) {
                    // In a component that does hold a "*", `fnmatch` gives "?" and "[" their
                    // special meaning too.
                    if (::fnmatch(component.c_str(), name.c_str(), 0) == 0)
                        next.push_back(candidate + "/" + name);
                }
            }
        } else {
            // Taken literally, even with "?" or "[": only "*" makes a component a wildcard.
            next.reserve(candidates.size());
            // Nothing is checked here. A path that does not exist drops out at the next wildcard,
            // where its listing is empty, or at the final test.
            for (const std::string& candidate : candidates) next.push_back(candidate + "/" + component);
        }
        if (next.empty()) return {};
        candidates = std::move(next);
    }
    // Needed because literal components after the last wildcard were added without a look at the
    // disk.
    std::erase_if(candidates, [&](const std::string& candidate) { return !mounts.reaches(candidate); });
    std::sort(candidates.begin(), candidates.end());  // byte order: char_traits compares as unsigned
    return candidates;
}

}  // namespace

// Copies the separate tables into one list, once, in the order named here. A new table must be
// added to this list to be part of the result.
const std::vector<KnownPath>& Catalog::entries() {
    static const std::vector<KnownPath> all = [] {
        std::vector<KnownPath> out;
        for (const auto* table : {&xcode(), &javascript(), &jvm(), &python(), &otherLanguages(), &editors(),
                                  &containers(), &ai(), &caches(), &system()}) {
            out.insert(out.end(), table->begin(), table->end());
        }
        return out;
    }();
    return all;
}

// The transparent comparison lets a caller look up a `string_view` without making a string. Keys
// carry their leading dot and must match exactly.
const std::map<std::string, std::string, std::less<>>& Catalog::dotFolders() {
    static const std::map<std::string, std::string, std::less<>> folders = {
        {".npm", "npm cache and logs"},
        {".nvm", "Node versions installed by nvm"},
        {".m2", "Maven repository and settings"},
        {".gradle", "Gradle caches and wrappers"},
        {".docker", "Docker CLI settings and plugins"},
        {".cache", "Caches of command-line tools"},
        {".local", "Data of command-line tools"},
        {".config", "Settings of command-line tools"},
        {".cargo", "Rust packages and binaries"},
        {".rustup", "Rust toolchains"},
        {".pyenv", "Python versions"},
        {".vscode", "VS Code extensions"},
        {".cursor", "Cursor extensions"},
        {".claude", "Claude Code sessions and settings"},
        {".codex", "Codex CLI sessions and settings"},
        {".ollama", "Ollama models"},
        {".lmstudio", "LM Studio models"},
        {".Trash", "Trash"},
        {".ssh", "SSH keys: never remove"},
        {".gnupg", "GPG keys: never remove"},
        {".kube", "Kubernetes settings and caches"},
        {".android", "Android emulators and settings"},
        {".sdkman", "SDKs installed by SDKMAN"},
        {".bun", "Bun runtime and cache"},
        {".yarn", "Yarn cache"},
        {".cocoapods", "CocoaPods repositories"},
        {".gem", "Ruby gems"},
        {".rbenv", "Ruby versions"},
        {".conda", "Conda environments"},
        {".vagrant.d", "Vagrant boxes"},
        {".minikube", "minikube cluster data"},
        {".orbstack", "OrbStack data"},
        {".colima", "Colima machines"},
        {".lima", "Lima machines"},
        {".sonar", "Sonar scanner cache"},
        {".sonarlint", "SonarLint data"},
        {".jenv", "Java versions"},
        {".pub-cache", "Dart packages"},
        {".nuget", "NuGet packages"},
        {".dotnet", ".NET SDKs"},
        {".terraform.d", "Terraform plugins"},
        {".gemini", "Gemini CLI data"},
        {".codeium", "Codeium and Windsurf data"},
        {".windsurf", "Windsurf extensions"},
        {".continue", "Continue data"},
        {".oh-my-zsh", "Oh My Zsh"},
        {".git", "A Git repository in your home folder"},
        {".cups", "Printing settings"},
        {".zsh_sessions", "Terminal session history"},
        {".bash_sessions", "Terminal session history"},
        {".volta", "Node tools installed by Volta"},
        {".deno", "Deno runtime"},
        {".expo", "Expo cache"},
        {".pnpm-store", "pnpm store"},
        {".cypress", "Cypress data"},
        {".android-sdk", "Android SDK"},
        {".jupyter", "Jupyter settings"},
        {".ipython", "IPython history"},
        {".keras", "Keras models"},
        {".aws", "AWS credentials: never remove"},
        {".azure", "Azure CLI data"},
        {".mcp-auth", "MCP sign-ins"},
    };
    return folders;
}

std::vector<std::string> Catalog::expand(std::string_view pattern, std::string_view home,
                                         const MountPoints& mounts) {
    try {
        std::string path;
        if (pattern.starts_with('~')) {
            path.append(home).append(pattern.substr(1));
        } else {
            path.assign(pattern);
        }
        return expandPath(path, mounts);
    } catch (...) {  // only allocation can fail here
        // The caller gets the same empty list as for a pattern that matches nothing.
        return {};
    }
}

}  // namespace brimvale
