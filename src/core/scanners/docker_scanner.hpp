#pragma once

// Docker: what images, containers, local volumes and the build cache take, as Docker itself
// reports it, with Docker's prune commands and one finding per image, container and volume.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"

namespace brimvale::DockerScanner {

inline constexpr double kSummaryTimeout = 8;
inline constexpr double kDetailTimeout = 20;

inline constexpr const char* kNotRunningNote =
    "Docker is installed but not running: start it and scan again to measure images, containers, volumes "
    "and the build cache.";

struct Result {
    std::vector<Finding> findings;
    std::optional<std::string> note;  // for the scan result's notes
};

Result scan();

// The findings of the verbose listing: images, then containers, then volumes.
std::vector<Finding> detail();

// Bytes of a Docker size text ("1.5GB", "512kB", "1.2GB (26%)"); 0 when it has none of Docker's
// forms or does not fit a signed 64-bit count.
std::int64_t parse(std::string_view text);

}  // namespace brimvale::DockerScanner
