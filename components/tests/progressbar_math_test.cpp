// The progress bar's computations, called without a widget: fill and layout, the colour ramps,
// the position text and its place, the tiles.

#include <gtest/gtest.h>

#include <QPalette>
#include <climits>
#include <string>

#include "components/KyProgressBar.h"
#include "components/Rounding.h"

namespace {

// Checks the progress bar's computations against hand-worked numbers by calling the static members
// of TKyProgressBar and the rounding helpers directly, with no widget built. Two rounding rules
// are pinned side by side: the fill length and the percentage round exact halves to even, while
// MulDiv and the colour ramps built on it round halves away from zero. Each table row is fed to
// one function, and the streamed or traced text names the row when an expectation fails. Edge rows
// cover equal and reversed ranges, positions left outside the range, full 32-bit extremes, and
// zero or negative lengths.
TEST(ProgressBarMath, RoundingHalvesToEvenAndMulDivAwayFromZero) {
    struct Case {
        int64_t n, d, even;
    };
    // Rows are numerator, denominator and expected quotient. Exact halves go to the even neighbour
    // whatever the signs: 5/2 gives 2, 15/2 gives 8, and both -25/2 and 25/-2 give -12. Other
    // quotients go to the nearest value, so 7/3 gives 2.
    const Case even[] = {{5, 2, 2},   {15, 2, 8},    {-25, 2, -12}, {-15, 2, -8}, {7, 3, 2},
                         {-7, 3, -2}, {25, -2, -12}, {1, 2, 0},     {3, 2, 2},    {0, 5, 0}};
    for (const Case& c : even)
        EXPECT_EQ(RoundHalfEvenDiv(c.n, c.d), c.even) << c.n << " / " << c.d;

    // MulDiv(a, b, c) is a * b / c with halves rounded away from zero. So 255/2 = 127.5 becomes
    // 128, and with one sign flipped it becomes -128.
    EXPECT_EQ(MulDiv(1, 255, 2), 128);    // 127.5
    EXPECT_EQ(MulDiv(1, -255, 2), -128);  // -127.5
    EXPECT_EQ(MulDiv(-1, 255, -2), 128);
    EXPECT_EQ(MulDiv(2, 10, 3), 7);  // 6.67
    // A zero divisor yields -1.
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
    // A quotient that does not fit in 32 bits also yields -1, here INT_MAX squared over 1.
    EXPECT_EQ(MulDiv(INT_MAX, INT_MAX, 1), -1);
    // The product itself does not overflow: INT_MAX squared over INT_MAX comes back as exactly
    // INT_MAX.
    EXPECT_EQ(MulDiv(INT_MAX, INT_MAX, INT_MAX), INT_MAX);
}

TEST(ProgressBarMath, FillLength) {
    struct Case {
        int32_t min, max, position, length, fill;
    };
    // Fill is (Position - Min) * Length / |Max - Min|, rounded half to even and held within
    // 0..Length. For example, 0..4 at 3 over 10 is 7.5, which gives 8. The reversed range 100..0
    // at 150 gives 50 * 10 / 100 = 5.
    const Case cases[] = {
        {0, 100, 50, 198, 99},
        {0, 4, 1, 10, 2},  // 2.5 rounds to even
        {0, 4, 3, 10, 8},  // 7.5 rounds to even
        {0, 4, 0, 10, 0},  // Position = Min: no fill
        {0, 4, 4, 10, 10},
        {0, 4, -3, 10, 0},        // below Min (after Min was raised)
        {5, 5, 9, 10, 0},         // Max = Min
        {0, 100, 180, 198, 198},  // above Max (after Max was lowered): full, never more
        {100, 0, 150, 10, 5},     // Max below Min: the range is |Max - Min|
        {0, 10, 7, 45, 32},       // 31.5 exactly; floating point gives 31.499999999999996
        // Differences in 64 bits: Max - Min is 2^32 - 1 here, Position - Min 2^31.
        {INT_MIN, INT_MAX, 0, 198, 99},
        {INT_MIN, INT_MAX, INT_MAX, 198, 198},
        {INT_MIN, INT_MAX, INT_MIN + 1, 198, 0},
        {INT_MIN, INT_MAX - 1, -1, 3, 2},  // exactly 1.5
        {0, 100, 50, 0, 0},
        {0, 100, 50, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKyProgressBar::FillLength(c.min, c.max, c.position, c.length), c.fill)
            << c.min << ".." << c.max << " at " << c.position << " over " << c.length;
}

TEST(ProgressBarMath, LayoutPutsTheUnfilledPartAtTheFarEnd) {
    struct Case {
        int32_t width, height;
        bool border;
        TProgressDirection direction;
        int32_t position, length, fill;
        TRect unfilled;
    };
    // Layout gets width, height, border flag, direction, Min 0, Max 100 and Position; rectangles
    // are left, top, right, bottom. A border shrinks the inner rect by one pixel on each side, so
    // 200 x 20 has length 198 and 50 fills 99. The unfilled rect starts Fill pixels past the near
    // edge: left to right it begins at 1 + 99 = 100, and right to left it ends at 199 - 99 = 100.
    const Case cases[] = {
        {200, 20, true, pdLeftToRight, 50, 198, 99, {100, 1, 199, 19}},
        {200, 20, true, pdRightToLeft, 50, 198, 99, {1, 1, 100, 19}},
        {20, 60, true, pdTopToBottom, 25, 58, 14, {1, 15, 19, 59}},
        {20, 60, true, pdBottomToTop, 25, 58, 14, {1, 1, 19, 45}},
        {10, 4, false, pdLeftToRight, 25, 10, 2, {2, 0, 10, 4}},  // 2.5 rounds to even
        {10, 4, false, pdRightToLeft, 100, 10, 10, {0, 0, 0, 4}},
        {200, 20, true, pdLeftToRight, 0, 198, 0, {1, 1, 199, 19}},
    };
    for (const Case& c : cases) {
        const TBarLayout layout =
            TKyProgressBar::Layout(c.width, c.height, c.border, c.direction, 0, 100, c.position);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " direction " +
                     std::to_string(c.direction) + " position " + std::to_string(c.position));
        EXPECT_EQ(layout.Length, c.length);
        EXPECT_EQ(layout.Fill, c.fill);
        EXPECT_EQ(layout.Unfilled, c.length - c.fill);
        EXPECT_EQ(layout.UnfilledRect, c.unfilled);
    }
    // Without a border the inner rect is the whole widget.
    EXPECT_EQ(TKyProgressBar::Layout(200, 20, true, pdLeftToRight, 0, 100, 0).Inner,
              (TRect{1, 1, 199, 19}));
    EXPECT_EQ(TKyProgressBar::Layout(200, 20, false, pdLeftToRight, 0, 100, 0).Inner,
              (TRect{0, 0, 200, 20}));
}

TEST(ProgressBarMath, InterpolateColor) {
    const QPalette palette;
    // Consistent with from + MulDiv(to - from, index - 1, count - 1) per channel. Index 2 of 3
    // from 0 to 255 gives 128, while 255 toward 0 gives 255 - 128 = 127, so the two directions
    // differ by one.
    EXPECT_EQ(TKyProgressBar::InterpolateColor(0x000000, 0x0000FF, 3, 2, palette), 0x000080u);
    EXPECT_EQ(TKyProgressBar::InterpolateColor(0x0000FF, 0x000000, 3, 2, palette), 0x00007Fu);
    // Index 1 is the first colour and index count is the second. A count of 1 with index 1 returns
    // the first colour.
    EXPECT_EQ(TKyProgressBar::InterpolateColor(0x102030, 0xF0E0D0, 5, 1, palette), 0x102030u);
    EXPECT_EQ(TKyProgressBar::InterpolateColor(0x102030, 0xF0E0D0, 5, 5, palette), 0xF0E0D0u);
    EXPECT_EQ(TKyProgressBar::InterpolateColor(0x123456, 0xFFFFFF, 1, 1, palette), 0x123456u);

    // Indices outside 1..count throw ERangeError whose text states the bounds; reaching
    // ADD_FAILURE means nothing was thrown.
    for (int32_t index : {0, 4, -1}) {
        try {
            TKyProgressBar::InterpolateColor(0, 0xFFFFFF, 3, index, palette);
            ADD_FAILURE() << "no ERangeError for index " << index;
        } catch (const ERangeError& e) {
            EXPECT_STREQ(e.what(), "ColorIndex can't be less than 1 or greater than 3");
        }
    }

    // A system colour resolves through the palette; the result is plain RGB.
    QPalette custom;
    custom.setColor(QPalette::Active, QPalette::Button, QColor(10, 20, 30));
    // The Button role set to 10, 20, 30 comes back packed as $00BBGGRR, 0x1E140A. Halfway to
    // black, each channel drops by half: 30 - 15 = 15, 20 - 10 = 10, 10 - 5 = 5.
    EXPECT_EQ(TKyProgressBar::InterpolateColor(clBtnFace, 0, 1, 1, custom), 0x1E140Au);
    EXPECT_EQ(TKyProgressBar::InterpolateColor(clBtnFace, 0, 3, 2, custom), 0x0F0A05u);
}

TEST(ProgressBarMath, RampsStartAndEndOnTheirColours) {
    const QPalette palette;
    const TColor c1 = 0x0000FF, c2 = 0x00FF00, c3 = 0xFF0000;
    // cs3Colors over 7 lines: a first ramp of 3 lines and a second of 4; BarColor2 on lines 2, 3.
    const auto ltr =
        TKyProgressBar::GradientLines(cs3Colors, pdLeftToRight, c1, c2, c3, 7, palette);
    ASSERT_EQ(ltr.size(), 7u);
    EXPECT_EQ(ltr[0], c1);
    EXPECT_EQ(ltr[1], 0x00807Fu);  // 255 - 127.5 and 0 + 127.5, halves away from zero
    EXPECT_EQ(ltr[2], c2);
    EXPECT_EQ(ltr[3], c2);
    EXPECT_EQ(ltr[4], 0x55AA00u);
    EXPECT_EQ(ltr[6], c3);
    // From the other side: BarColor1 lies at the right (bottom) edge.
    for (TProgressDirection direction : {pdRightToLeft, pdBottomToTop}) {
        const auto back =
            TKyProgressBar::GradientLines(cs3Colors, direction, c1, c2, c3, 7, palette);
        EXPECT_EQ(back[0], c3);
        EXPECT_EQ(back[2], c2);
        EXPECT_EQ(back[3], c2);
        EXPECT_EQ(back[6], c1);
        // Two colours reversed run from BarColor2 at the first line to BarColor1 at the last;
        // BarColor3 shows at neither end.
        const auto two =
            TKyProgressBar::GradientLines(cs2Colors, direction, c1, c2, c3, 7, palette);
        EXPECT_EQ(two.front(), c2);
        EXPECT_EQ(two.back(), c1);
    }
    const auto two =
        TKyProgressBar::GradientLines(cs2Colors, pdTopToBottom, c1, c2, c3, 4, palette);
    EXPECT_EQ(two, (std::vector<TColor>{c1, 0x0055AA, 0x00AA55, c2}));
    // A single line: the first ramp is empty, the second is BarColor2 alone.
    EXPECT_EQ(TKyProgressBar::GradientLines(cs3Colors, pdLeftToRight, c1, c2, c3, 1, palette),
              std::vector<TColor>{c2});
    // Zero lines give an empty list.
    EXPECT_TRUE(
        TKyProgressBar::GradientLines(cs2Colors, pdLeftToRight, c1, c2, c3, 0, palette).empty());
}

TEST(ProgressBarMath, PositionText) {
    struct Case {
        int32_t position, max;
        bool percentage;
        int64_t number;
    };
    // PosTextNumber returns Position itself, or Position * 100 / Max rounded half to even when
    // percentage is on; Min takes no part. The result is 64-bit, so INT_MAX of 1 gives
    // 214748364700 without wrapping.
    const Case cases[] = {
        {42, 100, false, 42},
        {-7, 100, false, -7},
        {1, 8, true, 12},  // 12.5 rounds to even
        {3, 8, true, 38},  // 37.5 rounds to even
        {-1, 8, true, -12},
        {23, 40, true, 58},  // 57.5 exactly; floating point gives 57.49999999999999
        {75, 100, true, 75},
        {5, 0, true, 0},  // Max 0
        {INT_MAX, 1, true, 214748364700},
        {INT_MIN, -1, true, 214748364800},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKyProgressBar::PosTextNumber(c.position, c.max, c.percentage), c.number)
            << c.position << " of " << c.max << (c.percentage ? " in percent" : "");
    // PosText joins prefix, number and suffix with no spaces added.
    EXPECT_EQ(TKyProgressBar::PosText("Left: ", 3, 8, true, " %"), QString("Left: 38 %"));
    EXPECT_EQ(TKyProgressBar::PosText("", 0, 100, false, ""), QString("0"));
    EXPECT_EQ(TKyProgressBar::PosText("", -5, 100, false, " min"), QString("-5 min"));
}

TEST(ProgressBarMath, TextOriginAndTiles) {
    // PosTextOrigin centres a box of the given size with halves rounding up. (200 - 7) / 2 = 96.5
    // gives 97 and (20 - 13) / 2 = 3.5 gives 4. A box larger than the bar gets a negative origin:
    // (10 - 31) / 2 = -10.5 gives -10.
    EXPECT_EQ(TKyProgressBar::PosTextOrigin(200, 20, 7, 13), QPoint(97, 4));
    EXPECT_EQ(TKyProgressBar::PosTextOrigin(201, 21, 9, 15), QPoint(96, 3));
    EXPECT_EQ(TKyProgressBar::PosTextOrigin(10, 5, 31, 13), QPoint(-10, -4));

    // TileGrid counts whole tiles plus one per axis: 200 / 16 = 12 gives 13 columns, and even an
    // exact fit, 32 / 16, gives 3.
    EXPECT_EQ(TKyProgressBar::TileGrid(200, 20, QSize(16, 16)), QSize(13, 2));
    EXPECT_EQ(TKyProgressBar::TileGrid(32, 16, QSize(16, 16)), QSize(3, 2));
    EXPECT_EQ(TKyProgressBar::TileGrid(5, 5, QSize(1, 1)), QSize(6, 6));
}

}  // namespace
