#include "cli/cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "model/codec.hpp"
#include "report/report.hpp"
#include "report/summary.hpp"
#include "scan/progress.hpp"
#include "scan/scanner.hpp"

namespace brimvale::Cli {

namespace {

// Writes the whole text; stops quietly once the reader has gone (a closed pipe) or on any error.
void writeOut(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(std::size_t(n));
    }
}

}  // namespace

int run(const std::vector<std::string_view>& args, int fd) {
    auto has = [&](std::string_view option) { return std::find(args.begin(), args.end(), option) != args.end(); };
    try {
        ScanProgress progress;
        const ScanResult result = Scanner(progress).scan();
        if (has("--markdown"))
            writeOut(fd, Report::markdown(result, std::nullopt, std::nullopt, Date::now()) + "\n");
        else if (has("--csv"))
            writeOut(fd, Report::csv(result.findings, {}));
        else if (has("--json"))
            writeOut(fd, ScanResults::toJsonText(result));
        else
            writeOut(fd, Summary::text(result, has("--all")));
    } catch (...) {
        // The scan and the reports are built not to throw; should anything still do so (memory),
        // the tool ends as it always does.
    }
    return 0;
}

}  // namespace brimvale::Cli
