/*
 * Checks what a finding works out from its fields, the enumerations it is built on, how a list of
 * parts is cut to a short one, and how a clean action passes into JSON and back. The table-driven
 * tests stream the row's name or text into the expectation, so a failure tells which row broke. No
 * state is shared between tests: sample() builds a new finding per call, with the action as its
 * one variable.
 */
#include <gtest/gtest.h>

#include "model/codec.hpp"
#include "model/finding.hpp"

using namespace brimvale;

namespace {
Finding sample(CleanAction action = CleanAction::trash) {
    return Finding("known:/x", Section::caches, "Caches", "X", "detail", {"/x"}, 42, Safety::safe, action);
}
}  // namespace

TEST(Finding, DerivedValues) {
    Finding f = sample();
    // An unset frees and a zero one mean different things. Unset makes reclaim() fall back to the
    // finding's 42 bytes, while 0 is a real answer and gives 0, so testing frees for truth instead
    // of presence would break the last check.
    EXPECT_FALSE(f.frees.has_value());
    EXPECT_EQ(f.reclaim(), 42);
    f.frees = 0;
    EXPECT_EQ(f.reclaim(), 0);

    struct Case {
        CleanAction::Kind kind;
        bool actionable;
        bool admin;
    };
    // The list type is spelled out because a range-for cannot deduce it from nested braces. A new
    // action kind needs its own row here, as nothing else in this test would notice it.
    for (Case c : std::initializer_list<Case>{{CleanAction::deleteContents, true, false},
                                              {CleanAction::delete_, true, false},
                                              {CleanAction::trash, true, false},
                                              {CleanAction::command, true, false},
                                              {CleanAction::adminDelete, true, true},
                                              {CleanAction::adminCommand, true, true},
                                              {CleanAction::evict, true, false},
                                              {CleanAction::none, false, false}}) {
        Finding g = sample(c.kind);
        EXPECT_EQ(g.isActionable(), c.actionable) << CleanAction::caseName(c.kind);
        EXPECT_EQ(g.needsAdmin(), c.admin) << CleanAction::caseName(c.kind);
    }
}

TEST(Finding, EmptyBreakdownIsAbsentAndEqualityCoversFrees) {
    // An empty breakdown passed to the constructor is stored as no breakdown, so the encoder
    // leaves the key out. One part is enough to keep it.
    Finding a("a", Section::git, "g", "t", "d", {}, 1, Safety::info, CleanAction::none, std::nullopt, false,
              std::vector<Part>{});
    EXPECT_FALSE(a.breakdown.has_value());
    EXPECT_FALSE(Codec::encode(a).contains("breakdown"));
    Finding b("a", Section::git, "g", "t", "d", {}, 1, Safety::info, CleanAction::none, std::nullopt, false,
              std::vector<Part>{{"x", 5}});
    ASSERT_TRUE(b.breakdown.has_value());
    EXPECT_EQ(b.breakdown->size(), 1u);

    Finding c = a;
    EXPECT_EQ(c, a);
    // Equal findings must hash alike, or unordered containers would lose them. The reverse is not
    // required, so the changed copy below is compared by equality alone.
    EXPECT_EQ(std::hash<Finding>{}(c), std::hash<Finding>{}(a));
    c.frees = 1;
    EXPECT_NE(c, a);
}

TEST(Finding, SectionsAndSafeties) {
    // The count and both ends pin the list, so adding or moving a section at either end has to be
    // matched here.
    ASSERT_EQ(Sections::allCases().size(), 19u);
    EXPECT_EQ(Sections::allCases().front(), Section::applications);
    EXPECT_EQ(Sections::allCases().back(), Section::downloads);
    EXPECT_EQ(Sections::rawValue(Section::largeFiles), "largeFiles");
    EXPECT_EQ(Sections::fromRaw("caches"), Section::caches);
    // Raw names are matched by exact case: "Caches" is the display title used in sample(), not the
    // raw value.
    EXPECT_FALSE(Sections::fromRaw("Caches"));
    EXPECT_LT(Safety::safe, Safety::review);
    EXPECT_LT(Safety::careful, Safety::info);
    EXPECT_EQ(Safeties::fromValue(2), Safety::careful);
    // Numbers on both sides of the range give no value instead of being clamped to the nearest
    // safety.
    EXPECT_FALSE(Safeties::fromValue(4));
    EXPECT_FALSE(Safeties::fromValue(-1));
}

