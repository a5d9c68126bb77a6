#include "scan/walk.hpp"

#include <fts.h>
#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cstring>

#include "scan/progress.hpp"
#include "util/hash.hpp"

namespace brimvale {

namespace {

constexpr std::int64_t kReportEvery = 8192;

std::bitset<256> firstBytes(const std::vector<std::string>& names) {
    std::bitset<256> set;
    for (const auto& n : names)
        if (!n.empty()) set.set(static_cast<unsigned char>(n[0]));
    return set;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct Frame {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    bool record = false;
    std::uint8_t childMode = 0;
    int artifact = -1;
    bool git = false;
    bool project = false;
    std::optional<std::string> path;
};

inline std::int64_t allocated(const struct stat* st) { return static_cast<std::int64_t>(st->st_blocks) * 512; }

}  // namespace

std::size_t InodeSet::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(k.dev);
    hashCombine(seed, std::hash<std::uint64_t>{}(k.ino));
    return seed;
}

bool InodeSet::insert(Key key) {
    std::lock_guard g(lock_);
    return seen_.insert(key).second;
}

std::size_t InodeSet::size() const {
    std::lock_guard g(lock_);
    return seen_.size();
}

namespace ArtifactKinds {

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
    if (!first.test(static_cast<unsigned char>(name[0]))) return std::nullopt;
    const auto& table = kinds();
    for (size_t i = 0; i < table.size(); ++i)
        if (std::strcmp(table[i].name.c_str(), name) == 0) return static_cast<int>(i);
    return std::nullopt;
}

bool confirm(const Kind& kind, std::string_view path) {
    std::string parent(path.substr(0, std::min(path.size(), path.rfind('/'))));
    std::string self(path);
    auto any = [](const std::vector<std::string>& names, const std::string& folder) {
        return names.empty() || std::any_of(names.begin(), names.end(),
                                            [&](const std::string& n) { return exists(folder + "/" + n); });
    };
    return any(kind.siblings, parent) && any(kind.inside, self);
}

}  // namespace ArtifactKinds

