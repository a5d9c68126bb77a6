/*
 * Keeps one process-wide record behind one mutex; current() copies it out, so a later set() leaves
 * a caller's copy unchanged.
 */
#include "platform/system_locations.hpp"

#include <mutex>

namespace brimvale {

namespace {
// Built on first use, so callers running during static initialisation find it ready.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
SystemLocations& stored() {
    static SystemLocations locations;
    return locations;
}
}  // namespace

std::string SystemLocations::searchPathText() const {
    std::string out;
    for (const auto& dir : searchPath) {
        if (!out.empty()) out += ':';
        out += dir;
    }
    return out;
}

SystemLocations SystemLocations::current() {
    std::lock_guard guard(lock());
    return stored();
}

void SystemLocations::set(SystemLocations locations) {
    std::lock_guard guard(lock());
    stored() = std::move(locations);
}

}  // namespace brimvale
