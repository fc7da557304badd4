#pragma once

// The colour value of the desktop programs' drawing components, kept in the encoding that their
// stored settings use, and its resolution to RGB.
//
// Usage:
//   TColor c = 0x00800000;                        // $00BBGGRR: RGB(0, 0, 128), navy
//   QColor q = TColorToQColor(clBtnFace, widget.palette());   // a system colour, resolved now
//   TColor rgb = ColorToRGB(clHighlight, QGuiApplication::palette());
//
// A TColor is either an RGB value $00BBGGRR (red in the low byte), or a system colour: the high bit
// set and a Windows COLOR_ index in the low byte ($FF000000 + index, as the named constants below
// write it). A system colour has no RGB value of its own: it is resolved through a QPalette each
// time it is drawn, so a change of theme shows at the next paint. Any other value (clDefault,
// clNone) is not a colour to draw; resolving it yields its low 24 bits, as the original class
// library did, and callers that give such values a meaning of their own test for them first.
//
// How each COLOR_ index maps to a palette role (colour group Active unless named):
//
//   COLOR_                 index  role               COLOR_                 index  role
//   SCROLLBAR                  0  Button             BTNFACE                   15  Button
//   BACKGROUND (desktop)       1  Dark               BTNSHADOW                 16  Dark
//   ACTIVECAPTION              2  Highlight          GRAYTEXT                  17  Text (Disabled)
//   INACTIVECAPTION            3  Mid                BTNTEXT                   18  ButtonText
//   MENU                       4  Window             INACTIVECAPTIONTEXT       19  WindowText
//   (Disabled) WINDOW                     5  Base               BTNHIGHLIGHT              20  Light
//   WINDOWFRAME                6  Shadow             3DDKSHADOW                21  Shadow
//   MENUTEXT                   7  WindowText         3DLIGHT                   22  Midlight
//   WINDOWTEXT                 8  Text               INFOTEXT                  23  ToolTipText
//   CAPTIONTEXT                9  HighlightedText    INFOBK                    24  ToolTipBase
//   ACTIVEBORDER              10  Button             HOTLIGHT                  26  Link
//   INACTIVEBORDER            11  Button             GRADIENTACTIVECAPTION     27  Highlight
//   APPWORKSPACE              12  Mid                GRADIENTINACTIVECAPTION   28  Mid
//   HIGHLIGHT                 13  Highlight          MENUHILIGHT               29  Highlight
//   HIGHLIGHTTEXT             14  HighlightedText    MENUBAR                   30  Window
//
// The roles of the 3D colours follow the way Qt's own Windows theme fills a palette from the
// system colours (Light = BTNHIGHLIGHT, Midlight = 3DLIGHT, Dark = BTNSHADOW, Shadow =
// 3DDKSHADOW). An index without a colour (25, or above 30) resolves to black, as GetSysColor gives.

#include <QColor>
#include <cstdint>

class QPalette;

using TColor = uint32_t;

// System colours: $FF000000 + the COLOR_ index.
constexpr TColor clScrollBar = 0xFF000000;
constexpr TColor clBackground = 0xFF000001;
constexpr TColor clActiveCaption = 0xFF000002;
constexpr TColor clInactiveCaption = 0xFF000003;
constexpr TColor clMenu = 0xFF000004;
constexpr TColor clWindow = 0xFF000005;
constexpr TColor clWindowFrame = 0xFF000006;
constexpr TColor clMenuText = 0xFF000007;
constexpr TColor clWindowText = 0xFF000008;
constexpr TColor clCaptionText = 0xFF000009;
constexpr TColor clActiveBorder = 0xFF00000A;
constexpr TColor clInactiveBorder = 0xFF00000B;
constexpr TColor clAppWorkSpace = 0xFF00000C;
constexpr TColor clHighlight = 0xFF00000D;
constexpr TColor clHighlightText = 0xFF00000E;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clBtnShadow = 0xFF000010;
constexpr TColor clGrayText = 0xFF000011;
constexpr TColor clBtnText = 0xFF000012;
constexpr TColor clInactiveCaptionText = 0xFF000013;
constexpr TColor clBtnHighlight = 0xFF000014;
constexpr TColor cl3DDkShadow = 0xFF000015;
constexpr TColor cl3DLight = 0xFF000016;
constexpr TColor clInfoText = 0xFF000017;
constexpr TColor clInfoBk = 0xFF000018;
constexpr TColor clHotLight = 0xFF00001A;
constexpr TColor clGradientActiveCaption = 0xFF00001B;
constexpr TColor clGradientInactiveCaption = 0xFF00001C;
constexpr TColor clMenuHighlight = 0xFF00001D;
constexpr TColor clMenuBar = 0xFF00001E;

// Not colours to draw: "use the default" and "no colour".
constexpr TColor clDefault = 0x20000000;
constexpr TColor clNone = 0x1FFFFFFF;

// The sixteen basic colours, $00BBGGRR.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

// The RGB value $00BBGGRR of three channels.
constexpr TColor RGBColor(uint8_t Red, uint8_t Green, uint8_t Blue) {
    return TColor(Red) | TColor(Green) << 8 | TColor(Blue) << 16;
}
constexpr uint8_t RedOf(TColor Color) {
    return uint8_t(Color & 0xFF);
}
constexpr uint8_t GreenOf(TColor Color) {
    return uint8_t(Color >> 8 & 0xFF);
}
constexpr uint8_t BlueOf(TColor Color) {
    return uint8_t(Color >> 16 & 0xFF);
}

// True for a system colour (high bit set); its COLOR_ index is the low byte.
constexpr bool IsSystemColor(TColor Color) {
    return (Color & 0x80000000u) != 0;
}

// The plain RGB value of Color ($00BBGGRR, top byte zero): a system colour through Palette, any
// other value its low 24 bits.
TColor ColorToRGB(TColor Color, const QPalette& Palette);

// The QColor of Color, resolved as by ColorToRGB; always opaque.
QColor TColorToQColor(TColor Color, const QPalette& Palette);

// The RGB TColor of a QColor (its alpha is dropped).
TColor QColorToTColor(const QColor& Color);
