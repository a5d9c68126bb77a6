/*
 * Checks that a pattern is cut from a text wherever it occurs, with the empty pattern as the
 * special case.
 */
#include <gtest/gtest.h>

#include "platform/tool_support.hpp"

using namespace brimvale;

TEST(ToolSupport, RemoveAllTakesOutEveryOccurrenceAndLeavesTextAloneForAnEmptyPattern) {
    struct Case {
        const char* text;
        const char* what;
        const char* expected;
    };
    const Case cases[] = {
        {"sha256:abc", "sha256:", "abc"},
        {"aaaa", "aa", ""},
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-2", "com.apple.CoreSimulator.SimRuntime.", "iOS-17-2"},
        {"unchanged", "", "unchanged"},  // an empty pattern once matched at the same place forever
        {"", "", ""},
    };
    // For "aaaa" and "aa" both adjacent matches go, leaving an empty text; a failure prints the
    // pattern.
    for (const Case& c : cases) EXPECT_EQ(ToolSupport::removeAll(c.text, c.what), c.expected) << c.what;
}
