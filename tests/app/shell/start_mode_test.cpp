#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/temp_tree.hpp"

using brimvale::test::TempTree;

namespace {

struct Finished {
    int status = -1;
    QString errors;
};

// Starts the built program with no display at all, and with a home and support folder of its own.
Finished runProgram(const QStringList& arguments, const TempTree& tree) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("HOME", QString::fromStdString(tree.dir("home")));
    env.insert("BRIMVALE_SUPPORT", QString::fromStdString(tree.path("support")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(BRIMVALE_APP_PATH, arguments);
    Finished run;
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit) return run;
    run.status = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

TEST(StartModes, TheSelfTestRunsWithNoDisplay) {
    TempTree tree;
    struct Case {
        QStringList arguments;
        const char* says;
    };
    const std::vector<Case> cases{
        {{"--selftest"}, "the self-test is not built yet"},
        {{"--pane", "plan", "--selftest", "--scan"}, "the self-test is not built yet"},
    };
    for (const Case& c : cases) {
        const Finished run = runProgram(c.arguments, tree);
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').toStdString() << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(c.says)) << run.errors.toStdString();
    }
}
