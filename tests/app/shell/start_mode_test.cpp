#include <gtest/gtest.h>

#include <QProcess>

#include <map>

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

// Without a display the window cannot open: the program says so and exits 1, where Qt would abort.
TEST(StartModes, TheWindowNeedsADisplay) {
    using Environment = std::map<std::string, std::string>;
    struct Case {
        Environment environment;
        std::vector<std::string> arguments;
        bool missing;
    };
    const std::vector<Case> cases{
        {{}, {"brimvale"}, true},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {"brimvale", "--pane", "plan"}, true},
        {{{"DISPLAY", ":0"}}, {"brimvale"}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, {"brimvale"}, false},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, {"brimvale"}, false},
        {{}, {"brimvale", "-platform", "offscreen"}, false},
        {{}, {"brimvale", "--platform", "offscreen"}, false},
        {{}, {"-platform"}, true},
    };
    for (const Case& c : cases) {
        const auto missing =
            brimvale::Entry::missingDisplay(c.arguments, [&](const char* name) -> const char* {
                auto it = c.environment.find(name);
                return it == c.environment.end() ? nullptr : it->second.c_str();
            });
        EXPECT_EQ(missing.has_value(), c.missing) << testing::PrintToString(c.arguments);
    }

    // The program itself, with no display and no platform chosen.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(name);
    program.setProcessEnvironment(environment);
    program.start(BRIMVALE_APP_PATH, {});
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.readAllStandardError().toStdString(),
              *brimvale::Entry::missingDisplay({}, [](const char*) { return nullptr; }) + "\n");
}
