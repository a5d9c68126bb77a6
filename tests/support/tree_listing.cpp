/*
 * Walks a tree and describes each entry in one text, so that two listings can be compared as maps.
 * Times are not part of it, so a changed date alone does not show. The hash is only sure to repeat
 * within one run of the program, so both listings must come from the same run.
 */
#include "support/tree_listing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <fmt/format.h>

namespace brimvale::test {

namespace {

std::string contents(const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        std::error_code error;
        return "-> " + std::filesystem::read_symlink(path, error).string();
    }
    // Other kinds are not opened: a fifo without a writer would block here.
    if (!S_ISREG(st.st_mode)) return "";
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return fmt::format("{} bytes, hash {:016x}", bytes.size(), std::hash<std::string>{}(bytes));
}

}  // namespace

Listing listing(const std::string& root, const std::vector<std::string>& leaveOut) {
    Listing out;
    std::error_code error;
    auto it = std::filesystem::recursive_directory_iterator(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        if (std::any_of(leaveOut.begin(), leaveOut.end(), [&](const std::string& left) {
                // The added slash keeps /t/ab in the listing when /t/a is left out.
                return path == left || path.starts_with(left + "/");
            })) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        // With root /t, the entry /t/a/b gets the key /a/b; a regular file of mode 0644 starts
        // with 100644.
        out[path.substr(root.size())] =
            fmt::format("{:o} {}:{} {}", st.st_mode, st.st_uid, st.st_gid, contents(path, st));
    }
    return out;
}

}  // namespace brimvale::test
