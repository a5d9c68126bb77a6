#pragma once

#include <string_view>
#include <vector>

namespace brimvale::Cli {

// One scan written to `fd` as the plain summary ("--all": every planned finding), the Markdown
// report ("--markdown"), the CSV export ("--csv") or the scan-result document ("--json"); other
// arguments are ignored. Stops writing quietly when the reader has gone. Always returns 0.
int run(const std::vector<std::string_view>& arguments, int fd);

}  // namespace brimvale::Cli
