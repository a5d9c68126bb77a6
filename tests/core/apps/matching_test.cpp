/*
 * Pins down three text rules used in matching library entries to applications: stem turns an
 * entry's name into an identifier, vendor cuts an identifier to its publisher, and
 * looksLikeBundleID decides whether a text can be one. No files are touched; each table row is an
 * input with its exact result.
 */
#include <gtest/gtest.h>

#include "scanners/app_scanner.hpp"

using namespace brimvale;

// The order of steps shows: a leading group. is looked for first, then a ten-character prefix
// holding a digit. With ABCDE12345 in front, group. is not leading and survives.
TEST(AppMatching, Stem) {
    const std::pair<const char*, const char*> cases[] = {
        {"Com.Example.App.plist", "com.example.app"},
        {"com.example.app.savedState", "com.example.app"},
        {"com.example.app.binarycookies", "com.example.app"},
        {"com.example.app.txt", "com.example.app.txt"},  // not a dropped extension
        {"group.com.example.shared", "com.example.shared"},
        {"ABCDE12345.com.example.app", "com.example.app"},
        {"abcdefghij.com.example.app", "abcdefghij.com.example.app"},  // no digit: no team prefix
        {"ABCDE1234.com.example.app", "abcde1234.com.example.app"},    // nine characters
        {"ABCDE12345.group.com.example", "group.com.example"},         // "group." goes before the prefix
        {"ABCDE12345.plist", "abcde12345"},                            // nothing after the prefix
        {"ABCDE12345.", "abcde12345."},
        {"Foo Bar", "foo bar"},
        {"plist", "plist"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(AppScanner::stem(name), expected) << name;
}

// Two pieces, or three under a shared host such as github or gitlab, where the second piece names
// the host and not the publisher.
TEST(AppMatching, Vendor) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.example.app.agent", "com.example"},
        {"com.example", "com.example"},
        {"com.github.someone.tool", "com.github.someone"},
        {"io.gitlab.team", "io.gitlab.team"},
        {"com..example.app", "com.example"},  // empty pieces dropped
        {"single", "single"},
        {"", ""},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(AppScanner::vendor(id), expected) << id;
}

// Needs at least three non-empty pieces, a known first part, and no blank or plus sign.
TEST(AppMatching, LooksLikeBundleID) {
    const std::pair<const char*, bool> cases[] = {
        {"com.example.app", true},
        {"io.some-tool.helper_2", true},
        {"kr.co.app", true},
        {"com.example", false},     // two pieces
        {"zz.example.app", false},  // unknown first part
        {"example.com.app", false},
        {"com.example app.x", false},  // a blank
        {"com.example.app+1", false},
        {"COM.example.app", false},  // first parts are matched as given;
                                     // callers lower-case
        {"com..example", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AppScanner::looksLikeBundleID(text), expected) << text;
}
