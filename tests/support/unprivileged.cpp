/*
 * Runs work as an unprivileged user, in a child only when this process is root; the yes-or-no form
 * travels as text, empty for yes.
 */
#include "support/unprivileged.hpp"

#include <unistd.h>

#include "support/child_process.hpp"

namespace brimvale::test {

std::optional<std::string> asNobody(const std::function<std::string()>& work) {
    if (::geteuid() != 0) return work();
    return inChild(work, {.user = kNobody});
}

std::optional<bool> asUnprivileged(const std::function<bool()>& check) {
    const std::optional<std::string> report = asNobody([&] { return std::string(check() ? "" : "failed"); });
    if (!report) return std::nullopt;
    return report->empty();
}

}  // namespace brimvale::test
