#include "cli/cli.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "driver/scanner.hpp"
#include "model/codec.hpp"
#include "report/report.hpp"
#include "report/summary.hpp"
#include "scan/progress.hpp"

namespace brimvale::Cli {

namespace {

// Writes the whole text; 0 when done, else the error that stopped it.
int writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output left non-blocking by whoever shares it: wait until it takes more.
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, -1);
        } else {
            return n < 0 ? errno : EIO;
        }
    }
    return 0;
}

std::string report(const std::vector<std::string_view>& args) {
    auto has = [&](std::string_view option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    ScanProgress progress;
    const ScanResult result = Scanner(progress).scan();
    if (has("--markdown")) return Report::markdown(result, std::nullopt, std::nullopt, Date::now()) + "\n";
    if (has("--csv")) return Report::csv(result.findings, {});
    if (has("--json")) return ScanResults::toJsonText(result);
    return Summary::text(result, has("--all"));
}

}  // namespace

int run(const std::vector<std::string_view>& args, int fd) {
    std::string text;
    try {
        text = report(args);
    } catch (...) {
        // The scan and the reports are built not to throw; should anything still do so (memory),
        // the tool ends as it always does.
        return 0;
    }
    const int error = writeAll(fd, text);
    // A reader that has gone (`brimvale-cli | head`) has what it wanted.
    if (error == 0 || error == EPIPE) return 0;
    writeAll(STDERR_FILENO,
             std::string("brimvale-cli: cannot write the report: ") + std::strerror(error) + "\n");
    return 1;
}

}  // namespace brimvale::Cli
