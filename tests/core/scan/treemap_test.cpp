/*
 * Compares treemap layouts with rectangles worked out by hand. Values are scaled so that their sum
 * matches the given area, and tiles come back in the order of the input, which lets the tests
 * compare them by index.
 */
#include <gtest/gtest.h>

#include "scan/treemap.hpp"

using namespace brimvale;
using Treemap::Rect;

namespace {
// The size assertion leaves this helper before the loop could index past the shorter list.
void expectNear(const std::vector<Rect>& got, const std::vector<Rect>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9);
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9);
        EXPECT_NEAR(got[i].w, want[i].w, 1e-9);
        EXPECT_NEAR(got[i].h, want[i].h, 1e-9);
    }
}
}  // namespace

// The values sum to 24, the area of 6 by 4, so each value is its tile's area. The two sixes fill a
// column 12 / 4 = 3 wide; 4 and 3 then share a row 7/3 high across the remaining width of 3, and
// 2, 2 and 1 take the last 5/3.
TEST(Treemap, SquarifiesTheClassicExample) {
    expectNear(Treemap::layout({6, 6, 4, 3, 2, 2, 1}, 6, 4), {{0, 0, 3, 2},
                                                              {0, 2, 3, 2},
                                                              {3, 0, 12.0 / 7, 7.0 / 3},
                                                              {3 + 12.0 / 7, 0, 9.0 / 7, 7.0 / 3},
                                                              {3, 7.0 / 3, 1.2, 5.0 / 3},
                                                              {4.2, 7.0 / 3, 1.2, 5.0 / 3},
                                                              {5.4, 7.0 / 3, 0.6, 5.0 / 3}});
}

// A zero side or a zero sum still returns one empty rectangle per value, so indexes keep matching
// the input.
TEST(Treemap, NothingToLayOutGivesZeroRectangles) {
    EXPECT_TRUE(Treemap::layout({}, 10, 10).empty());
    EXPECT_EQ(Treemap::layout({1, 1}, 0, 10), std::vector<Rect>(2));
    EXPECT_EQ(Treemap::layout({0, 0}, 10, 10), std::vector<Rect>(2));
    EXPECT_EQ(Treemap::layout({-1, 1}, 10, 10), std::vector<Rect>(2));  // sum 0
}

TEST(Treemap, NegativeValueGetsNoAreaButScalesTheOthers) {
    // Sum 4 - 1 = 3: the 4 is scaled to 4/3 of the area, so the tiles together exceed it.
    const auto r = Treemap::layout({4, -1}, 3, 1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0].w * r[0].h, 4.0, 1e-9);
    EXPECT_EQ(r[1].w * r[1].h, 0.0);
}

// Each value gets half of the area of 4, and across a width of 1 that makes tiles 2 high, stacked
// downwards.
TEST(Treemap, TallAreaLaysRowsAlongTheTop) {
    const auto r = Treemap::layout({1, 1}, 1, 4);
    expectNear(r, {{0, 0, 1, 2}, {0, 2, 1, 2}});
}
