#include "scanners/app_scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "platform/door.hpp"
#include "platform/shell.hpp"
#include "platform/spotlight.hpp"
#include "platform/system_locations.hpp"
#include "scan/home_walk.hpp"
#include "scan/mount_points.hpp"
#include "scan/size_index.hpp"
#include "scanners/bundle_identity.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale {

namespace {

// The metadata search may list every bundle on every disk; a few thousand is all the identifier
// set needs, and the cap keeps a huge answer from slowing the scan.
constexpr std::size_t kSearchLines = 4000;
constexpr double kSearchTimeout = 8;

bool reaches(const std::string& path) {
    return platform::Door::stat(path).has_value();
}

bool isFolder(const std::string& path) {
    return platform::Door::isFolder(path);
}

// Bundles lie in a root, one folder down or two folders down; a bundle is never entered. One on
// a mount that does not answer is not listed, and is remembered as unknown.
void visit(const std::string& folder, int depth, const MountPoints& mounts, BundleIdentities& identities,
           std::vector<std::string>& bundles) {
    if (!mounts.answers(folder)) return identities.passedBy(folder, true);
    // One listing with a look at each entry. A mount point in it is looked at only once its disk
    // answered, and a link may lead to a disk that does not answer: the gate is asked of those
    // alone.
    const std::vector<platform::Door::Entry> entries = identities.entries(folder);
    for (const std::string& silent : mounts.silent()) {
        if (Paths::parent(silent) != folder) continue;
        const bool bundle = silent.ends_with(".app");
        if (bundle || depth <= 1) identities.passedBy(silent, !bundle);
    }
    for (const auto& [name, st] : entries) {
        if (name.starts_with('.')) continue;
        std::string path = folder + "/" + name;
        const bool bundle = name.ends_with(".app");
        const bool link = S_ISLNK(st.st_mode);
        if (link && !mounts.answers(path)) {
            if (bundle || depth <= 1) identities.passedBy(path, !bundle);
            continue;
        }
        if (bundle) {
            bundles.push_back(std::move(path));
            continue;
        }
        if (depth > 1) continue;
        if (link ? isFolder(path) : S_ISDIR(st.st_mode)) visit(path, depth + 1, mounts, identities, bundles);
    }
}

AppSource sourceOf(const std::string& bundleID, bool hasReceipt, bool fromCask) {
    if (bundleID.starts_with("com.apple.") && !hasReceipt) return AppSource::system;
    if (hasReceipt) return AppSource::appStore;
    if (fromCask) return AppSource::homebrew;
    return AppSource::other;
}

// Where the system keeps its own applications; listed one level deep.
std::vector<std::string> systemApplicationFolders() {
    const SystemLocations loc = SystemLocations::current();
    return {loc.system + "/Applications", loc.system + "/Applications/Utilities",
            loc.system + "/Library/CoreServices", loc.system + "/Library/CoreServices/Applications",
            loc.library + "/Application Support"};
}

// Bundles nested inside an application, each relative to the bundle's folder.
const std::vector<std::string>& nestedBundleFolders() {
    static const std::vector<std::string> folders = {
        "Contents/PlugIns",     "Contents/Library/LoginItems", "Contents/Helpers",
        "Contents/XPCServices", "Contents/Extensions",         "Contents/Library/SystemExtensions"};
    return folders;
}

std::vector<std::string> searchedBundles() {
    Shell::Output out =
        Shell::run({"mdfind", "kMDItemContentType == 'com.apple.application-bundle'"}, kSearchTimeout);
    std::vector<std::string> paths;
    if (!out.ok()) return paths;
    std::string_view rest(out.stdout);
    while (!rest.empty() && paths.size() < kSearchLines) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!line.empty()) paths.emplace_back(line);
    }
    return paths;
}

void addIdentifier(BundleIdentities& identities, const std::string& bundle, std::vector<std::string>& ids) {
    const BundleIdentity identity = identities.of(bundle);
    if (!identity.identifier.empty()) ids.push_back(Text::lowercased(identity.identifier));
}

}  // namespace

AppScanner::AppScanner(std::string home, SizeIndex& index)
    : home_(std::move(home)), index_(index), own_(std::make_unique<BundleIdentities>()), identities_(*own_) {}

AppScanner::AppScanner(std::string home, SizeIndex& index, BundleIdentities& identities)
    : home_(std::move(home)), index_(index), identities_(identities) {}

std::vector<AppInfo> AppScanner::discover(const CaskApps& caskApps) const {
    std::vector<std::string> bundles;
    const MountPoints& mounts = index_.mounts();
    visit(SystemLocations::current().applications, 0, mounts, identities_, bundles);
    visit(home_ + "/Applications", 0, mounts, identities_, bundles);

    std::vector<AppInfo> apps(bundles.size());
    parallelFor(bundles.size(), metadataThreads(), [&](std::size_t i) {
        const std::string& path = bundles[i];
        AppInfo& app = apps[i];
        BundleIdentity identity = identities_.of(path, true);
        app.bundleID = std::move(identity.identifier);
        app.version = std::move(identity.version);
        const std::string file(Paths::lastComponent(path));
        app.name = file.substr(0, file.size() - 4);  // without ".app"
        app.path = path;
        app.lastUsed = platform::lastUsedDate(path);
        if (auto cask = caskApps.find(file); cask != caskApps.end()) app.caskToken = cask->second;
        app.source =
            sourceOf(app.bundleID, reaches(path + "/Contents/_MASReceipt"), app.caskToken.has_value());
        app.bytes = index_.size(path);
        app.isProtected = app.source == AppSource::system && !app.name.starts_with("Install ");
    });
    std::stable_sort(apps.begin(), apps.end(),
                     [](const AppInfo& a, const AppInfo& b) { return a.bytes > b.bytes; });
    return apps;
}

BundleIDs AppScanner::installedIdentifiers(const std::vector<AppInfo>& apps) const {
    std::vector<std::string> bundles;
    for (const auto& app : apps) bundles.push_back(app.path);
    const MountPoints& mounts = index_.mounts();
    for (const auto& folder : systemApplicationFolders()) {
        if (!mounts.answers(folder)) {
            identities_.passedBy(folder, true);
            continue;
        }
        for (const auto& name : identities_.list(folder))
            if (name.ends_with(".app")) bundles.push_back(folder + "/" + name);
    }
    for (auto& path : searchedBundles()) bundles.push_back(std::move(path));
    std::sort(bundles.begin(), bundles.end());
    bundles.erase(std::unique(bundles.begin(), bundles.end()), bundles.end());

    BundleIDs installed;
    std::mutex lock;
    parallelFor(bundles.size(), metadataThreads(), [&](std::size_t i) {
        std::vector<std::string> ids;
        // A bundle the search names may lie on a disk that no longer answers.
        if (!mounts.answers(bundles[i])) return identities_.passedBy(bundles[i], false);
        addIdentifier(identities_, bundles[i], ids);
        for (const auto& folder : nestedBundleFolders()) {
            const std::string nested = bundles[i] + "/" + folder;
            for (const auto& name : identities_.list(nested))
                addIdentifier(identities_, nested + "/" + name, ids);
        }
        std::lock_guard guard(lock);
        installed.insert(ids.begin(), ids.end());
    });
    return installed;
}

}  // namespace brimvale
