/*
 * Measures the local iCloud and CloudStorage folders and turns them into findings. `scan` first
 * reports iCloud as a whole, then its larger entries and application folders, and then repeats the
 * pattern for each provider folder. Totals are information without an action, while the entries
 * carry the evict action, whose paths the eviction code checks again. Sizes and listings come
 * through the shared SizeIndex, and the storage setting is passed in by the caller, so `scan` does
 * not read preferences itself.
 */
#include "scanners/cloud_scanner.hpp"

#include <array>
#include <utility>

#include "platform/preferences.hpp"
#include "platform/tool_support.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace brimvale::Cloud {

namespace {

// Applies to single entries and to a provider's total, but not to the iCloud total, which is
// reported at any size.
constexpr std::int64_t kItemMinimum = 20'000'000;
constexpr const char* kICloudGroup = "iCloud Drive";
constexpr const char* kAppsGroup = "Applications storing in iCloud";
constexpr const char* kICloudDrive = "com~apple~CloudDocs";

// The visible names of a folder in the file system's order, without the mount points in it; none
// when it cannot be listed or does not answer.
std::vector<std::string> names(const SizeIndex& index, const std::string& folder) {
    std::vector<std::string> out = index.mounts().list(folder);
    std::erase_if(out, [](const std::string& name) { return ToolSupport::startsWithDot(name); });
    return out;
}

std::string itemDetail(const std::string& drive) {
    return "Downloaded copies of files that are also in " + drive +
           ". Removing the download frees the space and keeps the files in " + drive +
           "; they download again when opened. A file not uploaded yet is left alone.";
}

// The full path is part of the id, so entries of the same name in different folders stay apart.
// The path must lie strictly inside one of the cloud roots, or `allows` refuses it at eviction;
// the paths `scan` builds are made that way.
Finding item(const std::string& path, const std::string& group, std::string title, const std::string& drive,
             std::int64_t bytes) {
    return Finding("cloud:" + path, Section::cloud, group, std::move(title), itemDetail(drive), {path}, bytes,
                   Safety::review, CleanAction::evict);
}

// An unknown setting gives an empty text, so the finding makes no statement about it.
std::string optimiseNote(std::optional<bool> optimised) {
    if (!optimised) return "";
    return *optimised ? "Optimise Mac Storage is on: macOS removes downloads by itself when space runs low."
                      : "Optimise Mac Storage is off, so every file stays downloaded. It is in System "
                        "Settings > your name > iCloud > Drive.";
}

// "iCloud~com~apple~Pages" is shown as "Pages"; a name without pieces stays whole.
std::string appFolderTitle(const std::string& name) {
    // The test guards back(), which must not be called on an empty vector.
    const std::vector<std::string_view> pieces = ToolSupport::split(name, '~');
    return pieces.empty() ? name : std::string(pieces.back());
}

}  // namespace

// Tries the types one after another: a stored 1 or 1.0 gives true, a 0 gives false, and a text
// gives nothing.
std::optional<bool> optimiseSetting() {
    const std::optional<PlistValue> value = platform::preference("com.apple.bird", "optimize-storage");
    if (!value) return std::nullopt;
    if (const bool* b = value->boolean()) return *b;
    if (const std::int64_t* i = value->integer()) return *i != 0;
    if (const double* d = value->real()) return *d != 0.0;
    return std::nullopt;
}

std::string providerName(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kProviders = {{
        {"GoogleDrive", "Google Drive"},
        {"iCloudDrive", "iCloud Drive (old location)"},
        {"OneDrive", "OneDrive"},
        {"Box", "Box"},
        {"Dropbox", "Dropbox"},
        {"pCloud", "pCloud"},
        {"ProtonDrive", "Proton Drive"},
    }};
    // Without a "-" find returns npos and the whole name is the prefix. "OneDrive-Personal" gives
    // "OneDrive"; a prefix missing from the table is returned unchanged, so a new provider still
    // gets a group.
    const std::string_view prefix = name.substr(0, name.find('-'));
    for (const auto& [key, spelled] : kProviders)
        if (key == prefix) return std::string(spelled);
    return std::string(prefix);
}

std::vector<Finding> scan(const std::string& home, SizeIndex& index, std::optional<bool> optimised) {
    std::vector<Finding> out;
    const std::string mobile = home + "/Library/Mobile Documents";
    const std::string drive = mobile + "/" + kICloudDrive;
    const std::string storage = home + "/Library/CloudStorage";

    if (index.mounts().exists(mobile)) {
        // Trimming removes the space left after the first sentence when there is no note on the
        // setting.
        out.emplace_back("cloud:icloud-total", Section::cloud, kICloudGroup, "iCloud Drive: kept on this Mac",
                         Text::trim("What iCloud Drive and the applications that store in iCloud have "
                                    "downloaded here. " +
                                    optimiseNote(optimised)),
                         std::vector<std::string>{mobile}, index.size(mobile), Safety::info,
                         CleanAction::none);
        for (const std::string& name : names(index, drive)) {
            const std::string path = drive + "/" + name;
            const std::int64_t bytes = index.size(path);
            if (bytes >= kItemMinimum) out.push_back(item(path, kICloudGroup, name, "iCloud", bytes));
        }
        for (const std::string& name : names(index, mobile)) {
            // The drive's own folder was covered entry by entry just above; listing it here too
            // would offer the same bytes twice.
            if (name == kICloudDrive) continue;
            const std::string path = mobile + "/" + name;
            const std::int64_t bytes = index.size(path);
            if (bytes >= kItemMinimum)
                out.push_back(item(path, kAppsGroup, appFolderTitle(name), "iCloud", bytes));
        }
    }

    for (const std::string& name : names(index, storage)) {
        const std::string folder = storage + "/" + name;
        const std::string provider = providerName(name);
        const std::int64_t total = index.size(folder);
        // A small provider folder is skipped whole, before its entries are listed or measured.
        if (total < kItemMinimum) continue;
        out.emplace_back("cloud:total:" + folder, Section::cloud, provider, provider + ": kept on this Mac",
                         "What " + provider +
                             " has downloaded here. Its own setting for files on demand decides what stays.",
                         std::vector<std::string>{folder}, total, Safety::info, CleanAction::none);
        // Only the first level is reported. A large folder becomes one finding, and the files in
        // it are reached when evictTree walks that path.
        for (const std::string& entry : names(index, folder)) {
            const std::string path = folder + "/" + entry;
            const std::int64_t bytes = index.size(path);
            if (bytes >= kItemMinimum) out.push_back(item(path, provider, entry, provider, bytes));
        }
    }
    return out;
}

}  // namespace brimvale::Cloud
