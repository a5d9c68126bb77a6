#pragma once

// A chain of folders whose paths grow far past PATH_MAX, built and cut up through descriptors
// (no path of it can be looked up whole).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace brimvale::test {

struct DeepChain {
    static constexpr int kLevels = 300;
    static constexpr const char* kName = "a-folder-of-a-deep-chain";  // 300 × 25 characters

    std::string top;   // the folder that holds the chain
    std::string root;  // its first folder
    std::int64_t files = 0;

    // Along the way, every 25 levels, a file and a side folder holding one; at the bottom, a
    // project with a node_modules, a Cargo build folder, a repository and a hard link to the file
    // of level 25.
    explicit DeepChain(std::string folder) : top(std::move(folder)), root(top + "/" + kName) {
        const int holder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int at = descend(holder, kName, true);
        ::close(holder);
        int linked = -1;
        for (int level = 0; level < kLevels; ++level) {
            if (level % 25 == 0) {
                put(at, "f", 100 + level);
                const int side = descend(at, "side", true);
                put(side, "s", 10);
                ::close(side);
                if (level == 25) linked = ::dup(at);
            }
            const int below = descend(at, kName, true);
            ::close(at);
            at = below;
        }
        put(at, "package.json", 2);
        put(at, "Cargo.toml", 9);
        put(at, ".git", "HEAD", 3);
        put(at, "node_modules", "index.js", 8000);
        put(at, "target", "app", 5000);
        ::linkat(linked, "f", at, "link", 0);
        files += 1;
        ::close(linked);
        ::close(at);
    }

    // Cut into pieces of 100 levels, moved beside the chain, which the temporary folder's own
    // removal can take by path.
    ~DeepChain() {
        const int holder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int at = descend(holder, kName, false);
        for (int level = 1; at >= 0 && level <= kLevels; ++level) {
            const int below = descend(at, kName, false);
            if (level % 100 == 0) ::renameat(at, kName, holder, ("cut-" + std::to_string(level)).c_str());
            ::close(at);
            at = below;
        }
        if (at >= 0) ::close(at);
        ::close(holder);
    }

    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

  private:
    static int descend(int at, const char* name, bool make) {
        if (make) ::mkdirat(at, name, 0755);
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

    void put(int at, const char* name, std::size_t bytes) {
        const int fd = ::openat(at, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string data(bytes, 'x');
        if (fd >= 0 && ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size())) ++files;
        if (fd >= 0) ::close(fd);
    }

    void put(int at, const char* folder, const char* name, std::size_t bytes) {
        const int inside = descend(at, folder, true);
        put(inside, name, bytes);
        ::close(inside);
    }
};

}  // namespace brimvale::test
