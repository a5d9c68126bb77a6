/*
 * Writes shell scripts that pose as external tools and reads back the logs they leave. ToolFixture
 * points the system locations and the search path into its tree, tool() puts scripts in the "bin"
 * folder there, and calls() reads their line log. recordingTool and recordedCalls are a separate
 * pair whose NUL-separated log keeps argument boundaries, which the line log loses.
 */
#include "support/fake_tools.hpp"

#include <algorithm>

#include "model/date.hpp"
#include "util/files.hpp"

namespace brimvale::test {

ToolFixture::ToolFixture() {
    home = tree.dir("home");
    homebrew = tree.path("opt/homebrew");
    usrLocal = tree.path("usr/local");
    linuxbrew = tree.path("linux/home/linuxbrew/.linuxbrew");
    applications = tree.dir("Applications");
    SystemLocations locations;
    locations.homebrew = homebrew;
    locations.usrLocal = usrLocal;
    locations.linuxbrew = linuxbrew;
    locations.applications = applications;
    locations.searchPath = {tree.dir("bin")};
    // scope_ is declared after `tree`, so it ends before the tree does.
    scope_.emplace(locations);
}

void ToolFixture::tool(const std::string& name, const std::map<std::string, Reply>& replies) {
    // The log is written before the case is tried, so a call with unlisted arguments is recorded
    // too.
    std::string body = "printf '%s\\n' \"$*\" >> '" + tree.path("calls-" + name) + "'\ncase \"$*\" in\n";
    for (const auto& [arguments, reply] : replies) {
        // The output goes into a numbered file of its own rather than into the script, so it needs
        // no shell quoting.
        std::string canned = tree.file("canned/" + std::to_string(++counter_), reply.output);
        // The quotes make the case match literally, so "*" in an argument line is no wildcard; the
        // line itself must hold no single quote.
        body += "'" + arguments + "')\n  /bin/cat '" + canned + "'\n";
        // A shell runs a trap only once its foreground command ends, but a signal interrupts
        // `wait`, hence the sleep in the background. Its output is sent away so that it does not
        // hold the caller's pipes open.
        if (reply.slow)
            body += "  trap 'kill $! 2>/dev/null; exit 0' TERM\n  /bin/sleep 60 >/dev/null 2>&1 &\n  wait\n";
        body += "  exit " + std::to_string(reply.status) + ";;\n";
    }
    body += "esac\nexit 99";
    tree.script("bin/" + name, body);
}

std::vector<std::string> ToolFixture::calls(const std::string& name) const {
    std::vector<std::string> lines;
    auto text = Files::read(tree.path("calls-" + name));
    if (!text) return lines;
    size_t start = 0;
    for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text->substr(start, end - start));
    return lines;
}

std::string recordingTool(const TempTree& tree, std::string_view relative, std::string_view body) {
    const std::string log = tree.path(std::string(relative) + ".calls");
    // Given no arguments, printf would still print one empty field, which the reader would take
    // for the next count; hence the test of "$#".
    return tree.script(
        relative, "{ printf '%s\\0' \"$#\"; [ \"$#\" -eq 0 ] || printf '%s\\0' \"$@\"; } >> '" + log + "'\n" +
                      std::string(body));
}

std::vector<std::vector<std::string>> recordedCalls(const TempTree& tree, std::string_view relative) {
    std::vector<std::vector<std::string>> calls;
    const auto text = Files::read(tree.path(std::string(relative) + ".calls"));
    if (!text) return calls;
    std::vector<std::string> fields;
    for (size_t start = 0, end; (end = text->find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text->substr(start, end - start));
    // Fields "2", "a b", "", "0" give two calls: one with "a b" and an empty argument, one with
    // none. The min keeps a record that was cut short inside the list.
    for (size_t i = 0; i < fields.size();) {
        const size_t count = std::stoul(fields[i++]);
        calls.emplace_back(fields.begin() + long(i),
                           fields.begin() + long(std::min(i + count, fields.size())));
        i += count;
    }
    return calls;
}

std::string daysAgo(int days) {
    // Widened before multiplying, since 24856 days in seconds no longer fit a 32-bit int.
    return Dates::iso8601(Date::now() - std::int64_t{days} * 86'400);
}

}  // namespace brimvale::test

namespace brimvale {
// Kept in the namespace of Finding, because gtest finds it by argument-dependent lookup.
void PrintTo(const Finding& f, std::ostream* os) {
    *os << "{" << f.id << " | " << Sections::rawValue(f.section) << " | " << f.group << " | " << f.title
        << " | " << f.detail << " | " << f.bytes << " B | " << Safeties::name(f.safety) << " | "
        << CleanAction::caseName(f.action.kind);
    for (const auto& a : f.action.arguments) *os << " " << a;
    *os << " | plan " << f.inPlan << " | paths";
    for (const auto& p : f.paths) *os << " " << p;
    if (f.lastUsed) *os << " | last used " << Dates::iso8601(*f.lastUsed);
    if (f.app) *os << " | app " << *f.app;
    *os << "}";
}
}  // namespace brimvale
