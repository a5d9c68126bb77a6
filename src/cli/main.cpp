// brimvale-cli: one scan of the current user's Mac, written to standard output as a plain summary,
// the Markdown report, the CSV export or the scan-result JSON document. Always exits with 0.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "model/codec.hpp"
#include "report/report.hpp"
#include "report/summary.hpp"
#include "scan/progress.hpp"
#include "scan/scanner.hpp"

namespace {

using namespace brimvale;

// Writes the whole text; stops quietly once the reader has gone (a closed pipe) or on any error.
void writeOut(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(std::size_t(n));
    }
}

bool has(const std::vector<std::string_view>& args, std::string_view option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away early (`brimvale-cli | head`) ends the output, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> args(argv, argv + argc);
    const bool json = has(args, "--json");

    try {
        ScanProgress progress;
        const ScanResult result = Scanner(progress).scan();

        if (has(args, "--markdown"))
            writeOut(Report::markdown(result, std::nullopt, std::nullopt, Date::now()) + "\n");
        else if (has(args, "--csv"))
            writeOut(Report::csv(result.findings, {}));
        else if (json)
            writeOut(ScanResults::toJsonText(result));
        else
            writeOut(Summary::text(result, has(args, "--all")));
    } catch (...) {
        // The scan and the reports are built not to throw; should anything still do so (memory),
        // the tool ends as it always does.
    }
    return 0;
}
