#pragma once

// What the system's own tools and calls say about a fixture tree, to hold the walks against.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace brimvale::test {

// `du -sB1 -x` of the paths together (hard links once across all of them); -1 when du fails.
inline std::int64_t duBytes(const std::vector<std::string>& paths) {
    std::vector<std::string> args = {"/usr/bin/du", "-sB1", "-x", "-c"};
    args.insert(args.end(), paths.begin(), paths.end());
    const Shell::Output out = Shell::run(args, 60);
    if (!out.ok()) return -1;
    // The last line is the total: "<bytes>\ttotal".
    const auto end = out.stdout.find_last_of('\n', out.stdout.size() - 2);
    return std::strtoll(out.stdout.c_str() + (end == std::string::npos ? 0 : end + 1), nullptr, 10);
}
inline std::int64_t duBytes(const std::string& path) {
    return duBytes(std::vector<std::string>{path});
}

// Entries below `root` that are not folders (links and every name of a hard-linked file count).
inline std::int64_t nonFolderEntries(const std::string& root) {
    namespace fs = std::filesystem;
    std::int64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory() || e.is_symlink()) ++n;
    return n;
}

// st_blocks × 512 of the entry itself.
inline std::int64_t allocatedBytes(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : -1;
}

// The names of a folder in the order the directory gives them.
inline std::vector<std::string> listingOrder(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    return names;
}

}  // namespace brimvale::test
