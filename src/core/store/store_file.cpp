#include "store/store_file.hpp"

#include <algorithm>
#include <filesystem>

#include "util/files.hpp"
#include "util/paths.hpp"

namespace fs = std::filesystem;

namespace brimvale::StoreFile {

Json::Document read(const std::string& path) {
    auto text = Files::read(path);
    if (!text) return {};
    return Json::parse(*text);
}

bool writeText(const std::string& path, std::string_view text) {
    const std::string folder(Paths::parent(path));
    if (!folder.empty()) Files::makeFolders(folder);
    return Files::writeAtomically(path, text);
}

std::vector<std::string> jsonNames(const std::string& folder) {
    std::vector<std::string> names;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.ends_with(".json")) names.push_back(std::move(name));
        }
    } catch (const std::exception&) {
        names.clear();
    }
    std::sort(names.begin(), names.end());
    return names;
}

void removeFolder(const std::string& folder) {
    // A store's folder is never the root or the working folder; refuse rather than wipe either.
    if (folder.empty() || Paths::standardize(folder) == "/") return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace brimvale::StoreFile
