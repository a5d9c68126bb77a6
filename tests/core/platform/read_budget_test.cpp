// The account that readers of other programs' files draw on together, and the property-list reader
// drawing on it: what a file builds is reserved before it is built, in proportion to the file and
// never past a fixed ceiling, and readers at once share one account.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/plist.hpp"
#include "platform/plist_shape.hpp"
#include "support/plist_inputs.hpp"
#include "support/special_files.hpp"
#include "support/temp_tree.hpp"
#include "util/read_budget.hpp"

using namespace brimvale;

namespace {

// An XML property list: one array of `items` <true/> values, seven bytes each.
std::string trues(std::size_t items) {
    std::string out = "<plist><array>";
    out.reserve(out.size() + 7 * items + 16);
    for (std::size_t i = 0; i < items; ++i) out += "<true/>";
    return out + "</array></plist>";
}

}  // namespace

TEST(ReadBudget, GrantsWhatItHoldsWaitsForWhatIsGivenBackAndRefusesTheRest) {
    ReadBudget account(100);
    ReadBudget::Reservation first = account.reserve(60);
    ASSERT_TRUE(first);
    EXPECT_EQ(account.inUse(), 60);
    EXPECT_FALSE(account.reserve(41, 0));  // no wait
    EXPECT_TRUE(account.reserve(0, 0));

    // More than the account holds is refused at once, however long the reader would wait.
    bool granted = true;
    EXPECT_TRUE(test::finishesWithin([&] { granted = bool(account.reserve(101, 3600)); }, 60, {}));
    EXPECT_FALSE(granted);

    // What another reader gives back comes to the one waiting; a wait that runs out is a refusal.
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first = ReadBudget::Reservation();
    });
    ReadBudget::Reservation second = account.reserve(90, 60);
    giver.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(account.inUse(), 90);
    EXPECT_FALSE(account.reserve(20, 0.05));

    second.shrinkTo(30);
    EXPECT_EQ(second.bytes(), 30);
    EXPECT_EQ(account.inUse(), 30);
    ReadBudget::Reservation moved = std::move(second);
    EXPECT_EQ(account.inUse(), 30);
    moved = ReadBudget::Reservation();
    EXPECT_EQ(account.inUse(), 0);
    EXPECT_EQ(account.peak(), 90);
    EXPECT_EQ(account.refused(), 3);
}

TEST(ReadBudget, ReadersAreServedInTheOrderTheyAskedAndWaitForTheirTurn) {
    // A large reader waits behind one holding most of the account; a small one that asks later
    // would fit at once, but waits behind it rather than starve it. The two never fit together,
    // so the small one is served only once the large one has given its share back.
    ReadBudget account(100);
    ReadBudget::Reservation first = account.reserve(60);
    std::vector<int> order;
    std::mutex lock;
    const auto reader = [&](std::int64_t bytes, int name) {
        return std::thread([&, bytes, name] {
            ReadBudget::Reservation mine = account.reserve(bytes);  // no time limit
            ASSERT_TRUE(mine);
            const std::lock_guard<std::mutex> held(lock);
            order.push_back(name);
        });
    };
    std::thread large = reader(95, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the large one is in line
    std::thread small = reader(10, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        const std::lock_guard<std::mutex> held(lock);
        EXPECT_TRUE(order.empty());
    }
    first = ReadBudget::Reservation();
    large.join();
    small.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(account.refused(), 0);
}

TEST(PlistBudget, AFileBuildsNoMoreThanItsBudgetAndTheAccountGrants) {
    test::TempTree tree;
    // Within the budget: the file and what it builds are reserved while it is read, and given back.
    const std::string small = tree.file("small.plist", trues(1'000));
    ReadBudget account;
    const auto read = Plist::readFile(small, Files::Links::refuse, account);
    ASSERT_TRUE(read && read->array());
    EXPECT_EQ(read->array()->size(), 1'000u);
    const auto cost = PlistShape::xmlCost(trues(1'000));
    ASSERT_TRUE(cost);
    EXPECT_EQ(cost->nodes, 1'001u);
    EXPECT_GE(account.peak(), static_cast<std::int64_t>(cost->bytes()));
    EXPECT_EQ(account.inUse(), 0);

    // An XML list of more <true/> items than the ceiling allows nodes: refused after a scan of its
    // text, before libplist builds anything.
    const std::string over = trues(PlistShape::kMaxBuilt / PlistShape::kNodeBytes);
    EXPECT_FALSE(PlistShape::xmlCost(over));
    EXPECT_FALSE(Plist::parse(over, account));
    EXPECT_EQ(account.refused(), 0);  // refused by its shape, not for want of memory

    // A dictionary of more keys than any a scanner reads: libplist's XML reader would take time
    // growing with the square of them.
    const auto dict = [](std::uint32_t keys) {
        std::string out = "<plist><dict>";
        for (std::uint32_t i = 0; i < keys; ++i) out += "<key>" + std::to_string(i) + "</key><true/>";
        return out + "</dict></plist>";
    };
    const auto most = Plist::parse(dict(PlistShape::kMaxKeys), account);
    ASSERT_TRUE(most && most->dict());
    EXPECT_EQ(most->dict()->size(), PlistShape::kMaxKeys);
    EXPECT_FALSE(Plist::parse(dict(PlistShape::kMaxKeys + 1), account));

    // Larger than any metadata list: not read at all, nothing reserved.
    const std::string huge = tree.path("huge.plist");
    tree.file("huge.plist", trues(16));
    ASSERT_EQ(::truncate(huge.c_str(), Plist::kMaxBytes + 1), 0);
    ReadBudget untouched;
    EXPECT_FALSE(Plist::readFile(huge, Files::Links::refuse, untouched));
    EXPECT_EQ(untouched.peak(), 0);
    EXPECT_EQ(untouched.refused(), 0);

    // An account that cannot spare what the file builds: unreadable, not a crash.
    ReadBudget tiny(1'000);
    EXPECT_FALSE(Plist::readFile(small, Files::Links::refuse, tiny));
    EXPECT_FALSE(Plist::parse(trues(1'000), tiny));
    EXPECT_EQ(tiny.refused(), 2);
    EXPECT_EQ(tiny.inUse(), 0);
}

TEST(PlistBudget, ReadersAtOnceDrawOnOneAccount) {
    // One list hard-linked into many places and read on many threads: the account holds one read
    // at a time, so the others wait for their turn; each reads the whole list and none builds past
    // the account.
    test::TempTree tree;
    const std::string list = tree.file("a/Info.plist", trues(30'000));
    std::vector<std::string> links{list};
    for (int i = 1; i < 8; ++i)
        links.push_back(tree.hardlink("b" + std::to_string(i) + "/Info.plist", "a/Info.plist"));
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(list));
    const std::int64_t one = size + static_cast<std::int64_t>(PlistShape::mostFor(size));
    ReadBudget account(one + one / 2);

    std::atomic<int> whole{0}, unreadable{0}, partial{0};
    std::vector<std::thread> readers;
    for (const std::string& path : links)
        readers.emplace_back([&, path] {
            const auto read = Plist::readFile(path, Files::Links::refuse, account);
            if (!read)
                ++unreadable;
            else if (read->array() && read->array()->size() == 30'000)
                ++whole;
            else
                ++partial;
        });
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(whole, 8);
    EXPECT_EQ(unreadable, 0);
    EXPECT_EQ(partial, 0);
    EXPECT_EQ(account.refused(), 0);
    EXPECT_GE(account.peak(), one);
    EXPECT_EQ(account.inUse(), 0);
}
