#include <gtest/gtest.h>

#include <QProcess>

#include <map>

#include "shell/entry.hpp"

namespace {

// How the program ended, run with no arguments: its exit status (-1 when it did not exit by itself)
// and what it wrote to standard error.
struct Ended {
    int status = -1;
    std::string error;
};

// The program run with these variables set, or removed where the value is empty.
Ended runWith(const std::map<QString, QString>& variables) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables) {
        if (value.isEmpty())
            environment.remove(name);
        else
            environment.insert(name, value);
    }
    program.setProcessEnvironment(environment);
    program.start(BRIMVALE_APP_PATH, {});
    Ended out;
    if (!program.waitForFinished(30000)) return out;
    if (program.exitStatus() == QProcess::NormalExit) out.status = program.exitCode();
    out.error = program.readAllStandardError().toStdString();
    return out;
}

}  // namespace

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
    const Ended ended = runWith({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.error, *brimvale::Entry::missingDisplay({}, [](const char*) { return nullptr; }) + "\n");
}

// A display that is named but cannot be opened: the program says so and exits 1, where Qt would
// abort with its own words.
TEST(StartModes, ADisplayThatCannotBeOpened) {
    const Ended ended = runWith({{"DISPLAY", ":9731"}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.error,
              "Brimvale could not open the display to show its window. Check DISPLAY or WAYLAND_DISPLAY, or "
              "start it from a desktop session. (--background-check and --selftest need no display.)\n");
}
