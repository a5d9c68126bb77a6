#pragma once

#include <string_view>
#include <vector>

namespace brimvale::Cli {

// One scan written to `fd` as the plain summary ("--all": every planned finding), the Markdown
// report ("--markdown"), the CSV export ("--csv") or the scan-result document ("--json"); other
// arguments are ignored. Returns the exit status: 0 once the report is written, or when the reader
// has gone before the end (a closed pipe); 1 when there is none to write, which is then said on
// standard error: "brimvale-cli: cannot scan: out of memory", "brimvale-cli: cannot build the
// report: out of memory" or "brimvale-cli: cannot write the report: <the system's reason>".
int run(const std::vector<std::string_view>& arguments, int fd);

}  // namespace brimvale::Cli
