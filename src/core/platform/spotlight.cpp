/*
 * Runs mdfind through Shell::run and gives its output lines as paths, or an empty list on a
 * non-zero status or a time-out.
 */
#include "platform/spotlight.hpp"

#include "platform/shell.hpp"
#include "platform/tool_support.hpp"

namespace brimvale::platform {

std::optional<Date> lastUsedDate(const std::string&) {
    return std::nullopt;
}

std::vector<std::string> search(const std::string& query, double timeout) {
    const Shell::Output out = Shell::run({"mdfind", query}, timeout);
    std::vector<std::string> paths;
    if (!out.ok()) return paths;
    // Copied into strings because the views point into `out`, which ends here.
    for (std::string_view line : ToolSupport::lines(out.stdout)) paths.emplace_back(line);
    return paths;
}

}  // namespace brimvale::platform
