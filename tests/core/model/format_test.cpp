/*
 * Pins the text shown for sizes and ages, the reading and writing of ISO 8601 dates, and size
 * arithmetic that stops at the limits of 64 bits instead of wrapping. The tables concentrate on
 * the values just before and after a change of unit, wording or sign, where an off-by-one or a
 * rounding slip would show. Ages are measured against a fixed moment, apart from one check of the
 * default clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "model/date.hpp"
#include "model/format.hpp"
#include "util/sizes.hpp"

using namespace brimvale;

TEST(Format, Bytes) {
    // The unit is chosen after rounding: 999'500 would round to 1000 KB, so it becomes 1 MB.
    // Anything positive shows at least 1 KB. MB keeps one decimal, GB and TB two, halves round up,
    // and trailing zeros are dropped.
    const std::vector<std::pair<long long, const char*>> cases = {
        {0, "0 KB"},
        {-5, "0 KB"},
        {1, "1 KB"},
        {499, "1 KB"},
        {500, "1 KB"},
        {999, "1 KB"},
        {1'000, "1 KB"},
        {1'499, "1 KB"},
        {1'500, "2 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {1'000'000, "1 MB"},
        {1'048'576, "1 MB"},
        {1'050'000, "1.1 MB"},
        {12'345'678, "12.3 MB"},
        {999'949'999, "999.9 MB"},
        {999'950'000, "1 GB"},
        {1'000'000'000, "1 GB"},
        {1'234'567'890, "1.23 GB"},
        {1'205'000'000, "1.21 GB"},
        {1'200'000'000, "1.2 GB"},
        {999'995'000'000, "1 TB"},
        {2'500'000'000'000, "2.5 TB"},
        {1'234'560'000'000'000, "1,234.56 TB"},
        {9'223'372'036'854'775'807LL, "9,223,372.04 TB"},
    };
    for (auto [count, text] : cases) EXPECT_EQ(Format::bytes(count), text) << count;
}

TEST(Format, Ago) {
    // This moment is 08:00 UTC, so 23 hours earlier is the previous calendar day and still reads
    // "today": elapsed time counts, not the date.
    const Date now{1'800'000'000};
    const long long hour = 3600, day = 86400;
    // Whole days are divided down: 89 / 30 gives 2 months, 729 / 30 gives 24, and from 730 days on
    // 365 is the divisor, so 1094 is still 2 years. A time in the future reads "today".
    const std::vector<std::pair<long long, const char*>> cases = {
        {-hour, "today"},
        {0, "today"},
        {23 * hour, "today"},
        {25 * hour, "yesterday"},
        {47 * hour, "yesterday"},
        {48 * hour, "2 days ago"},
        {59 * day, "59 days ago"},
        {60 * day, "2 months ago"},
        {89 * day, "2 months ago"},
        {90 * day, "3 months ago"},
        {729 * day, "24 months ago"},
        {730 * day, "2 years ago"},
        {1094 * day, "2 years ago"},
        {1095 * day, "3 years ago"},
    };
    for (auto [secondsAgo, text] : cases) EXPECT_EQ(Format::ago(now - secondsAgo, now), text) << secondsAgo;
    EXPECT_EQ(Format::ago(std::nullopt, now), "no record");
    EXPECT_EQ(Format::ago(Date::now()), "today");
}

TEST(Dates, Iso8601) {
    EXPECT_EQ(Dates::iso8601(Date{0}), "1970-01-01T00:00:00Z");
    // Times before 1970 must round down to the earlier day, not towards zero.
    EXPECT_EQ(Dates::iso8601(Date{-1}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(Dates::iso8601(Date::distantPast()), "0001-01-01T00:00:00Z");
    EXPECT_EQ(Dates::iso8601(Date::distantFuture()), "4001-01-01T00:00:00Z");
    for (Date d : {Date{0}, Date{-1}, Date{1'700'000'123}, Date::distantPast(), Date::distantFuture()})
        EXPECT_EQ(Dates::parseIso8601(Dates::iso8601(d)), d);
    // The offset is subtracted to reach UTC: 22:13:20 at +01:00 is 21:13:20Z.
    EXPECT_EQ(Dates::parseIso8601("2023-11-14T22:13:20+01:00"), Date{1'700'000'000 - 3600});
    // A zone is required, and fractions, hour 24 and days the month lacks are refused, not
    // adjusted.
    for (const char* bad : {"", "2023-11-14", "2023-11-14T22:13:20", "2023-02-30T00:00:00Z",
                            "2023-11-14T22:13:20.5Z", "2023-11-14T24:00:00Z", "x023-11-14T22:13:20Z"})
        EXPECT_FALSE(Dates::parseIso8601(bad)) << bad;
    // Nanoseconds are cut off, not rounded, even one short of the next second.
    EXPECT_EQ(Date::fromTimespec(timespec{5, 999'999'999}), Date{5});
}

TEST(Sizes, SumsAndDifferencesStopAtTheEndsOfTheRange) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t a, b, sum, difference;
    };
    // Subtraction needs its own limits: 0 - min is one more than max, so it stops at max, and -5 -
    // max falls below min.
    const Case cases[] = {
        {2, 3, 5, -1},          {max, 1, max, max - 1}, {max, max, max, 0},      {min, -1, min, min + 1},
        {min, 1, min + 1, min}, {0, min, min, max},     {-5, max, max - 5, min},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sizes::add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(Sizes::subtract(c.a, c.b), c.difference) << c.a << " - " << c.b;
    }
    const std::vector<std::int64_t> plan = {max, 1, 7};
    // The total reaches max at the first element, and the later ones must not wrap it.
    EXPECT_EQ(Sizes::sum(plan, [](std::int64_t x) { return x; }), max);
    EXPECT_EQ(Sizes::multiply(max / 2, 3), max);
    EXPECT_EQ(Sizes::multiply(min / 2, 3), min);
    EXPECT_EQ(Sizes::ofBlocks(8), 4096);
    // A block is 512 bytes, so this product is nearly twice max and is capped. A negative block
    // count gives 0.
    EXPECT_EQ(Sizes::ofBlocks(max / 256), max);
    EXPECT_EQ(Sizes::ofBlocks(-1), 0);
    EXPECT_EQ(Sizes::ofUnits(3, 4096), 12288);
    EXPECT_EQ(Sizes::ofUnits(~std::uint64_t{0}, 4096), max);
}
