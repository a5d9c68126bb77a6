// brimvale-cli: one scan of the current user's Mac, written to standard output as a plain summary,
// the Markdown report, the CSV export or the scan-result JSON document. Exits with 0, or with 1
// when no report can be written (memory ran out, the disk is full; a closed pipe is a quiet end),
// saying why on standard error.

#include <unistd.h>

#include <csignal>
#include <new>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "platform/first_question.hpp"

int main(int argc, char** argv) {
    // A reader that goes away early (`brimvale-cli | head`) ends the output, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    // A kill, an interrupt or a hangup ends the program as ever, and the children it left waiting on
    // a disk that does not answer with it.
    brimvale::platform::FirstQuestion::endChildrenOnSignals();
    // Every element counts as an option when it matches, the program's own name included.
    std::vector<std::string_view> arguments;
    try {
        arguments.assign(argv, argv + argc);
    } catch (const std::bad_alloc&) {
        static constexpr char kMessage[] = "brimvale-cli: cannot start: out of memory\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
        return 1;
    }
    const int status = brimvale::Cli::run(arguments, STDOUT_FILENO);
    // A read left waiting on a disk that never answers can keep the process from ending: whoever
    // reads the report sees its end now, not when the process goes.
    ::close(STDOUT_FILENO);
    return status;
}
