#pragma once

// A home folder, the system Library, Applications and the users folder in a temporary tree, with
// the tool search path starting at a folder of fake tools, and a fake pkexec that records its
// arguments and runs the administrator script against these folders, or answers as a dialog
// that was dismissed, denied, or never answered.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/system_locations.hpp"
#include "support/fake_tools.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// Whether anything, even a dangling link, is at the path.
inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

enum class Dialog { approved, dismissed, denied, unanswered };

class CleanFixture {
  public:
    CleanFixture() {
        home = tree.dir("home");
        library = tree.dir("Library");
        applications = tree.dir("Applications");
        users = tree.dir("Users");
        tree.dir("bin");
        homeVariable_.emplace("HOME", home.c_str());
        SystemLocations places;
        places.library = library;
        places.applications = applications;
        places.users = users;
        places.searchPath = {tree.path("bin"), "/usr/bin", "/bin"};
        places_.emplace(places);
    }

    TempTree tree;
    std::string home, library, applications, users;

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
};

}  // namespace brimvale::test
