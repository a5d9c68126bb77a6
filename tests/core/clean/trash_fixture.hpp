#pragma once

// A fixture home and volumes folder for moving items to the Trash and back, and a small disk of
// its own where the system lets a test mount one.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "clean/trash.hpp"
#include "platform/system_locations.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

namespace brimvale::test {

class TrashFixture : public ::testing::Test {
  protected:
    TempTree tree;
    std::string home = tree.dir("home");
    std::string volumes = tree.dir("Volumes");
    std::string uid = std::to_string(::getuid());
    ScopedSystemLocations scope{[this] {
        SystemLocations places;
        places.volumes = volumes;
        return places;
    }()};
    std::vector<MountedVolume> disks;  // what the fixture reports as mounted

    Trash::Places places() const {
        Trash::Places p;
        p.home = home;
        p.volumes = [disks = disks] { return disks; };
        p.now = Date{1'700'000'000};
        return p;
    }
    std::string time() const { return Dates::local(Date{1'700'000'000}, "%H.%M.%S"); }

    // A disk of the volumes folder; a folder of the fixture unless mounted over.
    std::string disk(const std::string& name, VolumeKind kind = VolumeKind::external) {
        const std::string path = tree.dir("Volumes/" + name);
        disks.push_back(MountedVolume{path, name, 0, 0, kind, "", true, false, std::nullopt});
        return path;
    }

    static std::optional<std::string> contents(const std::string& path) { return Files::read(path); }
    static bool exists(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    }
    static mode_t mode(const std::string& path) {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode;
    }
};

// Mounts a small memory file system at each path, in a mount namespace of this thread only, and
// takes them down again. `ok` is false where the system refuses (no privilege, no namespaces).
class PrivateMounts {
  public:
    explicit PrivateMounts(const std::vector<std::string>& paths) {
        if (::unshare(CLONE_NEWNS) != 0) return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        for (const std::string& path : paths) {
            if (::mount("brimvale-test", path.c_str(), "tmpfs", 0, "size=4m") != 0) return;
            mounted_.push_back(path);
        }
        ok = true;
    }
    // And an overlay at `at` of the folder `lower`, written to `upper` (with `work`, an empty folder of
    // its disk): renamed folders are copied up too. The system's reason when it refuses.
    std::optional<std::string> overlay(const std::string& lower, const std::string& upper,
                                       const std::string& work, const std::string& at) {
        if (!ok) return "mounting is refused here";
        const std::string options =
            "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work + ",redirect_dir=on";
        if (::mount("brimvale-test", at.c_str(), "overlay", 0, options.c_str()) != 0)
            return std::string("overlayfs is refused here: ") + std::strerror(errno);
        mounted_.push_back(at);
        return std::nullopt;
    }
    ~PrivateMounts() {
        for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    bool ok = false;

  private:
    std::vector<std::string> mounted_;
};

}  // namespace brimvale::test
