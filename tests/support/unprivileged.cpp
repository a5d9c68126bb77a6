#include "support/unprivileged.hpp"

#include <unistd.h>

#include "support/child_process.hpp"

namespace brimvale::test {

std::optional<bool> asUnprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const std::optional<std::string> report =
        inChild([&] { return std::string(check() ? "" : "failed"); }, {.user = 65534});
    if (!report) return std::nullopt;
    return report->empty();
}

}  // namespace brimvale::test
