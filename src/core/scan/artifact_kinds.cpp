/*
 * Recognises build folders and project folders by the names a walk meets. `match` is the cheap
 * first step and gives an index into the table of kinds; `confirm` then looks on the disk for the
 * names that kind requires, starting from a path or from an open folder. Project markers share the
 * first-byte filter but need no second step.
 */
#include "scan/artifact_kinds.hpp"
#include "platform/door.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cstring>

namespace brimvale {

namespace {

// Marks each byte that starts a name, so most other names are refused by one bit test. The cast
// matters: a negative char would become an index far out of range, and `set` would throw.
std::bitset<256> firstBytes(const std::vector<std::string>& names) {
    std::bitset<256> set;
    for (const auto& n : names)
        if (!n.empty()) set.set(static_cast<unsigned char>(n[0]));
    return set;
}

}  // namespace

namespace ArtifactKinds {

// `match` returns positions in this table. A kind with two empty lists is accepted by its name
// alone, while "node" needs both "pom.xml" beside it and "node" inside.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table = {
        {"node_modules", {}, {}},
        {"bower_components", {}, {}},
        {".terraform", {}, {}},
        {".tox", {}, {}},
        {"target", {"pom.xml", "Cargo.toml", "build.sbt"}, {}},
        {"build", {"build.gradle", "build.gradle.kts"}, {}},
        {".gradle", {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}, {}},
        {"node", {"pom.xml"}, {"node"}},
        {".venv", {}, {"pyvenv.cfg"}},
        {"venv", {}, {"pyvenv.cfg"}},
        {".next", {"package.json"}, {}},
        {".nuxt", {"package.json"}, {}},
        {".turbo", {"package.json"}, {}},
        {".angular", {"package.json"}, {}},
        {".parcel-cache", {"package.json"}, {}},
        {".yarn", {"package.json"}, {}},
        {"Pods", {"Podfile"}, {}},
        {".build", {"Package.swift"}, {}},
        {".dart_tool", {"pubspec.yaml"}, {}},
        {"DerivedData", {"Package.swift", "Podfile", "project.yml"}, {}},
    };
    return table;
}

std::optional<int> match(const char* name) {
    static const std::bitset<256> first = [] {
        std::vector<std::string> names;
        for (const auto& k : kinds()) names.push_back(k.name);
        return firstBytes(names);
    }();
    // An empty name stops here, because its first byte is the terminator, which starts no entry.
    if (!first.test(static_cast<unsigned char>(name[0]))) return std::nullopt;
    const auto& table = kinds();
    for (size_t i = 0; i < table.size(); ++i)
        if (std::strcmp(table[i].name.c_str(), name) == 0) return static_cast<int>(i);
    return std::nullopt;
}

namespace {

// The kind's conditions, each name looked up (without following a link) relative to `at` behind
// `beside` for the folder's siblings and behind `inside` for its contents; a name that leads to one
// of `mounts` (the prefixes are then paths) counts as missing.
bool meets(const Kind& kind, int at, const std::string& beside, const std::string& inside,
           const MountPoints& mounts) {
    auto any = [&](const std::vector<std::string>& names, const std::string& prefix) {
        // An empty list has to be tested apart, since `any_of` over nothing is false and would
        // refuse kinds without conditions.
        return names.empty() || std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                   const std::string name = prefix + n;
                   // Asked before the disk is touched, so a covered name causes no read.
                   if (mounts.covers(name)) return false;
                   // Named by its whole path, it is a read outside the walk: through the door.
                   if (at == AT_FDCWD) return platform::Door::exists(name);
                   struct stat st {};
                   // Any failure counts as missing, while a link whose target is gone still counts
                   // as present.
                   return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
               });
    };
    return any(kind.siblings, beside) && any(kind.inside, inside);
}

}  // namespace

bool confirm(const Kind& kind, std::string_view path, const MountPoints& mounts) {
    // For "/a/b/target" the siblings are sought as "/a/b/pom.xml" and so on, the contents below
    // "/a/b/target/".
    const std::string parent(path.substr(0, std::min(path.size(), path.rfind('/'))));
    return meets(kind, AT_FDCWD, parent + "/", std::string(path) + "/", mounts);
}

bool confirm(const Kind& kind, int folder, const char* name) {
    // The names are relative to `folder` here, so there are no full paths to compare with mount
    // points, and an empty set is passed.
    return meets(kind, folder, "", std::string(name) + "/", MountPoints{});
}

}  // namespace ArtifactKinds

namespace ProjectMarkers {

const std::vector<std::string>& names() {
    static const std::vector<std::string> table = {
        "package.json",   "pom.xml",          "build.gradle", "build.gradle.kts", "Cargo.toml",
        "pyproject.toml", "requirements.txt", "setup.py",     "go.mod",           "Gemfile",
        "composer.json",  "Package.swift",    "Podfile",      "pubspec.yaml",     "CMakeLists.txt"};
    return table;
}

bool match(const char* name) {
    static const std::bitset<256> first = firstBytes(names());
    if (!first.test(static_cast<unsigned char>(name[0]))) return false;
    for (const auto& n : names())
        if (std::strcmp(n.c_str(), name) == 0) return true;
    return false;
}

}  // namespace ProjectMarkers

}  // namespace brimvale
