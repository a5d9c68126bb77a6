/*
 * Writes sizes, free space and ages as short text for people. Sizes use decimal units and integer
 * arithmetic throughout, and ages are counted in blocks of 86,400 seconds, not calendar days. The
 * one-argument ago only supplies the current time to the other.
 */
#include "model/format.hpp"

#include <array>

namespace brimvale::Format {

namespace {
std::string grouped(std::uint64_t whole) {
    std::string digits = std::to_string(whole);
    std::string out;
    const size_t lead = digits.size() % 3;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The first group holds the digits left over from threes. For 1234567 lead is 1, so commas
        // go before indexes 1 and 4, giving 1,234,567. Adding 3 first keeps the unsigned
        // subtraction from wrapping.
        if (i != 0 && (i + 3 - lead) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}
}  // namespace

std::string bytes(std::int64_t count) {
    if (count < 1) return "0 KB";
    struct Unit {
        const char* name;
        std::uint64_t base;
        int decimals;
    };
    static constexpr std::array<Unit, 4> units = {{{"KB", 1'000ULL, 0},
                                                   {"MB", 1'000'000ULL, 1},
                                                   {"GB", 1'000'000'000ULL, 2},
                                                   {"TB", 1'000'000'000'000ULL, 2}}};
    const auto n = static_cast<std::uint64_t>(count);
    size_t u = 0;
    while (u + 1 < units.size() && n >= units[u + 1].base) ++u;
    // Work in integer hundredths (or tenths, units) of the unit so no floating rounding creeps in.
    for (;; ++u) {
        std::uint64_t scale = 1;
        for (int i = 0; i < units[u].decimals; ++i) scale *= 10;
        const std::uint64_t step = units[u].base / scale;  // bytes per last digit
        // Rounds half up: 1,250,000 bytes are 12 steps of 100,000 with 50,000 over, so 13 tenths,
        // shown as 1.3 MB.
        std::uint64_t scaled = n / step + (n % step >= (step + 1) / 2 ? 1 : 0);
        if (scaled == 0) scaled = 1;  // never show a non-empty count as zero
        // TB has no larger unit, so its whole part can pass 999 and then gets commas.
        if (scaled >= 1000 * scale && u + 1 < units.size()) continue;
        std::string text = grouped(scaled / scale);
        std::uint64_t fraction = scaled % scale;
        int digits = units[u].decimals;
        // Drops trailing zeros, so 1.50 GB reads 1.5 GB. The padding below restores leading ones:
        // a fraction of 5 with two digits gives 1.05.
        while (digits > 0 && fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        if (digits > 0) {
            std::string f = std::to_string(fraction);
            text += "." + std::string(size_t(digits) - f.size(), '0') + f;
        }
        return text + " " + units[u].name;
    }
}

std::string freeOf(std::int64_t free, std::int64_t total, bool read) {
    if (!read) return "capacity not read";
    return bytes(free) + " free of " + bytes(total);
}

std::string ago(std::optional<Date> date) {
    return ago(date, Date::now());
}

std::string ago(std::optional<Date> date, Date now) {
    if (!date) return "no record";
    const std::int64_t d = (now - *date) / Ages::day;  // truncates toward zero
    // A date in the future gives zero or less and also reads as today.
    if (d < 1) return "today";
    if (d == 1) return "yesterday";
    if (d < 60) return std::to_string(d) + " days ago";
    // The limits avoid a singular: 60 days is 2 months, 729 is 24 months and 730 is 2 years.
    if (d < 730) return std::to_string(d / 30) + " months ago";
    return std::to_string(d / 365) + " years ago";
}

}  // namespace brimvale::Format