TEST(Part, Top) {
    struct Case {
        const char* name;
        std::vector<Part> parts;
        size_t n;
        std::vector<Part> expected;
    };
    std::vector<Part> ten;
    // Sizes fall from 10'000'000 for p0 to 1'000'000 for p9, so all ten pass the 1 MB floor. With
    // n = 8, p8 and p9 are folded together: 2'000'000 + 1'000'000 = 3'000'000.
    for (int i = 0; i < 10; ++i) ten.push_back({"p" + std::to_string(i), (10 - i) * 1'000'000LL});
    std::vector<Part> firstEight(ten.begin(), ten.begin() + 8);
    std::vector<Part> withRest = firstEight;
    withRest.push_back({"2 smaller ones", 3'000'000});

    // The floor depends on the input: 1'000'000 bytes once some part reaches that size, otherwise
    // one byte, which still drops zero and negative parts. Ties are ordered by byte value of the
    // label, so capitals precede small letters. The remainder stays last even when it is the
    // largest entry, as with 4 + 3 + 3 = 10 after 5.
    const std::vector<Case> cases = {
        {"empty", {}, 8, {}},
        {"small dropped when a part reaches 1 MB",
         {{"a", 5'000'000}, {"b", 3'000'000}, {"c", 500'000}},
         8,
         {{"a", 5'000'000}, {"b", 3'000'000}}},
        {"floor of one byte",
         {{"a", 999'999}, {"b", 10}, {"z", 0}, {"n", -3}},
         8,
         {{"a", 999'999}, {"b", 10}}},
        {"exactly 1 MB kept", {{"a", 1'000'000}, {"b", 999'999}}, 8, {{"a", 1'000'000}}},
        {"remainder", ten, 8, withRest},
        {"no remainder at n", ten, 10, ten},
        {"equal bytes by label",
         {{"Logs", 7}, {"Cache", 7}, {"cache", 7}},
         8,
         {{"Cache", 7}, {"Logs", 7}, {"cache", 7}}},
        {"remainder stands last",
         {{"a", 5}, {"b", 4}, {"c", 3}, {"d", 3}},
         1,
         {{"a", 5}, {"3 smaller ones", 10}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Part::top(c.parts, c.n), c.expected) << c.name;
}

TEST(CleanAction, Decoding) {
    using Json::json;
    struct Case {
        const char* text;
        std::optional<CleanAction> expected;
    };
    // Exactly one known action key must be present, and its value must be an object. Unknown keys
    // beside it or inside it are ignored, but a command needs its "_0" array, made up of strings;
    // that array may be empty.
    const std::vector<Case> cases = {
        {R"({"trash":{}})", CleanAction::trash},
        {R"({"delete":{}})", CleanAction::delete_},
        {R"({"none":{"ignored":1}})", CleanAction::none},
        {R"({"command":{"_0":["git","gc"]}})", CleanAction(CleanAction::command, {"git", "gc"})},
        {R"({"adminCommand":{"_0":[]},"other":1})", CleanAction(CleanAction::adminCommand, {})},
        {R"({})", std::nullopt},
        {R"({"trash":{},"delete":{}})", std::nullopt},
        {R"({"evict":true})", std::nullopt},
        {R"({"command":{}})", std::nullopt},
        {R"({"command":{"_0":["a",1]}})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : cases) {
        // Parsing and decoding both run inside attempt, which turns a failure into an empty
        // optional, so refused rows can be compared with nullopt.
        auto decoded = Json::attempt([&] { return Codec::decodeCleanAction(json::parse(c.text)); });
        EXPECT_EQ(decoded, c.expected) << c.text;
        if (decoded) {
            // Encoding again drops the ignored members, so the round trip compares actions and not
            // their text.
            EXPECT_EQ(Codec::decodeCleanAction(Codec::encode(*decoded)), *decoded) << c.text;
        }
    }
    EXPECT_EQ(Json::dump(Codec::encode(CleanAction(CleanAction::command, {"brew", "cleanup"})), false),
              R"({"command":{"_0":["brew","cleanup"]}})");
    EXPECT_EQ(Json::dump(Codec::encode(CleanAction::trash), false), R"({"trash":{}})");
    // Arguments of a case without them never make two actions differ.
    EXPECT_EQ(CleanAction(CleanAction::trash, {"x"}), CleanAction(CleanAction::trash));
    EXPECT_NE(CleanAction(CleanAction::command, {"a"}), CleanAction(CleanAction::command, {"b"}));
}
