#include <gtest/gtest.h>

#include <memory>

#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::TempTree;

namespace {

class WindowServices : public testing::Test {
  protected:
    std::unique_ptr<AppModel> makeModel() {
        auto model = std::make_unique<AppModel>(fake.services());
        EXPECT_TRUE(test::settle(*model)) << "the stores are read";
        return model;
    }

    TempTree tree;
    FakeServices fake{tree.path("support")};
};

}  // namespace

TEST_F(WindowServices, ExportWritesTheListedFindingsWithTheirTicks) {
    auto model = makeModel();
    model->exportReport(false);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(fake.proposedNames.empty()) << "nothing to export before a result";

    model->show(resultWith({finding("movie", Section::largeFiles, 2'000'000, Safety::safe, true),
                            finding("gone", Section::largeFiles, 5'000'000, Safety::review, false)}));
    model->exclude(model->findings()[1]);
    fake.savePath = tree.path("out.csv");
    model->exportReport(true);
    ASSERT_TRUE(test::settle(*model));
    ASSERT_EQ(fake.proposedNames.size(), 1u);
    EXPECT_TRUE(fake.proposedNames[0].starts_with("Brimvale 20")) << fake.proposedNames[0];
    EXPECT_TRUE(fake.proposedNames[0].ends_with(".csv"));
    const auto csv = test::byTest([&] { return Files::read(*fake.savePath); });
    ASSERT_TRUE(csv);
    EXPECT_NE(csv->find("Title movie,2000000"), std::string::npos) << *csv;
    EXPECT_EQ(csv->find("Title gone"), std::string::npos) << "excluded findings stay out";

    fake.savePath = tree.path("report.md");
    model->exportReport(false);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(fake.proposedNames.back().ends_with(".md"));
    const auto markdown = test::byTest([&] { return Files::read(*fake.savePath); });
    ASSERT_TRUE(markdown);
    EXPECT_NE(markdown->find("| x |"), std::string::npos) << "the ticked plan finding is marked";
    EXPECT_FALSE(model->outcomes().has_value());

    // A cancelled panel writes nothing; a failed write is one failed outcome titled "Export", for
    // the result sheet: the file and the system's words.
    fake.savePath.reset();
    model->exportReport(false);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_FALSE(model->outcomes().has_value());
    fake.savePath = tree.path("no/such/folder/report.md");
    model->exportReport(false);
    ASSERT_TRUE(test::settle(*model));
    ASSERT_TRUE(model->outcomes().has_value());
    ASSERT_EQ(model->outcomes()->size(), 1u);
    const CleanOutcome& failed = model->outcomes()->front();
    EXPECT_EQ(failed.id, *fake.savePath);
    EXPECT_EQ(failed.title, "Export");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, *fake.savePath + " could not be written: no such file or directory.");
}

// A failed export adds to what the result sheet shows, never in place of it: of another export, of
// a clean that ended, or of one still running, whose outcomes come first when it ends.
TEST_F(WindowServices, AFailedExportAddsToWhatTheSheetShows) {
    auto model = makeModel();
    model->show(resultWith({finding("a", Section::caches, 10, Safety::safe, true),
                            finding("b", Section::caches, 20, Safety::safe, true)}));
    const auto failExport = [&](const std::string& name) {
        fake.savePath = tree.path("no/" + name);
        model->exportReport(false);
    };
    const auto said = [&] {
        std::vector<std::string> out;
        for (const CleanOutcome& o : model->outcomes().value_or(std::vector<CleanOutcome>()))
            out.push_back(o.title + (o.ok ? " ok" : " failed"));
        return out;
    };
    const auto cleanAll = [&] {
        model->setSelected({"a", "b"});
        model->clean(false, false, false);
    };
    using Said = std::vector<std::string>;

    failExport("one.md");
    failExport("two.md");
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(said(), (Said{"Export failed", "Export failed"}));
    EXPECT_EQ(model->addedFailures(), 2u);
    model->setOutcomes(std::nullopt);
    EXPECT_EQ(model->addedFailures(), 0u);

    // During a clean: kept, after the clean's outcomes.
    test::Gate gate;
    fake.clean.duringRun = [&] { gate.wait(); };
    cleanAll();
    failExport("three.md");
    ASSERT_TRUE(test::waitUntil([&] { return model->outcomes().has_value(); }));
    gate.open();
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(said(), (Said{"Title a ok", "Title b ok", "Export failed"}));
    EXPECT_EQ(model->addedFailures(), 1u);
    EXPECT_EQ(model->removedBytes(), 30);

    // After a clean: added to it, which stays what the sheet reports.
    fake.clean.duringRun = nullptr;
    model->setOutcomes(std::nullopt);
    model->show(resultWith({finding("c", Section::caches, 40, Safety::safe, true)}));
    model->setSelected({"c"});
    model->clean(false, false, false);
    ASSERT_TRUE(test::settle(*model));
    failExport("four.md");
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(said(), (Said{"Title c ok", "Export failed"}));
    EXPECT_EQ(model->removedBytes(), 40);
}

TEST_F(WindowServices, VolumeRefreshWaitsForNoScan) {
    auto model = makeModel();
    fake.volume.free = 7;
    model->refreshVolume();
    ASSERT_TRUE(test::settle(*model));
    EXPECT_EQ(model->volume().free, 7);

    test::Gate gate;
    fake.queueScan([&](ScanProgress&) {
        gate.wait();
        return resultWith({});
    });
    model->scan(false);
    fake.volume.free = 9;
    model->refreshVolume();
    test::spin(50);
    EXPECT_EQ(model->volume().free, 7) << "untouched while a scan runs";
    gate.open();
    ASSERT_TRUE(test::settle(*model));
}

TEST_F(WindowServices, PrivacySettingsOnlyWhereTheSystemHasThem) {
    EXPECT_FALSE(makeModel()->canOpenFullDiskAccessSettings());
    fake.privacySettingsPage = true;
    auto model = makeModel();
    EXPECT_TRUE(model->canOpenFullDiskAccessSettings());
    model->openFullDiskAccessSettings();
    EXPECT_EQ(fake.privacySettingsOpened, 1);
}
