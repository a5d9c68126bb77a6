#pragma once

#include <string>
#include <string_view>

namespace brimvale::test {

// A temporary folder removed with everything in it when the object goes. Paths handed to its
// helpers are relative to it; folders on the way are created.
class TempTree {
  public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(std::string_view relative) const;

    std::string dir(std::string_view relative) const;
    std::string file(std::string_view relative, std::string_view contents = {}) const;
    // A file of `size` bytes whose blocks are really allocated (not sparse).
    std::string filled(std::string_view relative, long long size, char fill = 'x') const;
    std::string symlink(std::string_view relative, std::string_view target) const;
    std::string hardlink(std::string_view relative, std::string_view existingRelative) const;
    // An executable script (a fake tool), "#!/bin/sh" prepended.
    std::string script(std::string_view relative, std::string_view body) const;
    // Sets the modification (and access) time to `secondsAgo` before now.
    void age(std::string_view relative, long long secondsAgo) const;

  private:
    std::string root_;
};

// Sets an environment variable for a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

  private:
    std::string name_;
    std::string saved_;
    bool had_ = false;
};

}  // namespace brimvale::test
