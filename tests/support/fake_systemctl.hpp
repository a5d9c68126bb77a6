#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system_locations.hpp"
#include "support/lines.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

namespace brimvale::test {

// A fake systemctl, alone on the tool search path for as long as it lives: it records each call
// as one line and fails a subcommand ("enable", say) while `fail` holds for it.
class FakeSystemctl {
  public:
    explicit FakeSystemctl(const TempTree& tree)
        : tree_(tree), scope_([&] {
              SystemLocations places;
              places.searchPath = {tree.dir("bin")};
              return places;
          }()) {
        tree.script("bin/systemctl", "echo \"$*\" >> '" + tree.path("calls") + "'\n[ -e '" +
                                         tree.path("fail-") + "'\"$2\" ] && exit 1\nexit 0");
    }

    // The calls since the last look, one line each ("--user daemon-reload").
    std::vector<std::string> calls() {
        std::vector<std::string> out = lines(Files::read(tree_.path("calls")).value_or(""));
        std::filesystem::remove(tree_.path("calls"));
        return out;
    }
    void fail(const std::string& subcommand, bool on = true) {
        if (on)
            tree_.file("fail-" + subcommand);
        else
            std::filesystem::remove(tree_.path("fail-" + subcommand));
    }

  private:
    const TempTree& tree_;
    ScopedSystemLocations scope_;
};

}  // namespace brimvale::test
