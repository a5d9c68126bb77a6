/*
 * Converts whole UTC seconds to and from ISO 8601 text, and supplies the current time and two
 * far-off instants. Writer and parser share one pair of bounds: the writer clamps to them and the
 * parser refuses what lies beyond, so whatever is written can be read again. Calendar arithmetic
 * goes through the date library in UTC, and only local depends on the time zone of the process.
 */
#include "model/date.hpp"

#include <date/date.h>

#include <algorithm>
#include <charconv>
#include <chrono>

namespace brimvale {

namespace {
constexpr std::int64_t kDay = Ages::day;
// The instants that four-digit years can write: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr Date kFirstWritable{-62'167'219'200};
constexpr Date kLastWritable{253'402'300'799};

std::int64_t daysFromCivil(int y, unsigned m, unsigned d) {
    return date::sys_days{date::year{y} / date::month{m} / date::day{d}}.time_since_epoch().count();
}

// Accepts digits alone, so a sign or a space fails. On failure out is left untouched, and callers
// must not read it.
bool readDigits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}
}  // namespace

Date Date::now() {
    auto now = std::chrono::system_clock::now();
    // Rounds down even before 1970, where a plain cast would round toward zero and give a later
    // second.
    return Date{std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count()};
}

Date Date::distantPast() {
    return Date{daysFromCivil(1, 1, 1) * kDay};
}
Date Date::distantFuture() {
    return Date{daysFromCivil(4001, 1, 1) * kDay};
}

namespace Dates {

std::string iso8601(Date d) {
    // A date beyond four-digit years (a file's time on a file system that allows them) is written at
    // the nearest end, so that everything written reads back.
    d = std::clamp(d, kFirstWritable, kLastWritable);
    std::int64_t days = d.seconds / kDay;
    std::int64_t rem = d.seconds % kDay;
    // Division truncates toward zero, so instants before 1970 leave a negative remainder. For -1
    // second, days is 0 and rem is -1; the shift makes them -1 and 86,399, which is
    // 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += kDay;
        --days;
    }
    date::year_month_day ymd{date::sys_days{date::days{days}}};
    char buf[40];
    int h = int(rem / 3600), mi = int(rem / 60 % 60), s = int(rem % 60);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), h, mi, s);
    return buf;
}

std::optional<Date> parseIso8601(std::string_view t) {
    int y, mo, d, h, mi, s;
    // Nineteen characters of date and time plus at least one for the zone. This also keeps the
    // fixed indexes below in range.
    if (t.size() < 20) return std::nullopt;
    if (!readDigits(t, 0, 4, y) || t[4] != '-' || !readDigits(t, 5, 2, mo) || t[7] != '-' ||
        !readDigits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't') || !readDigits(t, 11, 2, h) ||
        t[13] != ':' || !readDigits(t, 14, 2, mi) || t[16] != ':' || !readDigits(t, 17, 2, s))
        return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{unsigned(mo)}, date::day{unsigned(d)}};
    // Refuses days the calendar lacks, such as 2023-02-29, and a leap second written as 60.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    std::int64_t offset = 0;
    std::string_view zone = t.substr(19);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!readDigits(zone, 1, 2, oh) || !readDigits(zone, 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 3600 + om * 60) * (zone[0] == '+' ? 1 : -1);
    } else {
        return std::nullopt;
    }
    std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
    // The offset says how far the written time runs ahead of UTC, so it is subtracted:
    // 12:00:00+02:00 has an offset of 7,200 and becomes 10:00:00Z.
    const Date instant{days * kDay + h * 3600 + mi * 60 + s - offset};
    // An offset can carry a date past the years the writer can write; such a date would not read back.
    if (instant < kFirstWritable || instant > kLastWritable) return std::nullopt;
    return instant;
}

std::string local(Date d, const char* pattern) {
    time_t t = static_cast<time_t>(d.seconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[128];
    // strftime returns 0 if the text does not fit the buffer, and the caller then gets an empty
    // string.
    size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

}  // namespace Dates
}  // namespace brimvale