namespace ProjectMarkers {

const std::vector<std::string>& names() {
    static const std::vector<std::string> table = {
        "package.json", "pom.xml",  "build.gradle", "build.gradle.kts", "Cargo.toml",
        "pyproject.toml", "requirements.txt", "setup.py", "go.mod", "Gemfile",
        "composer.json", "Package.swift", "Podfile", "pubspec.yaml", "CMakeLists.txt"};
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

UnitOutput walkTree(const std::string& root, int baseDepth, std::uint8_t initialChildMode, const WalkRules& rules,
                    bool detectArtifacts, InodeSet& inodes, ScanProgress* progress) {
    UnitOutput out;
    std::string rootCopy = root;
    char* roots[] = {rootCopy.data(), nullptr};
    FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!fts) return out;

    std::vector<Frame> stack;
    stack.reserve(64);
    std::int64_t sinceReport = 0;
    int nesting = 0;
    auto entryPath = [](const FTSENT* e) { return std::string(e->fts_path, e->fts_pathlen); };

    while (FTSENT* e = ::fts_read(fts)) {
        switch (e->fts_info) {
            case FTS_D: {
                const int depth = baseDepth + static_cast<int>(e->fts_level);
                Frame f;
                f.bytes = allocated(e->fts_statp);
                if (e->fts_level == 0) {
                    f.record = true;
                    f.childMode = initialChildMode;
                } else {
                    f.record = rules.recordDepth >= depth;
                    if (!stack.empty() && stack.back().childMode > 0) {
                        f.record = true;
                        f.childMode = stack.back().childMode - 1;
                    }
                }
                if (depth <= rules.lookupDepth) {
                    f.path = entryPath(e);
                    if (rules.skip.count(*f.path)) ::fts_set(fts, e, FTS_SKIP);
                    if (rules.watch.count(*f.path)) f.record = true;
                    if (rules.grandchildrenWatch.count(*f.path)) {
                        f.childMode = 2;
                    } else if (rules.childrenWatch.count(*f.path)) {
                        f.childMode = std::max<std::uint8_t>(f.childMode, 1);
                    }
                }
                if (detectArtifacts && nesting == 0 && e->fts_level >= 1) {
                    if (std::strcmp(e->fts_name, ".git") == 0) {
                        f.git = true;
                        if (!f.path) f.path = entryPath(e);
                        if (!stack.empty()) stack.back().record = true;
                    } else if (auto kind = ArtifactKinds::match(e->fts_name)) {
                        std::string path = f.path ? *f.path : entryPath(e);
                        if (ArtifactKinds::confirm(ArtifactKinds::kinds()[*kind], path)) {
                            f.artifact = *kind;
                            f.path = std::move(path);
                            nesting = 1;
                        }
                    }
                }
                stack.push_back(std::move(f));
                break;
            }
            case FTS_DP:
            case FTS_DNR: {
                if (stack.empty()) break;
                Frame f = std::move(stack.back());
                stack.pop_back();
                if (!f.path && (f.record || f.artifact >= 0 || f.project)) f.path = entryPath(e);
                if (f.project) out.projects.push_back({*f.path, "project", f.bytes});
                if (f.artifact >= 0) {
                    --nesting;
                    out.artifacts.push_back({*f.path, ArtifactKinds::kinds()[f.artifact].name, f.bytes});
                }
                if (f.git) out.repos.push_back({*f.path, ".git", f.bytes});
                if (f.record) out.records[*f.path] = DirStat{f.bytes, f.files};
                if (stack.empty()) {
                    out.total.bytes += f.bytes;
                    out.total.files += f.files;
                } else {
                    stack.back().bytes += f.bytes;
                    stack.back().files += f.files;
                }
                break;
            }
            case FTS_F:
            case FTS_SL:
            case FTS_SLNONE:
            case FTS_DEFAULT: {
                const struct stat* st = e->fts_statp;
                std::int64_t bytes = allocated(st);
                const bool regular = S_ISREG(st->st_mode);
                if (regular && st->st_nlink >= 2 &&
                    !inodes.insert({static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)}))
                    bytes = 0;
                if (stack.empty()) {
                    out.total.bytes += bytes;
                    out.total.files += 1;
                } else {
                    stack.back().bytes += bytes;
                    stack.back().files += 1;
                }
                if (detectArtifacts && nesting == 0 && regular && stack.size() >= 2 && !stack.back().project &&
                    ProjectMarkers::match(e->fts_name))
                    stack.back().project = true;
                if (rules.largeFile > 0 && bytes >= rules.largeFile)
                    out.large.push_back({entryPath(e), bytes, static_cast<std::int64_t>(st->st_size),
                                         static_cast<std::uint64_t>(st->st_ino), Date::fromTimespec(st->st_mtim),
                                         Date::fromTimespec(st->st_atim)});
                if (++sinceReport == kReportEvery) {
                    if (progress) {
                        progress->add(sinceReport);
                        if (progress->isCancelled()) {
                            ::fts_close(fts);
                            return out;
                        }
                    }
                    sinceReport = 0;
                }
                break;
            }
            default:
                break;
        }
    }
    if (progress && sinceReport > 0) progress->add(sinceReport);
    ::fts_close(fts);
    return out;
}

std::optional<DirStat> SizeIndex::known(const std::string& path) const {
    std::lock_guard g(lock_);
    auto it = map_.find(path);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

DirStat SizeIndex::stat(const std::string& path) {
    if (auto k = known(path)) return *k;
    if (!exists(path)) return {};
    InodeSet fresh;
    DirStat total = walkTree(path, 0, 0, WalkRules{}, false, fresh, nullptr).total;
    store(path, total);
    return total;
}

void SizeIndex::walk(const std::string& root, int depth) {
    WalkRules rules;
    rules.recordDepth = depth;
    InodeSet fresh;
    UnitOutput out = walkTree(root, 0, 0, rules, false, fresh, progress_);
    merge(out.records);
    store(root, out.total);
}

void SizeIndex::merge(const FolderRecords& records) {
    std::lock_guard g(lock_);
    for (const auto& [path, value] : records) map_[path] = value;
}

void SizeIndex::store(const std::string& path, DirStat value) {
    std::lock_guard g(lock_);
    map_[path] = value;
}

FolderRecords SizeIndex::snapshot() const {
    std::lock_guard g(lock_);
    return map_;
}

}  // namespace brimvale
