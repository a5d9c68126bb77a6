#pragma once

#include <string>
#include <vector>

namespace brimvale {

// The system folders the engine looks at, and the search path its tools run with. The defaults
// are the real locations; tests point them at fixture trees.
struct SystemLocations {
    std::string applications = "/Applications";
    std::string library = "/Library";
    std::string users = "/Users";
    // Where Linux keeps the accounts' home folders: the stand-in of the users folder, looked at
    // beside it.
    std::string homes = "/home";
    std::string volumes = "/Volumes";
    std::string system = "/System";
    std::string homebrew = "/opt/homebrew";
    std::string usrLocal = "/usr/local";
    // Homebrew's prefix on Linux, looked at after the two of the Mac.
    std::string linuxbrew = "/home/linuxbrew/.linuxbrew";
    std::string privateVar = "/private/var";
    // Where tools are looked for, in order; also the PATH every tool runs with. Homebrew's Linux
    // folder comes last, so that its tools never stand in for the system's own.
    std::vector<std::string> searchPath = {"/opt/homebrew/bin",
                                           "/usr/local/bin",
                                           "/usr/bin",
                                           "/bin",
                                           "/usr/sbin",
                                           "/sbin",
                                           "/Applications/Docker.app/Contents/Resources/bin",
                                           "/home/linuxbrew/.linuxbrew/bin"};

    std::string searchPathText() const;  // joined with ":"

    // The record in force for this process (a copy, safe to read from any thread).
    static SystemLocations current();
    static void set(SystemLocations locations);
};

// Points the process at other locations for a scope and restores the previous ones after.
class ScopedSystemLocations {
  public:
    explicit ScopedSystemLocations(SystemLocations locations) : saved_(SystemLocations::current()) {
        SystemLocations::set(std::move(locations));
    }
    ~ScopedSystemLocations() { SystemLocations::set(std::move(saved_)); }
    ScopedSystemLocations(const ScopedSystemLocations&) = delete;
    ScopedSystemLocations& operator=(const ScopedSystemLocations&) = delete;

  private:
    SystemLocations saved_;
};

}  // namespace brimvale
