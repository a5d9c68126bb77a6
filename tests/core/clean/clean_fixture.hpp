#pragma once

// A home folder, the system Library, Applications, the users and the volumes folders in a temporary tree,
// with the tool search path starting at a folder of fake tools, and a fake pkexec that records its arguments
// and runs the administrator script against these folders, or answers as a dialog that was dismissed, denied,
// or never answered.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/privileged.hpp"
#include "platform/shell.hpp"
#include "platform/system_locations.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// Whether anything, even a dangling link, is at the path.
inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The names inside a zip, from `unzip -Z1`, sorted.
inline std::vector<std::string> zipEntries(const std::string& zip) {
    std::vector<std::string> names;
    const Shell::Output out = Shell::run({"unzip", "-Z1", zip}, 30);
    for (std::size_t start = 0, end; (end = out.stdout.find('\n', start)) != std::string::npos;
         start = end + 1)
        names.push_back(out.stdout.substr(start, end - start));
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or clears the immutable attribute; false where the file system or the rights do not allow it.
inline bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// Clears the flags it set before the tree is removed.
struct ImmutableGuard {
    std::vector<std::string> paths;
    ~ImmutableGuard() {
        for (const auto& p : paths) setImmutable(p, false);
    }
    bool set(const std::string& path) {
        if (!setImmutable(path, true)) return false;
        paths.push_back(path);
        return true;
    }
};

// The administrator's helper of this build: in the build folder, which ctest names, else two folders
// above this suite's program (build/tests/test_clean).
inline std::string builtHelper() {
    if (const char* dir = std::getenv("BRIMVALE_TEST_BINARY_DIR"); dir && *dir)
        return std::string(dir) + "/" + platform::kHelperName;
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "";
    std::string folder = self;
    for (int up = 0; up < 2; ++up) folder = folder.substr(0, folder.rfind('/'));
    return folder + "/" + platform::kHelperName;
}

enum class Dialog { approved, dismissed, denied, unanswered };

class CleanFixture {
  public:
    CleanFixture() {
        home = tree.dir("home");
        library = tree.dir("Library");
        applications = tree.dir("Applications");
        users = tree.dir("Users");
        volumes = tree.dir("Volumes");
        tree.dir("bin");
        homeVariable_.emplace("HOME", home.c_str());
        SystemLocations places;
        places.library = library;
        places.applications = applications;
        places.users = users;
        places.homes = tree.path("homes");
        places.volumes = volumes;
        places.searchPath = {tree.path("bin"), "/usr/bin", "/bin"};
        places_.emplace(places);
    }

    TempTree tree;
    std::string home, library, applications, users, volumes;

    // `before` runs in the fake before it answers (with the script's environment).
    void pkexec(Dialog dialog, const std::string& before = "") {
        std::string body = before + "\n";
        switch (dialog) {
            case Dialog::approved:
                body += "exec \"$@\"";
                break;
            case Dialog::dismissed:
                body += "echo 'Error executing command as another user: Request dismissed' >&2\nexit 126";
                break;
            case Dialog::denied:
                body +=
                    "printf 'Error executing command as another user: Not authorized\\n\\n"
                    "This incident has been reported.\\n' >&2\nexit 127";
                break;
            case Dialog::unanswered:
                body += "trap 'kill $! 2>/dev/null; exit 0' TERM\n/bin/sleep 60 >/dev/null 2>&1 &\nwait";
                break;
        }
        recordingTool(tree, "bin/pkexec", body);
    }
    std::vector<std::vector<std::string>> pkexecCalls() const { return recordedCalls(tree, "bin/pkexec"); }

  private:
    std::optional<ScopedEnv> homeVariable_;
    std::optional<ScopedSystemLocations> places_;
    // The helper runs as the test's own user, through the fake pkexec.
    platform::ScopedAdminHelper helper_{builtHelper()};
};

}  // namespace brimvale::test
