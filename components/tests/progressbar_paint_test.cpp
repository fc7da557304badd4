// The progress bar as drawn: offscreen grabs (no show()) compared pixel by pixel, with explicit RGB
// colours unless a test is about system colours.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "components/KyProgressBar.h"

namespace {

// Paints real TKyProgressBar widgets offscreen and checks chosen pixels against colours worked out
// from the same fill and ramp rules the math tests fix. Each test builds a bar and usually sets
// explicit RGB colours through UseTestColours. It then grabs an image with Grab and probes it with
// PixelIs, which allows up to 3 per channel. Besides the drawing, the tests cover defaults after
// construction, how SetPosition, SetMin and SetMax treat the range, and which setters rebuild the
// cached bar image counted by BarImageBuilds. They also cover palette tracking, the place of the
// position text and the click signals.
constexpr TColor kColor1 = 0x1EC80A, kColor2 = 0x8214FA, kColor3 = 0xFF5A00;
constexpr TColor kBackground = 0x332211, kBorder1 = 0x445566, kBorder2 = 0x998877;

// grab() paints into a pixmap without showing the widget. Converting to RGB32 drops alpha, so
// pixel() yields only colour channels.
QImage Grab(TKyProgressBar& bar) {
    return bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Within 3 per channel of the expected $00BBGGRR colour.
::testing::AssertionResult PixelIs(const QImage& image, int x, int y, TColor expected) {
    const QRgb got = image.pixel(x, y);
    const int dr = std::abs(qRed(got) - RedOf(expected));
    const int dg = std::abs(qGreen(got) - GreenOf(expected));
    const int db = std::abs(qBlue(got) - BlueOf(expected));
    // Each channel may differ by up to 3. A failure carries the probed point and both colours, so
    // the test output names the pixel.
    if (dr <= 3 && dg <= 3 && db <= 3)
        return ::testing::AssertionSuccess();
    // snprintf cuts the message at the buffer size rather than writing past it.
    char text[160];
    snprintf(text, sizeof text, "pixel (%d, %d) is RGB(%d, %d, %d), expected RGB(%d, %d, %d)", x, y,
             qRed(got), qGreen(got), qBlue(got), RedOf(expected), GreenOf(expected),
             BlueOf(expected));
    return ::testing::AssertionFailure() << text;
}

// Every colour gets a distinct explicit RGB value and the position text is hidden, so probes never
// land on glyphs or depend on the palette.
void UseTestColours(TKyProgressBar& bar) {
    bar.SetBarColor1(kColor1);
    bar.SetBarColor2(kColor2);
    bar.SetBarColor3(kColor3);
    bar.SetBackgroundColor(kBackground);
    bar.SetBorderColor1(kBorder1);
    bar.SetBorderColor2(kBorder2);
    bar.SetShowPosText(false);
}

// One expected colour at a distance along the bar's axis; the cross coordinate is fixed by the
// test.
struct Probe {
    int along;  // x for the horizontal directions, y for the vertical ones
    TColor colour;
};
// One bar setting and the probes expected for it. Min and Max stay at the defaults 0 and 100.
struct PaintCase {
    TBarColorStyle style;
    TProgressDirection direction;
    bool border;
    int32_t position;
    std::vector<Probe> probes;
};

// Range 0..100; horizontal bars 200 x 20 probed along row 10, vertical ones 20 x 60 along
// column 10. The colours follow the ramps (halves away from zero), the fill rounds half to even.
const PaintCase kPaintCases[] = {
    // clang-format off
    {cs1Color, pdLeftToRight, true, 50,
     {{1, 0x1EC80A}, {99, 0x1EC80A}, {100, 0x332211}, {198, 0x332211}}},
    {cs1Color, pdRightToLeft, true, 50,
     {{1, 0x332211}, {99, 0x332211}, {100, 0x1EC80A}, {198, 0x1EC80A}}},
    {cs1Color, pdBottomToTop, true, 50,
     {{1, 0x332211}, {29, 0x332211}, {30, 0x1EC80A}, {58, 0x1EC80A}}},
    {cs1Color, pdTopToBottom, true, 50,
     {{1, 0x1EC80A}, {29, 0x1EC80A}, {30, 0x332211}, {58, 0x332211}}},
    {cs2Colors, pdLeftToRight, true, 50,
     {{1, 0x1FC70B}, {50, 0x379B46}, {99, 0x506E81}, {100, 0x332211}, {150, 0x332211},
      {198, 0x332211}}},
    {cs2Colors, pdLeftToRight, false, 100,
     {{0, 0x1EC80A}, {1, 0x1FC70B}, {50, 0x379B46}, {99, 0x506E81}, {100, 0x506E83},
      {150, 0x6940BF}, {198, 0x8115F9}, {199, 0x8214FA}}},
    {cs2Colors, pdRightToLeft, true, 50,
     {{1, 0x332211}, {50, 0x332211}, {99, 0x332211}, {100, 0x506E81}, {150, 0x379C45},
      {198, 0x1FC70B}}},
    {cs2Colors, pdRightToLeft, false, 100,
     {{0, 0x8214FA}, {1, 0x8115F9}, {50, 0x6941BE}, {99, 0x506E83}, {100, 0x506E81},
      {150, 0x379C45}, {198, 0x1FC70B}, {199, 0x1EC80A}}},
    {cs2Colors, pdBottomToTop, true, 50,
     {{1, 0x332211}, {15, 0x332211}, {29, 0x332211}, {30, 0x4F7080}, {45, 0x369D43},
      {58, 0x20C50E}}},
    {cs2Colors, pdBottomToTop, false, 100,
     {{0, 0x8214FA}, {1, 0x8017F6}, {15, 0x6942BD}, {29, 0x516C84}, {30, 0x4F7080}, {45, 0x369D43},
      {58, 0x20C50E}, {59, 0x1EC80A}}},
    {cs2Colors, pdTopToBottom, true, 50,
     {{1, 0x20C50E}, {15, 0x379A47}, {29, 0x4F7080}, {30, 0x332211}, {45, 0x332211},
      {58, 0x332211}}},
    {cs2Colors, pdTopToBottom, false, 100,
     {{0, 0x1EC80A}, {1, 0x20C50E}, {15, 0x379A47}, {29, 0x4F7080}, {30, 0x516C84}, {45, 0x6A3FC1},
      {58, 0x8017F6}, {59, 0x8214FA}}},
    {cs3Colors, pdLeftToRight, true, 50,
     {{1, 0x1FC60C}, {50, 0x516D83}, {99, 0x8214FA}, {100, 0x332211}, {150, 0x332211},
      {198, 0x332211}}},
    {cs3Colors, pdLeftToRight, false, 100,
     {{0, 0x1EC80A}, {1, 0x1FC60C}, {50, 0x516D83}, {99, 0x8214FA}, {100, 0x8214FA},
      {150, 0xC1377C}, {198, 0xFE5903}, {199, 0xFF5A00}}},
    {cs3Colors, pdRightToLeft, true, 50,
     {{1, 0x332211}, {50, 0x332211}, {99, 0x332211}, {100, 0x8214FA}, {150, 0x4F6F81},
      {198, 0x1FC60C}}},
    {cs3Colors, pdRightToLeft, false, 100,
     {{0, 0xFF5A00}, {1, 0xFE5903}, {50, 0xC0377E}, {99, 0x8214FA}, {100, 0x8214FA},
      {150, 0x4F6F81}, {198, 0x1FC60C}, {199, 0x1EC80A}}},
    {cs3Colors, pdBottomToTop, true, 50,
     {{1, 0x332211}, {15, 0x332211}, {29, 0x332211}, {30, 0x8214FA}, {45, 0x4E717E},
      {58, 0x21C212}}},
    {cs3Colors, pdBottomToTop, false, 100,
     {{0, 0xFF5A00}, {1, 0xFB5809}, {15, 0xBE3681}, {29, 0x8214FA}, {30, 0x8214FA}, {45, 0x4E717E},
      {58, 0x21C212}, {59, 0x1EC80A}}},
    {cs3Colors, pdTopToBottom, true, 50,
     {{1, 0x21C212}, {15, 0x526B86}, {29, 0x8214FA}, {30, 0x332211}, {45, 0x332211},
      {58, 0x332211}}},
    {cs3Colors, pdTopToBottom, false, 100,
     {{0, 0x1EC80A}, {1, 0x21C212}, {15, 0x526B86}, {29, 0x8214FA}, {30, 0x8214FA}, {45, 0xC33879},
      {58, 0xFB5809}, {59, 0xFF5A00}}},
    // clang-format on
};

// At 50 the fill is 99 of 198 or 29 of 58, so the boundary lies between 99 and 100, or between 29
// and 30. Probes at one x or y carry the same colour with and without the border and at 50 or 100.
// So the fill uncovers part of a fixed ramp rather than compressing it.
TEST(ProgressBarPaint, EveryStyleAndDirection) {
    for (const PaintCase& c : kPaintCases) {
        const bool horizontal = c.direction == pdLeftToRight || c.direction == pdRightToLeft;
        TKyProgressBar bar;
        bar.resize(horizontal ? QSize(200, 20) : QSize(20, 60));
        UseTestColours(bar);
        bar.SetBarColorStyle(c.style);
        bar.SetDirection(c.direction);
        bar.SetShowBorder(c.border);
        bar.SetPosition(c.position);
        const QImage image = Grab(bar);
        // ASSERT here ends the whole test, not just this row, since every probe would read the
        // wrong pixel.
        ASSERT_EQ(image.size(), bar.size());
        SCOPED_TRACE("style " + std::to_string(c.style) + " direction " +
                     std::to_string(c.direction) + " position " + std::to_string(c.position));
        for (const Probe& p : c.probes) {
            if (horizontal)
                EXPECT_TRUE(PixelIs(image, p.along, 10, p.colour));
            else
                EXPECT_TRUE(PixelIs(image, 10, p.along, p.colour));
        }
    }
}

// Default bars with the border on, down to 2 x 2 where every pixel is border. The top row and left
// column are BorderColor1 in full, including the top-right and bottom-left corners. The bottom row
// and right column from index 1 are BorderColor2, which leaves only the bottom-right corner in
// that colour.
TEST(ProgressBarPaint, BorderPixels) {
    for (const QSize size : {QSize(200, 20), QSize(2, 2), QSize(5, 40)}) {
        TKyProgressBar bar;
        bar.resize(size);
        UseTestColours(bar);
        const QImage image = Grab(bar);
        const int w = size.width(), h = size.height();
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        EXPECT_TRUE(PixelIs(image, 0, 0, kBorder1));
        EXPECT_TRUE(PixelIs(image, w - 1, 0, kBorder1));
        EXPECT_TRUE(PixelIs(image, 0, h - 1, kBorder1));
        EXPECT_TRUE(PixelIs(image, w - 1, h - 1, kBorder2));
        for (int x = 0; x < w; ++x)
            EXPECT_TRUE(PixelIs(image, x, 0, kBorder1));
        for (int x = 1; x < w; ++x)
            EXPECT_TRUE(PixelIs(image, x, h - 1, kBorder2));
        for (int y = 0; y < h; ++y)
            EXPECT_TRUE(PixelIs(image, 0, y, kBorder1));
        for (int y = 1; y < h; ++y)
            EXPECT_TRUE(PixelIs(image, w - 1, y, kBorder2));
    }
}

TEST(ProgressBarPaint, TiledBitmapWinsOverEveryStyle) {
    // The red and green of each tile pixel encode its own x and y times 16, so every grabbed pixel
    // tells which tile position it came from.
    QImage tile(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            tile.setPixel(x, y, qRgba(x * 16, y * 16, 77, 40));  // the alpha is ignored
    // Each style is tried, so the bitmap is shown to replace every ramp.
    for (TBarColorStyle style : {cs1Color, cs2Colors, cs3Colors}) {
        TKyProgressBar bar;
        UseTestColours(bar);
        bar.SetShowBorder(false);
        bar.SetBarColorStyle(style);
        bar.SetBarBitmap(tile);
        // Position 100 with no border makes the whole 200 x 20 area fill.
        bar.SetPosition(100);
        const QImage image = Grab(bar);
        SCOPED_TRACE("style " + std::to_string(style));
        // 13 columns by 2 rows of tiles on 200 x 20; the last column and row are clipped.
        int wrong = 0;
        // Each pixel must match the tile at x mod 16, y mod 16, so tiles start at the top-left
        // corner and repeat. The failure texts are dropped and only the count of misses is
        // checked.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 200; ++x)
                wrong +=
                    !PixelIs(image, x, y, RGBColor(uint8_t(x % 16 * 16), uint8_t(y % 16 * 16), 77));
        EXPECT_EQ(wrong, 0);

        // The unfilled part still covers the far end; an empty bitmap switches the tiling off.
        bar.SetPosition(50);
        // At 50 the right half shows the background while the left keeps the tile. Point (3, 3)
        // reads 3 * 16 = 48 in red and green.
        EXPECT_TRUE(PixelIs(Grab(bar), 150, 10, kBackground));
        EXPECT_TRUE(PixelIs(Grab(bar), 3, 3, RGBColor(48, 48, 77)));
        bar.SetBarBitmap(QImage());
        // With the bitmap cleared, the style draws again; unbordered, every style starts with
        // BarColor1 at x = 0.
        EXPECT_TRUE(PixelIs(Grab(bar), 0, 10, kColor1));
    }
}

TEST(ProgressBarPaint, AfterCreate) {
    TKyProgressBar bar;
    // The defaults that other tests rely on: 200 x 20, range 0..100, position 0, border and
    // position text on.
    EXPECT_EQ(bar.size(), QSize(200, 20));
    EXPECT_EQ(bar.Position(), 0);
    EXPECT_EQ(bar.Min(), 0);
    EXPECT_EQ(bar.Max(), 100);
    EXPECT_EQ(bar.BarColorStyle(), cs3Colors);
    EXPECT_EQ(bar.Direction(), pdLeftToRight);
    EXPECT_TRUE(bar.ShowBorder());
    EXPECT_TRUE(bar.ShowPosText());
    EXPECT_FALSE(bar.Percentage());
    EXPECT_TRUE(bar.PosTextPrefix().isEmpty());
    EXPECT_TRUE(bar.PosTextSuffix().isEmpty());
    EXPECT_TRUE(bar.BarBitmap().isNull());
    EXPECT_EQ(bar.BackgroundColor(), clBtnFace);
    EXPECT_EQ(bar.BarColor1(), 0x008000u);
    EXPECT_EQ(bar.BarColor2(), 0x00FFFFu);
    EXPECT_EQ(bar.BarColor3(), 0x0000FFu);
    EXPECT_EQ(bar.BorderColor1(), clBtnShadow);
    EXPECT_EQ(bar.BorderColor2(), clBtnHighlight);

    // The inner area shows the background, but for the text "0" in the middle; system colours
    // come from the bar's palette.
    const QImage image = Grab(bar);
    // Expected colours resolve the system colour names through the bar's own palette.
    const TColor background = ColorToRGB(clBtnFace, bar.palette());
    const QFontMetrics metrics(bar.font());
    // The text box is worked out as the bar centres it: the font's advance for "0" and its height
    // are passed to PosTextOrigin. Pixels inside may be ink; pixels outside must be plain
    // background.
    const QPoint origin =
        TKyProgressBar::PosTextOrigin(200, 20, metrics.horizontalAdvance("0"), metrics.height());
    const QRect textBox(origin, QSize(metrics.horizontalAdvance("0"), metrics.height()));
    int outside = 0, inside = 0;
    // Only the inner area is scanned; the border is checked at two corners below.
    for (int y = 1; y < 19; ++y)
        for (int x = 1; x < 199; ++x) {
            const bool plain = PixelIs(image, x, y, background);
            if (textBox.contains(x, y))
                inside += !plain;
            else
                outside += !plain;
        }
    EXPECT_EQ(outside, 0);
    // At least one non-background pixel in the box shows the text was drawn at all.
    EXPECT_GT(inside, 0);
    EXPECT_TRUE(PixelIs(image, 0, 0, ColorToRGB(clBtnShadow, bar.palette())));
    EXPECT_TRUE(PixelIs(image, 199, 19, ColorToRGB(clBtnHighlight, bar.palette())));
}

TEST(ProgressBarPaint, PositionLeftOutsideTheRangeByMinOrMax) {
    TKyProgressBar bar;
    UseTestColours(bar);
    // A single colour fill makes a full bar read kColor1 at both ends and in the middle.
    bar.SetBarColorStyle(cs1Color);
    bar.SetPosition(80);
    // Lowering Max below Position keeps Position; the bar shows full, not overdrawn.
    bar.SetMax(50);
    EXPECT_EQ(bar.Position(), 80);
    QImage image = Grab(bar);
    for (int x : {1, 100, 198})
        EXPECT_TRUE(PixelIs(image, x, 10, kColor1)) << x;
    // Right to left, the position above Max also shows full.
    bar.SetDirection(pdRightToLeft);
    image = Grab(bar);
    for (int x : {1, 100, 198})
        EXPECT_TRUE(PixelIs(image, x, 10, kColor1)) << x;
    // Raising Min above Position keeps it too, and the bar shows empty.
    bar.SetMax(100);
    // Max goes back to 100 first, so 80 lies inside again; then Min 90 leaves it below the range.
    bar.SetMin(90);
    EXPECT_EQ(bar.Position(), 80);
    image = Grab(bar);
    for (int x : {1, 100, 198})
        EXPECT_TRUE(PixelIs(image, x, 10, kBackground)) << x;
}

TEST(ProgressBarPaint, SetPositionIgnoresValuesOutsideTheRange) {
    TKyProgressBar bar;
    bar.SetPosition(10);
    struct Step {
        int32_t value, after;
    };
    // SetPosition takes only values within Min..Max, bounds included. 101 and -1 are dropped and
    // the position stays 10, while 100 and 0 are taken.
    const Step steps[] = {{101, 10}, {-1, 10}, {10, 10}, {100, 100}, {0, 0}, {55, 55}};
    for (const Step& s : steps) {
        bar.SetPosition(s.value);
        EXPECT_EQ(bar.Position(), s.after) << "after SetPosition(" << s.value << ")";
    }
    bar.SetMin(-20);
    bar.SetMax(40);
    EXPECT_EQ(bar.Position(), 55);  // Min and Max leave Position as it is
    // Min itself lies inside the range.
    bar.SetPosition(-20);
    EXPECT_EQ(bar.Position(), -20);
    // Max below Min is stored as given; then no value is inside the range.
    bar.SetMax(-30);
    bar.SetPosition(-25);
    // -25 fails both tests, Min <= -25 and -25 <= Max, so it is dropped.
    EXPECT_EQ(bar.Position(), -20);
}

TEST(ProgressBarPaint, APositionChangeReusesTheBarImage) {
    TKyProgressBar bar;
    bar.SetShowPosText(false);
    Grab(bar);
    // BarImageBuilds counts how often the cached bar image is drawn; the first grab builds it at
    // least once.
    const int built = bar.BarImageBuilds();
    EXPECT_GE(built, 1);
    // Position changes only move the fill boundary over the same image, so none of these grabs
    // adds a build.
    for (int32_t position : {10, 60, 100, 0}) {
        bar.SetPosition(position);
        Grab(bar);
    }
    // Background, border colour, border visibility, Max and percentage all leave the image as it
    // is.
    bar.SetBackgroundColor(0x123456);
    bar.SetBorderColor1(0x123456);
    bar.SetShowBorder(false);
    bar.SetMax(300);
    bar.SetPercentage(true);
    Grab(bar);
    EXPECT_EQ(bar.BarImageBuilds(), built);

    // What the bar image depends on rebuilds it, once per paint.
    int expected = built;
    // Two colour changes before one paint cost one build, so the rebuild waits for the paint
    // rather than running in each setter.
    bar.SetBarColor2(0x00FF00);
    bar.SetBarColor3(0xFF0000);
    Grab(bar);
    EXPECT_EQ(bar.BarImageBuilds(), ++expected);
    // Direction, size and style each cost exactly one build at the next paint.
    bar.SetDirection(pdTopToBottom);
    Grab(bar);
    EXPECT_EQ(bar.BarImageBuilds(), ++expected);
    bar.resize(120, 30);
    Grab(bar);
    EXPECT_EQ(bar.BarImageBuilds(), ++expected);
    bar.SetBarColorStyle(cs2Colors);
    Grab(bar);
    EXPECT_EQ(bar.BarImageBuilds(), ++expected);
}

TEST(ProgressBarPaint, SystemColoursFollowThePalette) {
    TKyProgressBar bar;
    bar.SetShowPosText(false);
    bar.SetShowBorder(false);
    bar.SetBarColorStyle(cs1Color);
    // BarColor1 and the background are system colours, resolved when painting: clHighlight through
    // the Highlight role and clWindow through Base.
    bar.SetBarColor1(clHighlight);
    bar.SetBackgroundColor(clWindow);
    bar.SetPosition(50);
    // setColor without a group sets the colour in every colour group, so the grab sees it whatever
    // the widget's state.
    QPalette palette = bar.palette();
    palette.setColor(QPalette::Highlight, QColor(10, 20, 30));
    palette.setColor(QPalette::Base, QColor(200, 210, 220));
    bar.setPalette(palette);
    QImage image = Grab(bar);
    // At 50, x = 10 lies in the fill and x = 150 in the unfilled part.
    EXPECT_TRUE(PixelIs(image, 10, 10, RGBColor(10, 20, 30)));
    EXPECT_TRUE(PixelIs(image, 150, 10, RGBColor(200, 210, 220)));

    // A new palette shows at the next paint, also in the cached bar image.
    palette.setColor(QPalette::Highlight, QColor(90, 80, 70));
    // Highlight changes again after a grab; the cached bar image must pick it up too, or the first
    // colour would remain.
    bar.setPalette(palette);
    image = Grab(bar);
    EXPECT_TRUE(PixelIs(image, 10, 10, RGBColor(90, 80, 70)));
}

TEST(ProgressBarPaint, PositionTextIsCentredAndTransparent) {
    TKyProgressBar bar;
    bar.resize(200, 30);
    bar.SetShowBorder(false);
    bar.SetBarColorStyle(cs1Color);
    bar.SetBarColor1(clWhite);
    bar.SetBackgroundColor(clYellow);
    bar.SetPosTextPrefix("at ");
    bar.SetPosTextSuffix(" %");
    bar.SetPercentage(true);
    bar.SetMax(8);
    bar.SetPosition(3);  // 37.5 % shows as 38; the fill is 75 of 200
    // Black window text makes glyph pixels the only dark ones on the white fill and yellow
    // background.
    QPalette palette = bar.palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    bar.setPalette(palette);
    const QImage image = Grab(bar);

    // The expected string is built through PosText, so the box below measures exactly what the bar
    // draws.
    const QString text = "at 38 %";
    ASSERT_EQ(TKyProgressBar::PosText("at ", 3, 8, true, " %"), text);
    const QFontMetrics metrics(bar.font());
    const QPoint origin =
        TKyProgressBar::PosTextOrigin(200, 30, metrics.horizontalAdvance(text), metrics.height());
    const QRect textBox(origin, QSize(metrics.horizontalAdvance(text), metrics.height()));
    // The ink lies in the text box, centred on the bar; around the glyphs both parts show.
    QRect ink;
    // Collects the bounding box of pixels dark in both red and blue, taken as the ink.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
            if (qRed(image.pixel(x, y)) < 100 && qBlue(image.pixel(x, y)) < 100)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(textBox.contains(ink))
        << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    // The ink's centre must lie within 4 pixels of x = 100, the bar's middle.
    EXPECT_LE(std::abs(ink.center().x() - 100), 4);
    // The box corners show the bar beneath: white before x = 75, where the fill ends, and yellow
    // after. So the text paints no background of its own.
    const auto barAt = [](int x) { return x < 75 ? clWhite : clYellow; };
    EXPECT_TRUE(PixelIs(image, textBox.left(), textBox.top(), barAt(textBox.left())));
    EXPECT_TRUE(PixelIs(image, textBox.right(), textBox.top(), barAt(textBox.right())));
    EXPECT_TRUE(PixelIs(image, 10, 15, clWhite));
    EXPECT_TRUE(PixelIs(image, 190, 15, clYellow));
}

TEST(ProgressBarPaint, ClicksAndDoubleClicks) {
    TKyProgressBar bar;
    int clicks = 0, doubleClicks = 0;
    // OnClick needs a press and release on the bar; a double-click event must not add a click, and
    // a release outside the bar cancels it.
    QObject::connect(&bar, &TKyProgressBar::OnClick, [&] { ++clicks; });
    QObject::connect(&bar, &TKyProgressBar::OnDblClick, [&] { ++doubleClicks; });
    // Events go straight to the widget through sendEvent, with no show() needed; a release reports
    // no buttons held.
    const auto send = [&](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, bar.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&bar, &event);
    };
    send(QEvent::MouseButtonPress, {5, 5});
    send(QEvent::MouseButtonRelease, {6, 5});
    EXPECT_EQ(clicks, 1);
    send(QEvent::MouseButtonDblClick, {6, 5});
    send(QEvent::MouseButtonRelease, {6, 5});
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(doubleClicks, 1);
    // Released outside the bar: no click.
    send(QEvent::MouseButtonPress, {5, 5});
    // x = 250 is past the bar's default width of 200.
    send(QEvent::MouseButtonRelease, {250, 5});
    EXPECT_EQ(clicks, 1);
}

}  // namespace
