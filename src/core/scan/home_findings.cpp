/*
 * Turns what the home walk measured into findings. largeFiles() filters the files the walk
 * reported, while the two folder functions list names on disk and look their sizes up in the
 * index. They measure nothing themselves, so the index has to be filled first, as walkHome() does.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "scan/rule_support.hpp"
#include "scan/scan_rules.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace brimvale::ScanRules {

namespace {

// Inside an application bundle or a photo, iMovie or Final Cut Pro library: the file is part of a
// whole that its own application manages.
bool insidePackage(std::string_view path) {
    // The closing slash makes a pattern match a folder on the way and not the last name:
    // "/x/Foo.app/Contents/a" is inside a package, "/x/Foo.app" is not.
    static constexpr std::array<std::string_view, 7> kPackages = {
        ".app/",           ".photoslibrary/", ".migratedphotolibrary/", ".photolibrary/", ".aplibrary/",
        ".imovielibrary/", ".fcpbundle/"};
    return std::any_of(kPackages.begin(), kPackages.end(), [&](std::string_view package) {
        return path.find(package) != std::string_view::npos;
    });
}

// Expects a path below `home`, and `home` without a closing slash. With "/Users/me", 9 characters
// long, "/Users/me/Movies/a.mov" is cut at 10 and gives "Movies/a.mov"; the home folder itself
// gives an empty view.
std::string_view relativeToHome(std::string_view path, std::string_view home) {
    return path.size() > home.size() ? path.substr(home.size() + 1) : std::string_view{};
}

}  // namespace

LargeFiles largeFiles(const std::vector<FileHit>& large, const std::string& home,
                      const std::vector<std::string>& claimed, Date now) {
    const detail::ClaimedPaths claims(claimed);
    LargeFiles result;
    // Points into `large`, which stays unchanged here, so that sorting moves pointers and not
    // whole records.
    std::vector<const FileHit*> big;
    for (const FileHit& file : large) {
        const std::string_view rel = relativeToHome(file.path, home);
        // The dot test sees just the first name below home; a hidden folder deeper down passes it,
        // which is why "/.git/" has its own test below.
        if (rel.starts_with(".") || rel.starts_with("Library/") || insidePackage(file.path) ||
            claims.covers(file.path)) {
            continue;
        }
        if (file.path.find("/.git/") != std::string::npos) continue;
        // Candidates keep each file that passed the filters, whatever its size; the 250 MB
        // threshold and the limit of 400 apply to the findings alone.
        result.candidates.push_back(file);
        if (file.bytes >= 250'000'000) big.push_back(&file);
    }
    // Stable, so files of equal size keep the walk's order. It has to run before the cut to 400,
    // which would otherwise drop files by position instead of the smallest.
    std::stable_sort(big.begin(), big.end(),
                     [](const FileHit* a, const FileHit* b) { return a->bytes > b->bytes; });
    if (big.size() > 400) big.resize(400);

    for (const FileHit* file : big) {
        const std::string_view rel = relativeToHome(file->path, home);
        // The third argument is the first folder below home: "Movies/2020/a.mov" gives "Movies".
        result.findings.emplace_back(
            "large:" + file->path, Section::largeFiles, std::string(rel.substr(0, rel.find('/'))),
            std::string(Paths::lastComponent(file->path)),
            "Changed " + Format::ago(file->modified, now) + ".", std::vector<std::string>{file->path},
            file->bytes, Safety::careful, CleanAction::trash, file->modified, false);
    }
    return result;
}

std::vector<Finding> hiddenFolders(const std::string& home, const SizeIndex& index) {
    std::vector<Finding> out;
    for (const std::string& name : platform::Door::listSorted(home)) {
        if (!name.starts_with(".") || name == ".Trash") continue;
        const std::string path = home + "/" + name;
        const auto stored = index.known(path);
        // A name the index does not know is passed over, not measured. Sizes are decimal, so
        // exactly 10,000,000 bytes is enough to be listed.
        if (!stored || stored->bytes < 10'000'000) continue;
        const auto& descriptions = Catalog::dotFolders();
        auto description = descriptions.find(name);
        // A folder without a catalogue entry is still listed, with an empty description.
        out.emplace_back("hidden:" + name, Section::system, "Hidden folders in your home folder", name,
                         description == descriptions.end() ? std::string() : description->second,
                         std::vector<std::string>{path}, stored->bytes, Safety::info, CleanAction::none);
    }
    detail::sortBySizeThenPath(out);
    return out;
}

std::vector<Finding> libraryFolders(const std::string& home, const SizeIndex& index) {
    const std::string library = home + "/Library";
    std::vector<Finding> out;
    for (const std::string& name : platform::Door::listSorted(library)) {
        const std::string path = library + "/" + name;
        const auto stored = index.known(path);
        // Only folders of 1 GB or more are shown, for information: the finding carries no clean
        // action, since other categories cover the parts.
        if (!stored || stored->bytes < 1'000'000'000) continue;
        out.emplace_back(
            "library:" + name, Section::system, "Heaviest Library folders", "Library/" + name,
            "The Library folder is hidden in Finder. Its parts are detailed in the other categories.",
            std::vector<std::string>{path}, stored->bytes, Safety::info, CleanAction::none);
    }
    detail::sortBySizeThenPath(out);
    return out;
}

}  // namespace brimvale::ScanRules
