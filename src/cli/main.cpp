// brimvale-cli: one scan of the current user's Mac, written to standard output as a plain summary,
// the Markdown report, the CSV export or the scan-result JSON document. Exits with 0, or with 1
// when the report cannot be written (a full disk, say; a closed pipe is a quiet end).

#include <unistd.h>

#include <csignal>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
    // A reader that goes away early (`brimvale-cli | head`) ends the output, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    // Every element counts as an option when it matches, the program's own name included.
    return brimvale::Cli::run(std::vector<std::string_view>(argv, argv + argc), STDOUT_FILENO);
}
