#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale {

// A whole-second UTC instant. Plain 64-bit seconds reach from the platform's distant past
// (year 1) to its distant future without overflow, which a nanosecond time_point cannot.
struct Date {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z

    static Date now();
    static Date distantPast();    // 0001-01-01T00:00:00Z
    static Date distantFuture();  // 4001-01-01T00:00:00Z
    // Truncates toward the past, so a stored date never lies after the instant it records.
    static Date fromTimespec(const timespec& ts) { return Date{ts.tv_sec}; }

    Date operator+(std::int64_t s) const { return Date{seconds + s}; }
    Date operator-(std::int64_t s) const { return Date{seconds - s}; }
    std::int64_t operator-(Date other) const { return seconds - other.seconds; }
    auto operator<=>(const Date&) const = default;
};

// Ages in seconds: a day is any block of 86,400 seconds, with no calendar or time zone.
namespace Ages {
inline constexpr std::int64_t day = 86'400;
inline constexpr std::int64_t days30 = 30 * day;
inline constexpr std::int64_t days180 = 180 * day;
inline constexpr std::int64_t days365 = 365 * day;
}  // namespace Ages

namespace Dates {
// "YYYY-MM-DDTHH:MM:SSZ".
std::string iso8601(Date date);
// Internet date-time: "Z" or a "+HH:MM"/"-HH:MM" offset, whole seconds only.
std::optional<Date> parseIso8601(std::string_view text);
// strftime-style pattern in the local time zone (reports, file names).
std::string local(Date date, const char* pattern);
}  // namespace Dates

}  // namespace brimvale
