#include "support/dead_fuse.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/loop_mount.hpp"

namespace brimvale::test::DeadFuse {

std::optional<std::string> unavailable() {
    if (::geteuid() != 0) return "mounting needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    if (::access(BRIMVALE_DEAD_FUSE, X_OK) != 0) return "the helper " BRIMVALE_DEAD_FUSE " is missing";
    return std::nullopt;
}

Shell::Output runInside(const std::vector<Mount>& mounts, const std::string& test,
                        const Shell::Environment& environment, double limit) {
    const std::optional<std::string> self = LoopMount::testProgram();
    if (!self) return Shell::Output{LoopMount::kRefused, "", "no self", false};
    std::vector<std::string> command{BRIMVALE_DEAD_FUSE, "--limit", std::to_string(limit)};
    for (const Mount& m : mounts) {
        command.insert(command.end(), {"--mount", m.type, m.source, m.target, "--answers", m.answers});
        if (!m.serves.empty())
            command.insert(command.end(),
                           {"--serves", m.serves, "--delay", std::to_string(m.delayMs), "--bytes-per-second",
                            std::to_string(m.bytesPerSecond), "--wake-after", std::to_string(m.wakeAfterMs),
                            "--stops-after", std::to_string(m.stopsAfter)});
        if (!m.countFile.empty()) command.insert(command.end(), {"--count", m.countFile});
    }
    command.insert(command.end(), {"--", *self, "--gtest_filter=" + test});
    // A leak check at the end stops every thread first, and one waiting on a dead mount never
    // stops: the run would hang at its exit under the address sanitizer.
    Shell::Environment inside = environment;
    const char* asan = std::getenv("ASAN_OPTIONS");
    inside.emplace_back("ASAN_OPTIONS",
                        std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
    // The helper ends the run itself at the limit; this is only a backstop.
    return Shell::run(command, limit + 30, std::nullopt, inside);
}

std::map<std::string, std::uint64_t> requestCounts(const std::string& countFile) {
    std::map<std::string, std::uint64_t> counts;
    std::ifstream in(countFile);
    std::string kind;
    std::uint64_t n = 0;
    while (in >> kind >> n) counts[kind] += n;
    return counts;
}

bool refused(const Shell::Output& out) {
    return out.status == LoopMount::kRefused;
}

}  // namespace brimvale::test::DeadFuse
