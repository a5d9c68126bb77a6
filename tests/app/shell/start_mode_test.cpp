#include <gtest/gtest.h>

#include "shell/entry.hpp"

// The self-test itself works on the real Trash and disks, so only its choice is checked here.
TEST(StartModes, ChosenByWholeArguments) {
    using brimvale::StartMode;
    struct Case {
        std::vector<std::string> arguments;
        StartMode mode;
    };
    const std::vector<Case> cases{
        {{"brimvale", "--selftest"}, StartMode::selfTest},
        {{"brimvale", "--pane", "plan", "--selftest", "--scan"}, StartMode::selfTest},
        {{"brimvale", "--selftest", "--background-check"}, StartMode::backgroundCheck},
        {{"brimvale", "--selftest=1"}, StartMode::application},
        {{"brimvale"}, StartMode::application},
    };
    for (const Case& c : cases) EXPECT_EQ(brimvale::Entry::startMode(c.arguments), c.mode) << c.arguments[1];
}
