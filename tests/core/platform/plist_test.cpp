/*
 * Covers property lists and atomic file writes. One sample value goes through both encodings and
 * also supplies the bytes for the file tests, so changing it affects several tests. Reading
 * unusable input is expected to give an empty result. The last test needs a folder of its own,
 * because it counts what is left there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "model/date.hpp"
#include "platform/plist.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;

namespace {
PlistValue sample() {
    // The blob is given its length, 3, because it starts with a NUL and would otherwise be cut to
    // nothing.
    return PlistDict{
        {"CFBundleIdentifier", "com.example.App"},
        {"Count", std::int64_t{42}},
        {"Negative", std::int64_t{-7}},
        {"Ratio", 0.5},
        {"Enabled", true},
        {"When", Date{1'700'000'000}},
        {"Blob", PlistData{std::string("\x00\x01\xff", 3)}},
        {"ProgramArguments", PlistArray{"/usr/bin/true", "--flag"}},
        {"Nested", PlistDict{{"Key", "value"}}},
    };
}
}  // namespace

TEST(Plist, XmlAndBinaryRoundTrip) {
    for (bool binary : {false, true}) {
        std::string bytes = binary ? Plist::toBinary(sample()) : Plist::toXml(sample());
        auto back = Plist::parse(bytes);
        ASSERT_TRUE(back) << binary;
        EXPECT_EQ(*back, sample()) << binary;
    }
}

// A round trip alone would pass if reading and writing shared the same wrong epoch; fixed text for
// 1,700,000,000 seconds after 1970 catches that.
TEST(Plist, DateEpochMatchesTheReferenceDate) {
    // A date written as XML text by another program must read as that instant.
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>d</key><date>2023-11-14T22:13:20Z</date></dict></plist>)";
    auto v = Plist::parse(xml);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->find("d") && v->find("d")->date());
    EXPECT_EQ(*v->find("d")->date(), Date{1'700'000'000});
    EXPECT_NE(Plist::toXml(PlistDict{{"d", Date{1'700'000'000}}}).find("2023-11-14T22:13:20Z"),
              std::string::npos);
}

TEST(Plist, Files) {
    test::TempTree tree;
    std::string good = tree.file("Info.plist", Plist::toXml(sample()));
    auto read = Plist::readFile(good);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stringAt("CFBundleIdentifier"), "com.example.App");
    // A number is not turned into text: Count holds 42, yet asking for a string finds none.
    EXPECT_FALSE(read->stringAt("Count"));
    EXPECT_FALSE(read->stringAt("Missing"));
    EXPECT_FALSE(Plist::readFile(tree.path("missing.plist")));
    EXPECT_FALSE(Plist::readFile(tree.file("garbage.plist", "not a plist at all")));
    EXPECT_FALSE(Plist::readFile(tree.file("empty.plist", "")));
    // Twenty bytes keep the header but lose the trailer at the end, which a reader needs to find
    // the objects.
    EXPECT_FALSE(Plist::readFile(tree.file("truncated.plist", Plist::toBinary(sample()).substr(0, 20))));
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    test::TempTree tree;
    std::string target = tree.path("store.json");
    ASSERT_TRUE(Files::writeAtomically(target, "first"));
    ASSERT_TRUE(Files::writeAtomically(target, "second"));
    EXPECT_EQ(Files::read(target), "second");
    EXPECT_FALSE(Files::writeAtomically(tree.path("no/such/folder/x.json"), "x"));
    int entries = 0;
    // Each regular file adds one, so a leftover temporary beside store.json would make it two.
    for (auto& e : std::filesystem::directory_iterator(tree.root())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}
