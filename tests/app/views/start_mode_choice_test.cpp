/*
 * Checks with a table of argument lists which mode the program starts in; near misses, such as
 * another letter case, a plural or an added "=1", must still start the application.
 */
#include <gtest/gtest.h>

#include "shell/entry.hpp"

using namespace brimvale;

// The background check wins over the self-test; each is one exact, whole argument anywhere.
TEST(StartModes, ChosenByExactWholeArguments) {
    struct Case {
        std::vector<std::string> arguments;
        StartMode mode;
    };
    const std::vector<Case> cases{
        {{"brimvale"}, StartMode::application},
        {{"brimvale", "--pane", "plan", "--scan"}, StartMode::application},
        {{"brimvale", "--background-check"}, StartMode::backgroundCheck},
        {{"brimvale", "--selftest", "--background-check"}, StartMode::backgroundCheck},
        {{"brimvale", "--pane", "plan", "--selftest"}, StartMode::selfTest},
        {{"brimvale", "--Background-Check", "--background-checks", "--selftest=1", "-selftest"},
         StartMode::application},
    };
    // The arguments are printed on failure, since the line alone does not tell which case it was.
    for (const Case& c : cases)
        EXPECT_EQ(Entry::startMode(c.arguments), c.mode) << testing::PrintToString(c.arguments);
}
