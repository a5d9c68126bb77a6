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

}  // namespace

TEST(UntrustedInput, ReadersRefuseWhatOnceAbortedHungOrCouldNotBeWrittenBack) {
    const Input inputs[] = {
        {"binary property list whose dictionary key holds U+0000", plistReads, nulKeyPlist()},
        {"XML property list of 27,000 nested arrays", plistReads, deepXmlPlist(27'000)},
        {"binary property list nested 30,000 deep", plistReads, deepBinaryPlist(30'000)},
        {"binary property list whose arrays share children, 2^40 nodes", plistReads, sharedBinaryPlist(40)},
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

    const auto shared = Plist::parse(binaryPlist({binaryArray({1, 1}), binaryArray({2}), "\x09"}));
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, (PlistArray{PlistArray{true}, PlistArray{true}}));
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
