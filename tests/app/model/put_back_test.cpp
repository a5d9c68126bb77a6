// Putting back from the clean log and measuring a selection or the other accounts, with fake
// services; then one clean and put back through the real engine in a fixture home.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "model/clean_order.hpp"
#include "platform/system_locations.hpp"
#include "present/clean_text.hpp"
#include "store/clean_log.hpp"
#include "support/app/fixture_home.hpp"
#include "support/app/model_fixture.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::FakeServices;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::settle;
using brimvale::test::TempTree;
using Ids = std::unordered_set<std::string>;
namespace fs = std::filesystem;

namespace {

// Fixture in which the put-back service is a fake but the clean log is a real store on disk, under
// the fake's support folder. A test can therefore compare two views of the same item: item() gives
// what the model holds, restoredOnDisk() what was actually saved.
class PuttingBack : public testing::Test {
  protected:
    // A log with one record of one item moved to the Trash in two parts.
    void SetUp() override {
        CleanRecord::Item item;
        item.id = "known:/Users/al/Library/Caches/App";
        item.title = "App cache";
        item.ok = true;
        item.moved = {{"/Users/al/Library/Caches/App", "/Users/al/.Trash/App"},
                      {"/Users/al/Library/Caches/App2", "/Users/al/.Trash/App2"}};
        // The record has to be on disk before the model is made: the model reads its stores while
        // the settle below runs, and a record saved after that would not be in the log that the
        // tests index.
        test::byTest([&] {
            return CleanLogStore(fake.support + "/cleanups")
                .save(CleanRecord(Date{1'700'000'000}, 10, {item}));
        });
        model = std::make_unique<AppModel>(fake.services());
        ASSERT_TRUE(settle(*model));
    }
    // Looks the item up in the model's log on each call instead of keeping a reference, so a test
    // sees the item as it is after a put back. The log must hold a record with an item; on a
    // cleared log front() would be undefined.
    const CleanRecord::Item& item() const { return model->log().front().items.front(); }
    // Loads the log again through a store of its own, so the answer comes from the saved file and
    // not from the model's memory. Call it after settle, since the model saves off the main
    // thread.
    bool restoredOnDisk() const {
        return test::byTest([&] { return CleanLogStore(fake.support + "/cleanups").load(); })
            .front()
            .items[0]
            .restored;
    }

    // The order of these members matters: fake is built from a path inside tree, and model from
    // the services of fake. Destruction runs the other way, so the model goes while the services
    // and the folder it uses still exist.
    TempTree tree;
    FakeServices fake{tree.path("support")};
    std::unique_ptr<AppModel> model;
};

}  // namespace

TEST_F(PuttingBack, MarkedRestoredOnlyWhenNothingIsLeftInATrash) {
    fake.clean.inTrash = {"/Users/al/.Trash/App", "/Users/al/.Trash/App2"};
    // The first part comes back, the second stays (its old place is taken).
    fake.clean.putBackAnswer = [&](const CleanRecord::Item&) {
        fake.clean.inTrash.erase("/Users/al/.Trash/App");
        return Restorer::Result{1, {"App2: something else is at its place now."}};
    };
    ASSERT_TRUE(test::offered(*model, 0, 0));
    model->putBack(item(), model->log().front());
    EXPECT_EQ(model->putBackNote(), "Putting back App cache…") << "while it is put back on a worker";
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->putBackNote(),
              "App cache is back where it was. Scan again to see it in the lists. App2: something else is at "
              "its place "
              "now.");
    // One of the two parts came back, but /Users/al/.Trash/App2 is still in the fake Trash. The
    // item therefore counts as not restored, in memory and on disk, although the note says that it
    // is back.
    EXPECT_FALSE(item().restored);
    EXPECT_TRUE(test::offered(*model, 0, 0)) << "what is still in the Trash keeps its Put Back";
    EXPECT_FALSE(restoredOnDisk());

    // Again one part back and one failure, the same count as the first time. What differs is that
    // the Trash is now empty, and that alone turns the item to restored: a failure that leaves
    // nothing behind does not keep Put Back on offer.
    fake.clean.putBackAnswer = [&](const CleanRecord::Item&) {
        fake.clean.inTrash.clear();
        return Restorer::Result{1, {"App: no longer in the Trash."}};
    };
    model->putBack(item(), model->log().front());
    ASSERT_TRUE(settle(*model));
    ASSERT_TRUE(test::settle(*model)) << "put back and saved off the main thread";
    EXPECT_TRUE(item().restored);
    EXPECT_FALSE(test::offered(*model, 0, 0));
    EXPECT_TRUE(restoredOnDisk());
}

TEST_F(PuttingBack, NothingBackLeavesTheLogAlone) {
    // A count of zero turns the note into "could not be put back" and leaves the item unmarked.
    // Three reasons are given but the expected note ends after the second, so "third" must not
    // appear in it.
    fake.clean.putBackAnswer = [](const CleanRecord::Item&) {
        return Restorer::Result{0,
                                {"App: no longer in the Trash.", "App2: no longer in the Trash.", "third"}};
    };
    model->putBack(item(), model->log().front());
    ASSERT_TRUE(settle(*model));
    EXPECT_EQ(model->putBackNote(),
              "App cache could not be put back. App: no longer in the Trash. App2: no longer in the Trash.");
    EXPECT_FALSE(item().restored);

    // A record that is no longer in the log (cleared meanwhile): no note.
    const CleanRecord gone = model->log().front();
    // The note left by the put back above has to go first, otherwise the last check could not tell
    // an old note from one set for the record that is gone.
    model->setPutBackNote(std::nullopt);
    model->clearLog();
    ASSERT_TRUE(test::settle(*model));
    // Both arguments come from the copy taken before clearLog. References into the model's own log
    // would have dangled once it was emptied.
    model->putBack(gone.items[0], gone);
    ASSERT_TRUE(settle(*model));
    EXPECT_FALSE(model->putBackNote());
}

namespace {

// Builds an item that was moved whole. Its place in the Trash is made from the last part of the
// path alone: /Users/al/Projects/webapp/node_modules becomes /Users/al/.Trash/node_modules. That
// it lay inside webapp can then be told from its old place only. Two items with the same last part
// would share one Trash path.
CleanRecord::Item movedItem(std::string title, const std::string& from) {
    CleanRecord::Item item;
    item.id = "id:" + from;
    item.title = std::move(title);
    item.ok = true;
    item.moved = {{from, "/Users/al/.Trash/" + std::string(fs::path(from).filename())}};
    return item;
}

}  // namespace

// An item whose place lay inside an item still in the Trash waits for it, also when that item is
// in another record, an earlier or a later one; once it is back, the inner item comes back.
TEST(PuttingBackNested, TheOuterItemMayBeInAnotherRecord) {
    const CleanRecord::Item outer = movedItem("webapp", "/Users/al/Projects/webapp");
    const CleanRecord::Item inner = movedItem("node_modules", "/Users/al/Projects/webapp/node_modules");
    // Both orders are run because the wait must follow from the paths and not from which record is
    // older. The two records are dated 100 seconds apart, which fixes their order in the log.
    for (bool outerFirst : {true, false}) {
        SCOPED_TRACE(outerFirst ? "the outer item cleaned first" : "the outer item cleaned later");
        TempTree tree;
        FakeServices fake{tree.path("support")};
        {
            const CleanLogStore store(fake.support + "/cleanups");
            test::byTest([&] {
                return store.save(CleanRecord(Date{1'700'000'000}, 0, {outerFirst ? outer : inner}));
            });
            test::byTest([&] {
                return store.save(CleanRecord(Date{1'700'000'100}, 0, {outerFirst ? inner : outer}));
            });
        }
        // No putBackAnswer is set in this test, so the fake's own put back answers. The last check
        // relies on it taking what it puts back out of inTrash.
        fake.clean.inTrash = {outer.moved[0].to, inner.moved[0].to};
        AppModel model(fake.services());
        ASSERT_TRUE(settle(model));
        ASSERT_EQ(model.log().size(), 2u);
        // The log lists the later record first. With outerFirst the inner item was saved second,
        // at 1'700'000'100, and is found at index 0; otherwise it is at index 1. The outer record
        // has the other index.
        const CleanRecord& innerRecord = model.log()[outerFirst ? 0 : 1];

        model.putBack(innerRecord.items[0], innerRecord);
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(model.putBackNote(), "Put back webapp first: node_modules was inside it.");
        EXPECT_TRUE(fake.clean.inTrash.contains(inner.moved[0].to)) << "nothing is made at webapp's place";
        // The record holds the inner item alone, so Put Back All has to look for the outer item in
        // the rest of the log too, and gives the same note as the single row did.
        model.putBackAll(innerRecord);
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(model.putBackNote(), "Put back webapp first: node_modules was inside it.");
        EXPECT_TRUE(fake.clean.inTrash.contains(inner.moved[0].to));

        const CleanRecord& outerRecord = model.log()[outerFirst ? 1 : 0];
        model.putBack(outerRecord.items[0], outerRecord);
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(model.putBackNote(), "webapp is back where it was. Scan again to see it in the lists.");
        // The log is indexed again here instead of going through innerRecord, since a reference
        // taken before the outer item's put back need not outlive a change to the log.
        model.putBack(model.log()[outerFirst ? 0 : 1].items[0], model.log()[outerFirst ? 0 : 1]);
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(model.putBackNote(),
                  "node_modules is back where it was. Scan again to see it in the lists.");
        EXPECT_TRUE(fake.clean.inTrash.empty());
    }
}

// Put Back All where the outer item cannot come back: the items inside it wait for it, and the note
// still says why the outer item stayed.
TEST(PuttingBackNested, WhyTheOuterItemStayedIsKept) {
    TempTree tree;
    FakeServices fake{tree.path("support")};
    const CleanRecord::Item outer = movedItem("webapp", "/Users/al/Projects/webapp");
    const CleanRecord::Item inner = movedItem("node_modules", "/Users/al/Projects/webapp/node_modules");
    const CleanRecord::Item big = movedItem("big.bin", "/Users/al/Projects/webapp/node_modules/big.bin");
    test::byTest([&] {
        return CleanLogStore(fake.support + "/cleanups")
            .save(CleanRecord(Date{1'700'000'000}, 0, {big, inner, outer}));
    });
    fake.clean.inTrash = {outer.moved[0].to, inner.moved[0].to, big.moved[0].to};
    // Refuses whatever it is asked to put back and leaves inTrash as it was. So webapp stays in
    // the Trash for the whole run, and the two items inside it have something to wait for.
    fake.clean.putBackAnswer = [](const CleanRecord::Item& item) {
        return Restorer::Result{0, {item.title + ": something else is at its place now."}};
    };
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";

    model.putBackAll(model.log().front());
    ASSERT_TRUE(settle(model));
    // The record is big, inner, outer, but webapp is tried first and its reason leads the note.
    // The other two are not tried, else the fake's refusal for them would be in the note. Both
    // name webapp, the outermost item in the way: big.bin does not name node_modules, although it
    // lay inside that as well.
    EXPECT_EQ(model.putBackNote(),
              "webapp could not be put back. webapp: something else is at its place now. Put back webapp "
              "first: node_modules was inside it. Put back webapp first: big.bin was inside it.");
    for (std::size_t i = 0; i < model.log().front().items.size(); ++i)
        EXPECT_TRUE(test::offered(model, 0, i));

    // Emptied from the Trash since: the button still gets an answer.
    fake.clean.inTrash.clear();
    model.putBackAll(model.log().front());
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.putBackNote(), "Nothing of this clean is left in the Trash to put back.");
}

TEST(Measuring, SelectionFromTheFloorUpOnceAndAccountsByPath) {
    TempTree tree;
    FakeServices fake{tree.path("support")};
    AppModel model(fake.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    // An account row starts with 0 bytes and no action. Its path, /home/sam, is what the measured
    // sizes are matched against further down.
    Finding account = finding("account:/home/sam", Section::volumes, 0, Safety::info, false,
                              CleanAction::none, {"/home/sam"});
    account.title = "Account sam";
    model.show(resultWith({
        finding("at-floor", Section::largeFiles, 20'000'000, Safety::review, false),
        finding("below", Section::largeFiles, 19'999'999, Safety::review, false),
        finding("command", Section::developer, 90'000'000, Safety::safe, false,
                CleanAction(CleanAction::command, {"npm", "cache", "clean"})),
        account,
    }));
    // One finding for each side of the choice: exactly 20'000'000 bytes is measured, 19'999'999 is
    // one byte too small, and the command is left out in spite of its 90'000'000 bytes because it
    // is cleaned by running something.
    model.setSelected({"at-floor", "below", "command"});
    // The fake has a figure for all three ids, so measuring too much would show in measured() and
    // in the sums instead of passing unnoticed.
    fake.clean.frees = {{"at-floor", 5'000'000}, {"below", 1}, {"command", 1}};

    model.measureSelection();
    EXPECT_TRUE(model.measuringReclaim());
    model.measureSelection();  // one at a time
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model.measuringReclaim());
    EXPECT_EQ(model.measured(), (Ids{"at-floor"}));
    EXPECT_EQ(model.findings()[0].frees, 5'000'000);
    EXPECT_FALSE(model.findings()[1].frees);
    // The measured figure takes the place of the listed size for at-floor, 5'000'000 instead of
    // 20'000'000. The two others keep their listed sizes, which gives 114'999'999.
    EXPECT_EQ(model.selectedBytes(), 5'000'000 + 19'999'999 + 90'000'000);
    model.measureSelection();
    EXPECT_FALSE(model.measuringReclaim()) << "measured once per shown result";

    // The password prompt cancelled: a note, and no size changes.
    fake.clean.accounts = {{{"/home/sam", 42}}, "The password dialog was cancelled."};
    // The answer carries a size of 42 along with the note. The note wins: the account's bytes stay
    // at 0 and the 42 is dropped.
    model.measureAccounts();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.accountsNote(), "The password dialog was cancelled.");
    EXPECT_EQ(model.otherAccounts().front().bytes, 0);

    // /home/gone matches no finding, so its 7 bytes are ignored and no row is added for it. The
    // size for /home/sam lands, and a run without a note also clears the one left by the cancelled
    // prompt.
    fake.clean.accounts = {{{"/home/sam", 42}, {"/home/gone", 7}}, std::nullopt};
    model.measureAccounts();
    EXPECT_TRUE(model.measuringAccounts());
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model.accountsNote());
    ASSERT_EQ(model.otherAccounts().size(), 1u);
    EXPECT_EQ(model.otherAccounts().front().bytes, 42);
    EXPECT_EQ(model.otherAccounts().front().detail,
              "Another account of this Mac, measured with your password.");
}

// The real engine in a fixture home: a cache folder and a file go to the Trash, the clean log
// holds them, and putting them back brings them to their places.
TEST(CleanInAFixtureHome, TrashThenPutBack) {
    test::FixtureHome fixture;
    const std::string& home = fixture.home;
    const std::string& cache = fixture.cache;
    const std::string& download = fixture.download;
    AppModel model(fixture.services());
    EXPECT_TRUE(test::settle(model)) << "the stores are read";
    model.show(fixture.result());
    model.setSelected({"known:cache", "download:setup"});

    model.clean(false, false, false);
    ASSERT_TRUE(settle(model));
    ASSERT_TRUE(model.outcomes());
    for (const CleanOutcome& o : *model.outcomes()) EXPECT_TRUE(o.ok) << o.id << ": " << o.message;
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(download));
    EXPECT_TRUE(model.findings().empty());
    EXPECT_EQ(model.removedBytes(), 8192);

    ASSERT_EQ(model.log().size(), 1u);
    // A copy, because the loop puts items back while it walks over them and the model marks its
    // own log as it goes. The restored flags in this copy stay as they were after the clean, so
    // the later checks read model.log() again.
    const CleanRecord record = model.log().front();
    ASSERT_EQ(record.items.size(), 2u);
    for (const CleanRecord::Item& item : record.items) {
        ASSERT_EQ(item.moved.size(), 1u);
        EXPECT_TRUE(item.moved[0].to.starts_with(home + "/.Trash/")) << item.moved[0].to;
        // The index is the distance of the item from the start of the vector, which works because
        // item is a reference into record.items. The copy has the items in the log's order, so the
        // same index fits both.
        EXPECT_TRUE(test::offered(model, 0, static_cast<std::size_t>(&item - record.items.data())));
        model.putBack(item, record);
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(model.putBackNote(),
                  item.title + " is back where it was. Scan again to see it in the lists.");
    }
    EXPECT_TRUE(fs::exists(cache + "/blob"));
    EXPECT_TRUE(fs::exists(download));
    for (const CleanRecord::Item& item : model.log().front().items) EXPECT_TRUE(item.restored);
    // The store is read back only after this settle, since the marks are saved off the main
    // thread. Checking items[1], the last one put back, shows that the second save reached the
    // file too.
    ASSERT_TRUE(test::settle(model));
    EXPECT_TRUE(test::byTest([&] { return CleanLogStore(fixture.tree.path("support/cleanups")).load(); })
                    .front()
                    .items[1]
                    .restored);
}

// The real engine in a fixture home, with a finding inside another of a different action: the one
// inside goes first and ends as its own line says, the figures of the confirm sheet give each
// byte to the action that takes it, and the log counts each byte once.
TEST(CleanInAFixtureHome, AFindingInsideAnotherGoesFirstAndCountsOnce) {
    enum class End { trash, gone };
    struct Case {
        const char* what;
        CleanAction::Kind folder, file;
        std::vector<std::string> order;                        // ids as cleaned and recorded
        std::int64_t emptiedOrDeleted, toTheTrash;             // the cards
        std::vector<std::pair<std::string, std::string>> how;  // by id
        End folderEnd, fileEnd;
    };
    // The folder is listed with 10000 bytes and the file inside it with 3000. Where their actions
    // differ, the folder's action takes the remaining 7000. In the third case everything goes to
    // the Trash, so the cards say 0 and 10000 and not the 23000 that the three listed sizes add up
    // to.
    const std::vector<Case> cases{
        {"a file to the Trash inside a folder to delete",
         CleanAction::delete_,
         CleanAction::trash,
         {"large:rlib", "build:target"},
         7000,
         3000,
         {{"large:rlib", "Moved to the Trash"}, {"build:target", "Deleted"}},
         End::gone,
         End::trash},
        {"a file to delete inside a folder to the Trash",
         CleanAction::trash,
         CleanAction::delete_,
         {"large:rlib", "build:target"},
         3000,
         7000,
         {{"large:rlib", "Deleted"}, {"build:target", "Moved to the Trash"}},
         End::trash,
         End::gone},
        {"the folder ticked twice: one goes with the other, and is not said to be moved",
         CleanAction::trash,
         CleanAction::trash,
         {"large:rlib", "twice:target", "build:target"},
         0,
         10000,
         {{"large:rlib", "Moved to the Trash"},
          {"twice:target", "Moved to the Trash"},
          {"build:target", "In the Trash with tool's build folder"}},
         End::trash,
         End::trash},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FixtureHome fixture;
        const std::string& home = fixture.home;
        const std::string target = fixture.tree.dir("home/Code/tool/target");
        const std::string rlib = fixture.tree.file("home/Code/tool/target/debug/tool.rlib", "built");
        // A second file in the folder, so that something is left in it once tool.rlib has gone
        // ahead. Where other.d is found afterwards tells whether the folder was moved or deleted.
        fixture.tree.file("home/Code/tool/target/debug/other.d", "deps");
        // The folder is the safer of the two: the safety order alone would take it first.
        std::vector<Finding> findings{
            finding("build:target", Section::developer, 10000, Safety::review, true, c.folder, {target}),
            finding("large:rlib", Section::largeFiles, 3000, Safety::careful, true, c.file, {rlib})};
        findings.front().title = "target";
        // Three expected ids mark the case with the folder ticked twice. The extra finding has the
        // same path and action under another title, and that title is what the line of
        // build:target must name as the one that took the folder along.
        if (c.order.size() == 3) {
            findings.push_back(finding("twice:target", Section::developer, 10000, Safety::careful, true,
                                       c.folder, {target}));
            findings.back().title = "tool's build folder";
        }
        AppModel model(fixture.services());
        EXPECT_TRUE(test::settle(model)) << "the stores are read";
        model.show(resultWith(findings, home));
        Ids ids;
        for (const Finding& f : findings) ids.insert(f.id);
        model.setSelected(ids);

        // The sheet is worked out before the clean, while the paths are still in place. Its cards
        // must add up to selectedBytes, which counts overlapping findings once.
        const Present::Confirm confirm =
            Present::confirm(model.selectedInPlace(), false, home, [](const std::string&) { return false; });
        EXPECT_EQ(confirm.cards[0].bytes, c.emptiedOrDeleted);
        EXPECT_EQ(confirm.cards[1].bytes, c.toTheTrash);
        EXPECT_EQ(confirm.cards[0].bytes + confirm.cards[1].bytes, model.selectedBytes()) << "the title";
        // shares runs parallel to listed, with the same index for the same finding. A share may be
        // smaller than the finding's own size, as with 7000 of the folder's 10000, but not larger.
        for (std::size_t i = 0; i < confirm.listed.size(); ++i)
            EXPECT_LE(confirm.shares[i], confirm.listed[i]->bytes) << confirm.listed[i]->id;

        model.clean(false, false, false);
        ASSERT_TRUE(settle(model));
        for (const CleanOutcome& o : *model.outcomes()) EXPECT_TRUE(o.ok) << o.id << ": " << o.message;
        ASSERT_EQ(model.log().size(), 1u);
        const CleanRecord record = model.log().front();
        std::vector<std::string> order;
        for (const CleanRecord::Item& item : record.items) {
            order.push_back(item.id);
            for (const auto& [id, how] : c.how)
                if (id == item.id) {
                    EXPECT_EQ(item.how, how) << id;
                }
        }
        EXPECT_EQ(order, c.order);
        // Adding the items' listed sizes would give 13000, or 23000 with the folder ticked twice.
        // The record and removedBytes must both stay at 10000, the size of the folder with all
        // that was in it.
        EXPECT_EQ(record.bytes(), 10000) << "the log's header: every byte once";
        EXPECT_EQ(model.removedBytes(), 10000);

        // Where each ends: the folder's Trash copy no longer holds the file that went first.
        const std::string trash = home + "/.Trash/";
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(rlib));
        EXPECT_EQ(fs::exists(trash + "target/debug/other.d"), c.folderEnd == End::trash);
        EXPECT_FALSE(fs::exists(trash + "target/debug/tool.rlib"));
        // The file went on its own, so it lies at the top of the Trash under its bare name and not
        // below target/debug, if it was to be kept at all.
        EXPECT_EQ(fs::exists(trash + "tool.rlib"), c.fileEnd == End::trash);
        const CleanRecord::Item& file = record.items.front();
        EXPECT_EQ(test::offered(model, 0, 0), c.fileEnd == End::trash);
        // Holds for the first case alone. There the folder is deleted for good, so nothing in the
        // Trash is in the file's way and its put back has to make target/debug again. In the third
        // case the folder is still in the Trash, and the file would have to wait for it.
        if (c.fileEnd == End::trash && c.folderEnd == End::gone) {
            model.putBack(file, record);
            ASSERT_TRUE(settle(model));
            EXPECT_TRUE(fs::exists(rlib)) << "Put Back brings it to its place";
        }
        // The last item is build:target. Its folder was taken along by twice:target, so that row
        // is the one that brings it back.
        if (c.order.size() == 3) {
            EXPECT_FALSE(test::offered(model, 0, record.items.size() - 1)) << "no Put Back of its own";
        }
    }
}

// The real engine in a fixture home: a project zipped to the Trash with its node_modules and a large
// file inside them. The clean goes inside-out; Put Back goes outside-in, and an item whose place lay
// in an item still in the Trash waits for it, so that nothing makes the outer item's place again.
TEST(CleanInAFixtureHome, NestedItemsComeBackOutsideIn) {
    enum class Way { allAtOnce, innerRowsFirst };
    for (Way way : {Way::allAtOnce, Way::innerRowsFirst}) {
        SCOPED_TRACE(way == Way::allAtOnce ? "Put Back All" : "the inner rows alone first");
        test::FixtureHome fixture;
        const std::string& home = fixture.home;
        const std::string webapp = fixture.tree.dir("home/Projects/webapp");
        fixture.tree.file("home/Projects/webapp/index.js", "app");
        const std::string modules = fixture.tree.dir("home/Projects/webapp/node_modules");
        fixture.tree.file("home/Projects/webapp/node_modules/pkg/index.js", "pkg");
        const std::string big = fixture.tree.file("home/Projects/webapp/node_modules/big/big.bin", "big");
        // The findings are given from the outside in, 9000 bytes around 6000 around 3000. The
        // record checked below has big.bin first and the project last, so the clean has to turn
        // this order round.
        std::vector<Finding> findings{finding("project:" + webapp, Section::git, 9000, Safety::careful, true,
                                              CleanAction::trash, {webapp}),
                                      finding("build:" + modules, Section::developer, 6000, Safety::safe,
                                              true, CleanAction::trash, {modules}),
                                      finding("large:" + big, Section::largeFiles, 3000, Safety::review, true,
                                              CleanAction::trash, {big})};
        findings[0].title = "webapp";
        findings[1].title = "node_modules";
        findings[2].title = "big.bin";
        AppModel model(fixture.services());
        EXPECT_TRUE(test::settle(model)) << "the stores are read";
        model.show(resultWith(findings, home));
        model.setSelected({findings[0].id, findings[1].id, findings[2].id});
        // The second flag is set here, unlike in the cleans of the other tests, and the project's
        // item is expected to be an archive afterwards.
        model.clean(false, true, false);
        ASSERT_TRUE(settle(model));
        for (const CleanOutcome& o : *model.outcomes()) ASSERT_TRUE(o.ok) << o.id << ": " << o.message;
        ASSERT_FALSE(fs::exists(webapp));
        const CleanRecord record = model.log().front();
        ASSERT_EQ(record.items.size(), 3u);
        EXPECT_EQ(record.items[0].title, "big.bin") << "cleaned inside-out";
        EXPECT_TRUE(record.items[2].archive) << "the project was zipped";

        if (way == Way::innerRowsFirst) {
            // Index 0 is big.bin and index 1 is node_modules. Both are told to wait for webapp,
            // and both must keep their Put Back, since a refusal leaves them in the Trash.
            for (std::size_t inner : {0u, 1u}) {
                model.putBack(model.log().front().items[inner], model.log().front());
                ASSERT_TRUE(settle(model));
                EXPECT_EQ(model.putBackNote(),
                          "Put back webapp first: " + record.items[inner].title + " was inside it.");
                EXPECT_FALSE(fs::exists(webapp)) << "nothing is made at the project's place";
                EXPECT_TRUE(test::offered(model, 0, inner));
            }
            model.putBack(model.log().front().items[2], model.log().front());
            ASSERT_TRUE(settle(model));
            ASSERT_TRUE(fs::exists(webapp + "/index.js"));
            // With webapp restored, node_modules is the nearest thing still in the Trash around
            // big.bin, so the note names another item than it did a moment ago.
            model.putBack(model.log().front().items[0], model.log().front());
            ASSERT_TRUE(settle(model));
            EXPECT_EQ(model.putBackNote(), "Put back node_modules first: big.bin was inside it.")
                << "the project is back: the one still in the Trash around it is named";
        }
        // All three items are left in the first way. In the second webapp is already back, so two
        // are left and the count in the note must not include it.
        model.putBackAll(model.log().front());
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(model.putBackNote(),
                  std::string(way == Way::allAtOnce ? "3" : "2") +
                      " items are back where they were. Scan again to see them in the lists.")
            << "how many came back, not the last one alone";
        EXPECT_TRUE(fs::exists(webapp + "/index.js"));
        EXPECT_TRUE(fs::exists(modules + "/pkg/index.js"));
        EXPECT_TRUE(fs::exists(big));
        for (const CleanRecord::Item& item : model.log().front().items)
            EXPECT_TRUE(item.restored) << item.title;
        EXPECT_TRUE(fs::is_empty(home + "/.Trash")) << "nothing stays behind in the Trash";
    }
}

// Put Back All's order: what lay inside another item comes after it, whatever the record's order;
// otherwise the record's order reversed.
TEST(PutBackOrder, OutsideInThenTheRecordReversed) {
    // Makes an item from its old places alone; the "/t/" destinations are filler for the second
    // half of each pair. An empty list gives an item with nothing moved.
    const auto item = [](std::vector<std::string> from) {
        CleanRecord::Item out;
        for (const std::string& f : from) out.moved.push_back({f, "/t/" + f});
        return out;
    };
    // The result holds indexes into the given list, in the order of putting back. Here the list
    // runs from the inside out, so reversing it already puts the outer places first.
    EXPECT_EQ(CleanOrder::putBackOrder({item({"/h/a/b/c"}), item({"/h/a/b"}), item({"/h/a"})}),
              (std::vector<std::size_t>{2, 1, 0}));
    // Plain reversal would give 3, 2, 1, 0. Item 2, /h/a/b, lies inside item 0, /h/a, and has to
    // come after it, which gives 3, 1, 0, 2. Item 3 shares the letters /h/a with item 0 but is a
    // folder beside it, so it keeps its place at the front.
    EXPECT_EQ(CleanOrder::putBackOrder({item({"/h/a"}), item({"/h/x"}), item({"/h/a/b"}), item({"/h/ab"})}),
              (std::vector<std::size_t>{3, 1, 0, 2}))
        << "a sibling with a longer name is not inside";
    // The item with nothing moved lies inside nothing and keeps its reversed place in the middle.
    // The first item has two old places, and /h/a/in lies inside item 2.
    EXPECT_EQ(CleanOrder::putBackOrder({item({"/h/a/in", "/h/z"}), item({}), item({"/h/a"})}),
              (std::vector<std::size_t>{2, 1, 0}))
        << "one place inside is enough to wait";
}
