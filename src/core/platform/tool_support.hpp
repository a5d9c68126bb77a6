#pragma once

// Small pieces shared by the scanners that read tools and tool folders (Homebrew, Docker, system
// data, developer tools): the one way they run a tool, strict number reading for tool output, and
// folder listings in the file system's own order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.hpp"
#include "platform/shell.hpp"

namespace brimvale::ToolSupport {

// Runs a tool through Shell::run with its time limit (scaled by the test hook below).
Shell::Output run(const std::vector<std::string>& arguments, double timeout,
                  const std::optional<std::string>& cwd = std::nullopt);

// Multiplies every tool's time limit for a scope, so that a test sees a time-out without waiting
// the real limit out. Not for production use.
class ScopedTimeScale {
  public:
    explicit ScopedTimeScale(double factor);
    ~ScopedTimeScale();
    ScopedTimeScale(const ScopedTimeScale&) = delete;
    ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

  private:
    double saved_;
};

// A byte count given as a JSON number, whole or not: truncated toward zero; nothing when it is
// negative, not finite or beyond the signed 64-bit range.
std::optional<std::int64_t> byteCount(const Json::json& value);

// The lines of a tool's output split at line feeds, empty lines dropped.
std::vector<std::string_view> lines(std::string_view text);

// `text` split at `separator`; empty pieces dropped unless keepEmpty.
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty = false);

std::string join(const std::vector<std::string>& pieces, std::string_view separator);

// A whole decimal number made of ASCII digits only (no sign, no blanks); nothing on overflow.
std::optional<std::int64_t> wholeNumber(std::string_view text);

bool exists(const std::string& path);      // follows a final symbolic link
bool examinable(const std::string& path);  // lstat succeeds

// "s" unless the count is exactly 1.
inline const char* plural(std::int64_t count) {
    return count == 1 ? "" : "s";
}

// `text` with every occurrence of `what` removed; unchanged for an empty `what`.
std::string removeAll(std::string text, std::string_view what);

// The first `count` Unicode scalars of valid UTF-8 text.
std::string prefixScalars(std::string_view text, std::size_t count);

inline bool startsWithDot(std::string_view name) {
    return !name.empty() && name.front() == '.';
}

}  // namespace brimvale::ToolSupport
