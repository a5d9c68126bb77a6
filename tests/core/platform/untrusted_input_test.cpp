// Inputs from files of the home folder and from tools that once aborted the process, overflowed
// the stack, built an unbounded tree or read a date the writer cannot write back: every reader
// refuses them as it refuses any malformed input, and still reads what lies just inside its limits.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "model/date.hpp"
#include "model/json.hpp"
#include "platform/plist.hpp"
#include "support/plist_inputs.hpp"
#include "support/special_files.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

bool plistReads(const std::string& bytes) {
    return Plist::parse(bytes).has_value();
}
bool jsonReads(const std::string& text) {
    return Json::parse(text).has_value();
}
bool dateReads(const std::string& text) {
    return Dates::parseIso8601(text).has_value();
}

struct Input {
    const char* what;
    std::function<bool(const std::string&)> reads;
    std::string bytes;
};

std::string ascii(std::size_t length) {
    return binaryObject(0x50, length, std::string(length, 'x'));
}

}  // namespace

TEST(UntrustedInput, ReadersRefuseWhatOnceAbortedHungOrCouldNotBeWrittenBack) {
    const Input inputs[] = {
        {"binary property list whose dictionary key holds U+0000", plistReads, nulKeyPlist()},
        {"XML property list of 27,000 nested arrays", plistReads, deepXmlPlist(27'000)},
        {"binary property list nested 30,000 deep", plistReads, deepBinaryPlist(30'000)},
        {"binary property list whose arrays share children, 2^40 nodes", plistReads, sharedBinaryPlist(40)},
        // Each reference to one object is one more copy of it: 25 MB built from 25 KB.
        {"binary array referring 5,000 times to one 5,000-byte string", plistReads,
         repeatedBinaryPlist(5'000, ascii(5'000))},
        {"binary array referring 5,000 times to one UTF-16 string of 2,500 units", plistReads,
         repeatedBinaryPlist(5'000, binaryObject(0x60, 2'500, repeat(std::string("\0x", 2), 2'500)))},
        {"binary array referring 5,000 times to one 5,000-byte data object", plistReads,
         repeatedBinaryPlist(5'000, binaryObject(0x40, 5'000, std::string(5'000, '\xFF')))},
        {"binary array referring 5,000 times to a dictionary whose one key is 5,000 bytes long", plistReads,
         binaryPlist({binaryArray(std::vector<std::uint32_t>(5'000, 1)), binaryDict({2}, {3}), ascii(5'000),
                      "\x09"})},
        // Over 300 MB of nodes from an 8 MB file, though it holds no more nodes than bytes.
        {"binary array referring 2,097,152 times to true", plistReads,
         repeatedBinaryPlist(2'097'152, "\x09")},
        // Closing tags that libplist does not read as such must not hide the nesting.
        {"XML property list whose closing tags hide in comments, text and attributes", plistReads,
         "<plist>" +
             repeat(R"(<array><!-- </array> --><string><![CDATA[</array>]]></string><array a="</array>">)",
                    15'000) +
             repeat("</array>", 30'000) + "</plist>"},
        {"JSON of 100,000 nested arrays", jsonReads, std::string(100'000, '[') + std::string(100'000, ']')},
        {"date before 0000-01-01T00:00:00Z by its offset", dateReads, "0000-01-01T00:00:00+00:01"},
        {"date after 9999-12-31T23:59:59Z by its offset", dateReads, "9999-12-31T23:59:59-00:01"},
    };
    for (const Input& input : inputs) EXPECT_FALSE(input.reads(input.bytes)) << input.what;
}

TEST(UntrustedInput, WhatLiesJustInsideTheLimitsStillReads) {
    const Input inputs[] = {
        {"XML property list nested 512 deep", plistReads, deepXmlPlist(512)},
        {"binary property list nested 512 deep", plistReads, deepBinaryPlist(512)},
        {"binary property list whose array holds one array twice", plistReads,
         binaryPlist({binaryArray({1, 1}), binaryArray({2}), "\x09"})},
        {"binary dictionary with a UTF-16 key", plistReads, Plist::toBinary(PlistDict{{"clé", true}})},
        {"binary array of 1,000 dictionaries sharing their keys and values, as libplist writes it",
         plistReads,
         Plist::toBinary(PlistArray(1'000, PlistDict{{"CFBundleTypeRole", "Editor"},
                                                     {"LSHandlerRank", "Owner"},
                                                     {"LSIsAppleDefaultForType", true}}))},
        {"JSON nested 512 deep", jsonReads, std::string(512, '[') + std::string(512, ']')},
        {"JSON with brackets in its strings", jsonReads, "[\"" + std::string(1000, '[') + "\\\"[\"]"},
        {"first writable date", dateReads, "0000-01-01T00:00:00Z"},
        {"last writable date", dateReads, "9999-12-31T23:59:59Z"},
        {"date at the end of year 9999 by its offset", dateReads, "9999-12-31T23:59:59+00:01"},
    };
    for (const Input& input : inputs) EXPECT_TRUE(input.reads(input.bytes)) << input.what;
    EXPECT_FALSE(plistReads(deepXmlPlist(513)));
    EXPECT_FALSE(plistReads(deepBinaryPlist(513)));
    EXPECT_FALSE(jsonReads(std::string(513, '[') + std::string(513, ']')));

    // A binary list may build sixteen times its size in text and data, and not a byte more.
    const std::string inside = repeatedBinaryPlist(32, ascii(190));
    ASSERT_EQ(inside.size() * 16, 32u * 190);
    const auto repeated = Plist::parse(inside);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(*repeated, PlistValue(PlistArray(32, std::string(190, 'x'))));
    const std::string over = repeatedBinaryPlist(32, ascii(191));
    ASSERT_LT(over.size() * 16, 32u * 191);
    EXPECT_FALSE(plistReads(over));

    const auto shared = Plist::parse(binaryPlist({binaryArray({1, 1}), binaryArray({2}), "\x09"}));
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, (PlistArray{PlistArray{true}, PlistArray{true}}));
}

TEST(UntrustedInput, ALongArrayIsReadInOnePass) {
    // Looked up item by item, 300,000 elements once took minutes: each lookup walked from the start.
    const std::string list = repeatedBinaryPlist(300'000, "\x09");
    std::optional<PlistValue> read;
    EXPECT_TRUE(test::finishesWithin([&] { read = Plist::parse(list); }, 60, {}));
    ASSERT_TRUE(read && read->array());
    EXPECT_EQ(read->array()->size(), 300'000u);
}

TEST(UntrustedInput, EveryDateTheWriterWritesReadsBack) {
    for (const char* text : {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2025-03-03T13:10:00Z"}) {
        const auto date = Dates::parseIso8601(text);
        ASSERT_TRUE(date) << text;
        EXPECT_EQ(Dates::iso8601(*date), text);
    }
    // A file's time beyond four-digit years (some file systems allow one) is written at the nearest end.
    const Date last = *Dates::parseIso8601("9999-12-31T23:59:59Z");
    const Date first = *Dates::parseIso8601("0000-01-01T00:00:00Z");
    EXPECT_EQ(Dates::iso8601(last + 1), "9999-12-31T23:59:59Z");
    EXPECT_EQ(Dates::iso8601(first - 86'400 * 400), "0000-01-01T00:00:00Z");
    for (Date date : {last + 1'000'000'000, first - 1'000'000'000})
        EXPECT_TRUE(Dates::parseIso8601(Dates::iso8601(date)));
}
