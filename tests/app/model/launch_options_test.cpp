/*
 * Feeds command lines to LaunchOptions::apply, each on a fresh model whose stores have been read,
 * and compares the pane, the phase and the read-only state it ends in.
 */
#include <gtest/gtest.h>

#include "model/codec.hpp"
#include "model/launch_options.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::TempTree;

TEST(LaunchOptions, PaneScanAndLoad) {
    TempTree tree;
    FakeServices fake(tree.path("support"));
    // Written with the program's own JSON encoder, so the --load case reads a genuine saved
    // result.
    const std::string saved = tree.file(
        "r.json",
        ScanResults::toJsonText(resultWith({finding("a", Section::caches, 1, Safety::safe, true)})));
    struct Case {
        std::vector<std::string> arguments;
        std::optional<Pane> pane;
        AppModel::Phase phase;
    };
    // Bad input is ignored: an unknown pane name, or an option without its value, leaves the
    // overview and the idle phase. When --pane is given twice the first one wins, so plan is shown
    // and not log.
    const std::vector<Case> cases{
        {{"brimvale"}, Pane::overview, AppModel::Phase::idle},
        {{"brimvale", "--pane", "largeFiles"}, Pane::largeFiles, AppModel::Phase::idle},
        {{"brimvale", "--pane", "Nothing"}, Pane::overview, AppModel::Phase::idle},
        {{"brimvale", "--pane", "plan", "--pane", "log"}, Pane::plan, AppModel::Phase::idle},
        {{"brimvale", "--pane"}, Pane::overview, AppModel::Phase::idle},
        {{"brimvale", "--scan"}, Pane::overview, AppModel::Phase::scanning},
        {{"brimvale", "--load", saved, "--pane", "git"}, Pane::git, AppModel::Phase::ready},
        {{"brimvale", "--load"}, Pane::overview, AppModel::Phase::idle},
    };
    for (const Case& c : cases) {
        AppModel model(fake.services());
        EXPECT_TRUE(test::settle(model)) << "the stores are read";
        LaunchOptions::apply(model, c.arguments);
        // A saved result is read off the main thread.
        brimvale::test::waitUntil([&] { return model.phase() == c.phase; }, 2000);
        EXPECT_EQ(model.pane(), c.pane) << testing::PrintToString(c.arguments);
        EXPECT_EQ(model.phase(), c.phase) << testing::PrintToString(c.arguments);
        // In this table only a loaded file reaches the ready phase, so ready and read-only must go
        // together.
        EXPECT_EQ(model.readOnly(), c.phase == AppModel::Phase::ready);
        // The --scan case is still scanning here, and its work has to end before the model is
        // destroyed.
        ASSERT_TRUE(brimvale::test::settle(model));
    }
}
