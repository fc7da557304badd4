// The XP colour map: the blend, the highlight colour, UpdateColors as a function of the palette,
// the stored colours, and the style sheet on real menus and bars.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QToolBar>
#include <memory>

#include "components/Colors.h"
#include "components/XPColorMapEx.h"

namespace {

TEST(ColorMap, BlendColors) {
    struct Case {
        TColor color1, color2;
        int32_t percent;
        TColor blend;
    };
    const Case cases[] = {
        {0xC56A31, 0xFFFFFF, 33, 0xECCEBB},
        {0x050505, 0xFFFFFF, 33, 0xACACAC},  // 172.5 rounds to the even 172
        {0x070707, 0xFFFFFF, 50, 0x838383},  // 131 exactly
        {0x123456, 0xABCDEF, 100, 0x123456},
        {0x123456, 0xABCDEF, 0, 0xABCDEF},
        // The bytes of a system colour as they stand, not its RGB value; the result is RGB.
        {clBtnFace, 0x000000, 100, 0x00000F},
        // Outside 0..100 the channels stay within 0..255.
        {0x0000FF, 0x000000, 150, 0x0000FF},
        {0x000000, 0x0000FF, 150, 0x000000},
        {0x000080, 0x000000, 150, 0x0000C0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendColors(c.color1, c.color2, c.percent), c.blend)
            << std::hex << c.color1 << " " << c.color2 << " " << std::dec << c.percent;
}

TEST(ColorMap, HighlightColourRaisesOrLowersTheLuminance) {
    struct Case {
        QColor face;
        TColor highlight;
    };
    const Case cases[] = {
        {QColor(192, 192, 192), 0xD0D0D0},
        {QColor(212, 208, 200), 0xDADFE2},
        {QColor(236, 233, 216), 0xEEF5F7},
        {QColor(10, 200, 30), 0x22E70C},    // saturation 217: raised
        {QColor(255, 0, 0), 0x0000DF},      // saturation 240: lowered
        {QColor(255, 255, 255), 0xFFFFFF},  // the luminance stays within 0..240
        {QColor(0, 0, 0), 0x0F0F0F},
    };
    for (const Case& c : cases) {
        QPalette palette;
        palette.setColor(QPalette::Active, QPalette::Button, c.face);
        EXPECT_EQ(GetHighLightColor(clBtnFace, 15, palette), c.highlight)
            << c.face.name().toStdString();
        EXPECT_EQ(GetHighLightColor(QColorToTColor(c.face), 15, QPalette()), c.highlight);
    }
}

TEST(ColorMap, UpdateColorsFollowsThePalette) {
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(49, 106, 197));
    palette.setColor(QPalette::Active, QPalette::Button, QColor(212, 208, 200));
    const TActionBarColors colors = TXPColorMapEx::XPColors(palette);
    EXPECT_EQ(colors.BtnFrameColor, 0xC56A31u);
    EXPECT_EQ(colors.SelectedColor, 0xECCEBBu);
    EXPECT_EQ(colors.BtnSelectedColor, 0xC8D0D4u);
    EXPECT_EQ(colors.HighlightColor, 0xDADFE2u);
    EXPECT_EQ(colors.UnusedColor, 0xDADFE2u);
    // The symbolic and fixed entries.
    EXPECT_EQ(colors.Color, clBtnFace);
    EXPECT_EQ(colors.MenuColor, clWindow);
    EXPECT_EQ(colors.DisabledFontColor, clGrayText);
    EXPECT_EQ(colors.DisabledFontShadow, clBtnHighlight);
    EXPECT_EQ(colors.DisabledColor, clGray);
    EXPECT_EQ(colors.FontColor, clWindowText);
    EXPECT_EQ(colors.FrameTopLeftInner, clWhite);
    EXPECT_EQ(colors.FrameTopLeftOuter, 0x7A868Au);
    EXPECT_EQ(colors.FrameBottomRightInner, clWhite);
    EXPECT_EQ(colors.FrameBottomRightOuter, 0x7A868Au);
    EXPECT_EQ(colors.HotColor, clDefault);
    EXPECT_EQ(colors.HotFontColor, clDefault);
    EXPECT_EQ(colors.SelectedFontColor, clBlack);
    EXPECT_EQ(colors.ShadowColor, cl3DDkShadow);

    TXPColorMapEx map;
    int changes = 0;
    QObject::connect(&map, &TXPColorMapEx::OnColorChange, [&] { ++changes; });
    map.UpdateColors(palette);
    EXPECT_EQ(map.Colors(), colors);
    EXPECT_EQ(changes, 1);
}

TEST(ColorMap, StoredColoursHoldUntilTheNextUpdate) {
    TXPColorMapEx map;
    EXPECT_EQ(map.Colors(), TXPColorMapEx::XPColors(QGuiApplication::palette()));
    int changes = 0;
    QObject::connect(&map, &TXPColorMapEx::OnColorChange, [&] { ++changes; });

    map.LoadStoredColors();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(map.BtnFrameColor(), 0xBEBEBEu);
    EXPECT_EQ(map.BtnSelectedColor(), 0xE2E2E2u);
    EXPECT_EQ(map.SelectedColor(), 0xEAEAEAu);
    EXPECT_EQ(map.HighlightColor(), 0xF2F2F2u);
    EXPECT_EQ(map.UnusedColor(), 0xF2F2F2u);
    EXPECT_EQ(map.ShadowColor(), cl3DDkShadow);
    EXPECT_EQ(map.MenuColor(), clWindow);
    EXPECT_EQ(map.HotColor(), clDefault);

    map.SetSelectedColor(0x010203);
    EXPECT_EQ(map.SelectedColor(), 0x010203u);
    EXPECT_EQ(changes, 2);

    // A change of the system's colours, seen by a bar that uses the map, updates the map.
    QToolBar bar;
    map.Attach(&bar);
    const QPalette original = QGuiApplication::palette();
    QPalette changed = original;
    changed.setColor(QPalette::Highlight, QColor(49, 106, 197));
    QApplication::setPalette(changed);
    EXPECT_EQ(map.BtnFrameColor(), 0xC56A31u);
    EXPECT_EQ(map.SelectedColor(), 0xECCEBBu);
    EXPECT_TRUE(bar.styleSheet().contains("#bbceec"));
    QApplication::setPalette(original);
    map.Detach(&bar);
}

QImage GrabRgb(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool Near(QRgb got, TColor expected) {
    return std::abs(qRed(got) - RedOf(expected)) <= 3 &&
           std::abs(qGreen(got) - GreenOf(expected)) <= 3 &&
           std::abs(qBlue(got) - BlueOf(expected)) <= 3;
}

TEST(ColorMap, StylesMenusAndBars) {
    TXPColorMapEx map;
    map.LoadStoredColors();
    map.SetMenuColor(0x10E0F0);  // explicit colours, so that no palette plays a part
    map.SetColor(0x302010);

    QMenu menu;
    menu.setMinimumWidth(200);  // room beside the texts
    QAction* first = menu.addAction("First");
    QAction* second = menu.addAction("Second");
    map.Attach(&menu);
    menu.popup(QPoint(0, 0));
    menu.setActiveAction(second);
    const QImage image = GrabRgb(menu);
    const QRect selected = menu.actionGeometry(second);
    const QRect plain = menu.actionGeometry(first);
    // Inside the frame of the selected entry, and at the right end of the plain one (no text).
    EXPECT_TRUE(Near(image.pixel(selected.right() - 4, selected.center().y()), 0xEAEAEA));
    EXPECT_TRUE(Near(image.pixel(plain.right() - 4, plain.center().y()), 0x10E0F0));
    menu.hide();

    // A change of the map restyles every attached bar.
    QToolBar bar;
    bar.resize(100, 30);
    map.Attach(&bar);
    EXPECT_TRUE(Near(GrabRgb(bar).pixel(50, 15), 0x302010));
    map.SetColor(0x405060);
    EXPECT_TRUE(Near(GrabRgb(bar).pixel(50, 15), 0x405060));
    EXPECT_EQ(menu.styleSheet(), bar.styleSheet());

    // A destroyed bar drops out; the map goes on styling the others.
    auto doomed = std::make_unique<QToolBar>();
    map.Attach(doomed.get());
    doomed.reset();
    map.SetColor(0x708090);
    EXPECT_TRUE(Near(GrabRgb(bar).pixel(50, 15), 0x708090));
}

TEST(ColorMap, StyleSheetLeavesDefaultColoursToTheStyle) {
    TActionBarColors colors = TXPColorMapEx::StoredColors();
    const QString sheet = TXPColorMapEx::StyleSheetFor(colors, QPalette());
    EXPECT_TRUE(
        sheet.contains("QMenu::item:selected { background-color: #eaeaea; color: #000000; "
                       "border: 1px solid #bebebe; }"))
        << sheet.toStdString();
    // Hot colours clDefault: a hovered tool button looks selected.
    EXPECT_TRUE(sheet.contains("QToolBar QToolButton:hover { background-color: #eaeaea;"));
    colors.HotColor = 0x0000FF;
    colors.SelectedColor = clDefault;
    const QString hot = TXPColorMapEx::StyleSheetFor(colors, QPalette());
    EXPECT_TRUE(hot.contains("QToolBar QToolButton:hover { background-color: #ff0000;"));
    EXPECT_TRUE(hot.contains("QMenu::item:selected { color: #000000; border: 1px solid #bebebe; }"))
        << hot.toStdString();
}

}  // namespace
