/*
 * Runs an AppModel on fake services to check report export, the refresh of the volume's free space
 * and the link to the system's privacy settings. The fields of the fake are the script: a test
 * changes one, calls the model and looks at what the fake recorded or what file appeared. The
 * model sees changes made to the fake after it was built, such as a new save path. Exports and
 * scans finish in the background, so a test settles the model before it reads their results.
 */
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
    // Each test makes its own model, so it can set up the fake first. The model is a local of the
    // test body and is therefore gone before the fake it uses.
    std::unique_ptr<AppModel> makeModel() { return std::make_unique<AppModel>(fake.services()); }

    // Must be declared before the fake, whose support folder is a path in this tree.
    TempTree tree;
    FakeServices fake{tree.path("support")};
};

}  // namespace

TEST_F(WindowServices, ExportWritesTheListedFindingsWithTheirTicks) {
    auto model = makeModel();
    model->exportReport(false);
    EXPECT_TRUE(fake.proposedNames.empty()) << "nothing to export before a result";

    model->show(resultWith({finding("movie", Section::largeFiles, 2'000'000, Safety::safe, true),
                            finding("gone", Section::largeFiles, 5'000'000, Safety::review, false)}));
    // Leaves one finding of the two, so the file shows whether exclusions are applied at export.
    model->exclude(model->findings()[1]);
    // True asks for CSV and false for Markdown, and the proposed name's ending follows that
    // choice.
    fake.savePath = tree.path("out.csv");
    model->exportReport(true);
    ASSERT_TRUE(test::settle(*model));
    ASSERT_EQ(fake.proposedNames.size(), 1u);
    EXPECT_TRUE(fake.proposedNames[0].starts_with("Brimvale 20")) << fake.proposedNames[0];
    EXPECT_TRUE(fake.proposedNames[0].ends_with(".csv"));
    const auto csv = Files::read(*fake.savePath);
    ASSERT_TRUE(csv);
    EXPECT_NE(csv->find("Title movie,2000000"), std::string::npos) << *csv;
    EXPECT_EQ(csv->find("Title gone"), std::string::npos) << "excluded findings stay out";

    fake.savePath = tree.path("report.md");
    model->exportReport(false);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_TRUE(fake.proposedNames.back().ends_with(".md"));
    const auto markdown = Files::read(*fake.savePath);
    ASSERT_TRUE(markdown);
    EXPECT_NE(markdown->find("| x |"), std::string::npos) << "the ticked plan finding is marked";
    EXPECT_FALSE(model->outcomes().has_value());

    // A cancelled panel writes nothing; a failed write is one failed outcome titled "Export", for
    // the result sheet: the file and the system's words.
    fake.savePath.reset();
    model->exportReport(false);
    ASSERT_TRUE(test::settle(*model));
    EXPECT_FALSE(model->outcomes().has_value());
    // The parent folders do not exist, so opening the file fails. The outcome carries the system's
    // text for that error, and the path serves as its id.
    fake.savePath = tree.path("no/such/folder/report.md");
    model->exportReport(false);
    ASSERT_TRUE(test::settle(*model));
    ASSERT_TRUE(model->outcomes().has_value());
    ASSERT_EQ(model->outcomes()->size(), 1u);
    const CleanOutcome& failed = model->outcomes()->front();
    EXPECT_EQ(failed.id, *fake.savePath);
    EXPECT_EQ(failed.title, "Export");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "No such file or directory.");
}

TEST_F(WindowServices, VolumeRefreshWaitsForNoScan) {
    auto model = makeModel();
    fake.volume.free = 7;
    model->refreshVolume();
    EXPECT_EQ(model->volume().free, 7);

    // Holds the scan inside its worker until the gate opens. The scan captures the gate by
    // reference, so the model has to settle before this function returns, and settling before the
    // gate opens would wait on a scan that cannot end.
    test::Gate gate;
    fake.queueScan([&](ScanProgress&) {
        gate.wait();
        return resultWith({});
    });
    model->scan(false);
    fake.volume.free = 9;
    model->refreshVolume();
    EXPECT_EQ(model->volume().free, 7) << "untouched while a scan runs";
    gate.open();
    ASSERT_TRUE(test::settle(*model));
}

TEST_F(WindowServices, PrivacySettingsOnlyWhereTheSystemHasThem) {
    // This model is a temporary made while the page is missing. The page is switched on before the
    // next model is built.
    EXPECT_FALSE(makeModel()->canOpenFullDiskAccessSettings());
    fake.privacySettingsPage = true;
    auto model = makeModel();
    EXPECT_TRUE(model->canOpenFullDiskAccessSettings());
    model->openFullDiskAccessSettings();
    EXPECT_EQ(fake.privacySettingsOpened, 1);
}
