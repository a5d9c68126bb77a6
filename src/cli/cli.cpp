#include "cli/cli.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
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

// Says on standard error why no report was written. Nothing here allocates: memory may be what
// ran out.
void complain(const char* what, const char* reason) {
    char line[512];
    const int n = std::snprintf(line, sizeof line, "brimvale-cli: %s: %s\n", what, reason);
    if (n > 0) writeAll(STDERR_FILENO, std::string_view(line, std::min(std::size_t(n), sizeof line - 1)));
}

// Runs one step of the tool; when it throws, says `what` could not be done and why.
template <typename Step>
bool attempt(const char* what, Step step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        complain(what, "out of memory");
    } catch (const std::exception& e) {
        complain(what, e.what());
    } catch (...) {
        complain(what, "an unknown failure");
    }
    return false;
}

std::string report(const ScanResult& result, const std::vector<std::string_view>& args) {
    auto has = [&](std::string_view option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    if (has("--markdown")) return Report::markdown(result, std::nullopt, std::nullopt, Date::now()) + "\n";
    if (has("--csv")) return Report::csv(result.findings, {});
    if (has("--json")) return ScanResults::toJsonText(result);
    return Summary::text(result, has("--all"));
}

}  // namespace

int run(const std::vector<std::string_view>& args, int fd) {
    // The scan and the reports are built not to throw; what still does (memory running out where
    // no scanner can do without it) leaves no report to write.
    ScanResult result;
    if (!attempt("cannot scan", [&] {
            ScanProgress progress;
            result = Scanner(progress).scan();
        }))
        return 1;
    std::string text;
    if (!attempt("cannot build the report", [&] { text = report(result, args); })) return 1;
    const int error = writeAll(fd, text);
    // A table of findings has no place for the notes, which say what the scan could not read: they
    // go to standard error.
    const auto has = [&](std::string_view option) {
        return std::find(args.begin(), args.end(), option) != args.end();
    };
    if (has("--csv") && !has("--markdown"))
        for (const std::string& note : result.notes) writeAll(STDERR_FILENO, "brimvale-cli: " + note + "\n");
    // A reader that has gone (`brimvale-cli | head`) has what it wanted.
    if (error == 0 || error == EPIPE) return 0;
    complain("cannot write the report", std::strerror(error));
    return 1;
}

}  // namespace brimvale::Cli
