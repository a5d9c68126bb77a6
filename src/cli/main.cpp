// brimvale-cli: one scan of the current user's Mac, written to standard output as a plain summary,
// the Markdown report, the CSV export or the scan-result JSON document. Always exits with 0.

#include <unistd.h>

#include <csignal>

#include "cli/cli.hpp"

int main(int argc, char** argv) {
    // A reader that goes away early (`brimvale-cli | head`) ends the output, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    return brimvale::Cli::run(std::vector<std::string_view>(argv + 1, argv + argc), STDOUT_FILENO);
}
