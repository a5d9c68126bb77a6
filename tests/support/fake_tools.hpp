#pragma once

// Fake external tools. A fixture for the tool scanners (system locations and the tool search path
// pointed into a temporary tree, fake tools that answer fixed argument lists with canned output),
// and fake tools that record every argument exactly, for checking argument boundaries.

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

struct Reply {
    std::string output;
    int status = 0;
    // Prints its output, then outlives the time limit and answers the termination request with
    // status 0: only the time-out tells this run from a good one.
    bool slow = false;
};

inline Reply ok(std::string output) {
    return Reply{std::move(output), 0, false};
}
inline Reply failing(std::string output, int status = 1) {
    return Reply{std::move(output), status, false};
}
inline Reply slow(std::string output) {
    return Reply{std::move(output), 0, true};
}

class ToolFixture {
  public:
    ToolFixture();

    TempTree tree;
    std::string home;
    std::string homebrew;      // stands in for /opt/homebrew
    std::string usrLocal;      // stands in for /usr/local
    std::string linuxbrew;     // stands in for /home/linuxbrew/.linuxbrew
    std::string applications;  // stands in for /Applications

    // A fake tool (run with the search path as its PATH, so it names other programs by full path)
    // that answers each listed argument line ("system df ...", joined with spaces)
    // with its reply; any other arguments exit 99. Every call is logged.
    void tool(const std::string& name, const std::map<std::string, Reply>& replies);
    // Shrinks every tool's time limit, for the fixture's lifetime, so that `limit` lasts `seconds`:
    // a slow reply then times out without the real limit being waited out.
    void shorten(double limit, double seconds = 1) { scale_.emplace(seconds / limit); }
    // The argument lines the tool was called with, in order.
    std::vector<std::string> calls(const std::string& name) const;

  private:
    int counter_ = 0;
    std::optional<ScopedSystemLocations> scope_;
    std::optional<ToolSupport::ScopedTimeScale> scale_;
};

// An executable script at `relative` in the tree that first appends its arguments to a log beside it
// (the count, then each argument, every field NUL-terminated, so that blanks, quotes and line feeds
// inside an argument keep its boundaries), then runs `body`.
std::string recordingTool(const TempTree& tree, std::string_view relative, std::string_view body);
// The argument lists that tool was called with, in order.
std::vector<std::vector<std::string>> recordedCalls(const TempTree& tree, std::string_view relative);

// A date `days` days before now, as ISO 8601 text.
std::string daysAgo(int days);

}  // namespace brimvale::test

namespace brimvale {
// Readable failures: gtest prints findings through this.
void PrintTo(const Finding& f, std::ostream* os);
}  // namespace brimvale
