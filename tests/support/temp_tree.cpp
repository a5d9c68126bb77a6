/*
 * Gives a test a folder of its own to fill, and puts environment variables back after a scope. The
 * constructor settles the root, path() joins names to it as plain text without touching the disk,
 * and the helpers that create or date entries start from path(), with filled() and script() going
 * through file().
 */
#include "support/temp_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace brimvale::test {

TempTree::TempTree() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/brimvale-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Resolves links in the temporary folder's own path, so that paths built here match those a
    // program reports after resolving them.
    root_ = fs::canonical(pattern).string();
}

TempTree::~TempTree() {
    std::error_code ec;
    // Make everything writable again so removal cannot fail on a test's locked folder.
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so links are skipped lest a target outside the tree change. A
        // locked folder is opened up here before the increment steps into it.
        if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(root_, ec);
}

std::string TempTree::path(std::string_view relative) const {
    if (relative.empty()) return root_;
    return root_ + "/" + std::string(relative);
}

std::string TempTree::dir(std::string_view relative) const {
    std::string p = path(relative);
    fs::create_directories(p);
    return p;
}

std::string TempTree::file(std::string_view relative, std::string_view contents) const {
    std::string p = path(relative);
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
}

std::string TempTree::filled(std::string_view relative, long long size, char fill) const {
    return file(relative, std::string(static_cast<size_t>(size), fill));
}

// The target is stored as given: it may be missing, and a relative one counts from the link's
// folder, not from the root.
std::string TempTree::symlink(std::string_view relative, std::string_view target) const {
    std::string p = path(relative);
    fs::create_directories(fs::path(p).parent_path());
    fs::create_symlink(std::string(target), p);
    return p;
}

std::string TempTree::hardlink(std::string_view relative, std::string_view existingRelative) const {
    std::string p = path(relative);
    fs::create_directories(fs::path(p).parent_path());
    fs::create_hard_link(path(existingRelative), p);
    return p;
}

std::string TempTree::script(std::string_view relative, std::string_view body) const {
    std::string p = file(relative, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

// Works in whole seconds: at 1000.7 with 60 asked, the time becomes 940.0. A link is dated itself,
// not its target.
void TempTree::age(std::string_view relative, long long secondsAgo) const {
    std::string p = path(relative);
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = now.tv_sec - secondsAgo;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        // Copied before the change below, which may invalidate the pointer from getenv.
        saved_ = old;
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    // had_ tells a variable that was unset from one that was set but empty, which is put back as
    // empty.
    if (had_)
        ::setenv(name_.c_str(), saved_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace brimvale::test
