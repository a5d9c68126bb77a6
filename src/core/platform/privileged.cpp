#include "platform/privileged.hpp"

#include "scanners/tool_support.hpp"
#include "util/text.hpp"

namespace brimvale::platform {

Shell::Output runAsAdministrator(const std::string& script, const std::string& /*prompt*/, double timeout) {
    return ToolSupport::run({"pkexec", "/bin/sh", "-c", script}, timeout);
}

bool dismissed(const Shell::Output& output) {
    return output.status == 126 && !output.timedOut &&
           Text::lowercased(output.stderr).find("dismissed") != std::string::npos;
}

}  // namespace brimvale::platform
