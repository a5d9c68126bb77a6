/*
 * Runs tools with a scaled time limit and takes their output apart. run() multiplies by a
 * process-wide factor that ScopedTimeScale swaps in and out; the text and number helpers keep no
 * state. split() and lines() return views into the caller's text, which must outlive them. The
 * number readers return nothing for a value they cannot represent, so callers must handle that
 * case apart from zero.
 */
#include "platform/tool_support.hpp"
#include "platform/door.hpp"

#include <sys/stat.h>

#include <atomic>
#include <charconv>
#include <cmath>

namespace brimvale::ToolSupport {

namespace {
std::atomic<double>& timeScale() {
    static std::atomic<double> scale{1.0};
    return scale;
}
}  // namespace

Shell::Output run(const std::vector<std::string>& arguments, double timeout,
                  const std::optional<std::string>& cwd) {
    // With a factor of 0.01 a limit of 30 seconds becomes 0.3; the grace periods inside Shell::run
    // are not scaled.
    return Shell::run(arguments, timeout * timeScale().load(), cwd);
}

// The factor replaces the current one instead of multiplying it, so nested scopes must end in
// reverse order to restore the right value.
ScopedTimeScale::ScopedTimeScale(double factor) : saved_(timeScale().exchange(factor)) {}
ScopedTimeScale::~ScopedTimeScale() {
    timeScale().store(saved_);
}

std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    for (;;) {
        size_t at = text.find(separator);
        std::string_view piece = text.substr(0, at);
        // "a,,b" gives "a" and "b", or three pieces with keepEmpty; an empty text then gives one
        // empty piece.
        if (keepEmpty || !piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

std::vector<std::string_view> lines(std::string_view text) {
    return split(text, '\n');
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

std::optional<std::int64_t> wholeNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // from_chars would accept a leading minus, so digits are checked first; it still catches
    // overflow.
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::int64_t> byteCount(const Json::json& value) {
    // Unsigned comes first because is_number_integer() is also true for unsigned values, and a
    // large one would turn negative when read as signed.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return v;
    }
    if (value.is_number_float()) {
        // 2^63 is the first double beyond the range.
        const double v = value.get<double>();
        if (!std::isfinite(v) || v < 0 || v >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

bool exists(const std::string& path) {
    return platform::Door::stat(path).has_value();
}

bool examinable(const std::string& path) {
    return platform::Door::exists(path);
}

std::string removeAll(std::string text, std::string_view what) {
    if (what.empty()) return text;  // an empty pattern matches everywhere and would never end
    // The search resumes where the text was cut, so a match formed by joining both sides stays:
    // removing "ab" from "aabb" leaves "ab".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
    return text;
}

std::string prefixScalars(std::string_view text, std::size_t count) {
    size_t end = 0;
    // For "aéb" and a count of 2, the loop stops at the "b", at byte 3, keeping both bytes of "é".
    for (size_t taken = 0; end < text.size(); ++end) {
        // A scalar begins at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && taken++ == count) break;
    }
    return std::string(text.substr(0, end));
}

}  // namespace brimvale::ToolSupport
