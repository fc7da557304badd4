/*
 * Keeps one set of menu and toolbar colours, derives it from the application palette through a
 * Windows-style HLS conversion, and turns it into a Qt style sheet for menus, menu bars and
 * toolbars. The colour set lives in FColors and the styled widgets in FBars. Every change goes
 * through Changed, which restyles each live widget and emits OnColorChange. The constructor fills
 * the colours from the application palette and filters application events, so a palette change
 * recomputes them, replacing any colours set by hand.
 */
#include "components/XPColorMapEx.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "components/Rounding.h"

namespace {

// Hue, luminance and saturation on the 0..240 scale of the Windows colour dialog, converted with
// its integer arithmetic.
constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;
// This is the hue reported for greys, which have no hue: two thirds of the 0..240 circle, which is
// 160.
constexpr int kHueUndefined = kHlsMax * 2 / 3;

struct Hls {
    int hue, luminance, saturation;
};

Hls RgbToHls(int r, int g, int b) {
    const int high = std::max({r, g, b});
    const int low = std::min({r, g, b});
    // Luminance is (high + low) / 2 rescaled from 0..255 to 0..240, rounded by adding half the
    // divisor. A grey (high equal to low) keeps saturation 0 and the undefined hue.
    Hls hls{kHueUndefined, ((high + low) * kHlsMax + kRgbMax) / (2 * kRgbMax), 0};
    if (high == low)
        return hls;
    const int spread = high - low;
    // Saturation divides the spread by the sum of the extremes or, for light colours, by that
    // sum's complement to 510, rounded the same way. Example: pure red (255, 0, 0) gives luminance
    // 61455 / 510 = 120 and saturation 61327 / 255 = 240.
    if (hls.luminance <= kHlsMax / 2)
        hls.saturation = (spread * kHlsMax + (high + low) / 2) / (high + low);
    else
        hls.saturation =
            (spread * kHlsMax + (2 * kRgbMax - high - low) / 2) / (2 * kRgbMax - high - low);
    // Each delta is a channel's distance below the maximum, measured in sixths of the hue circle
    // (40 units each) and rounded. The hue then starts from the sector of the largest channel; for
    // pure red both deltas are 40, so the hue is 0.
    const auto delta = [&](int c) { return ((high - c) * (kHlsMax / 6) + spread / 2) / spread; };
    if (r == high)
        hls.hue = delta(b) - delta(g);
    else if (g == high)
        hls.hue = kHlsMax / 3 + delta(r) - delta(b);
    else
        hls.hue = 2 * kHlsMax / 3 + delta(g) - delta(r);
    // The sector formulas can leave the hue at most one circle outside 0..240, so a single wrap
    // each way is enough.
    if (hls.hue < 0)
        hls.hue += kHlsMax;
    if (hls.hue > kHlsMax)
        hls.hue -= kHlsMax;
    return hls;
}

// Computes one channel of the inverse conversion. The value ramps from n1 to n2 over the first
// sixth of the circle, holds n2 up to half, ramps back down until two thirds, then stays at n1.
// The ramps round by adding 20 before dividing by 40.
int HueToRgb(int n1, int n2, int hue) {
    if (hue < 0)
        hue += kHlsMax;
    if (hue > kHlsMax)
        hue -= kHlsMax;
    if (hue < kHlsMax / 6)
        return n1 + ((n2 - n1) * hue + kHlsMax / 12) / (kHlsMax / 6);
    if (hue < kHlsMax / 2)
        return n2;
    if (hue < kHlsMax * 2 / 3)
        return n1 + ((n2 - n1) * (kHlsMax * 2 / 3 - hue) + kHlsMax / 12) / (kHlsMax / 6);
    return n1;
}

TColor HlsToRgb(const Hls& hls) {
    const int l = hls.luminance, s = hls.saturation;
    if (s == 0) {
        // Greys scale luminance straight back to 0..255, truncating.
        const uint8_t grey = uint8_t(l * kRgbMax / kHlsMax);
        return RGBColor(grey, grey, grey);
    }
    // m2 and m1 are the upper and lower channel levels on the 0..240 scale. Each RGB channel reads
    // HueToRgb at the hue shifted by a third of the circle: red +80, green 0, blue -80. Example: l
    // 120, s 240 give m2 240 and m1 0, which yields red 255 and green and blue 0, recovering pure
    // red.
    const int m2 = l <= kHlsMax / 2 ? (l * (kHlsMax + s) + kHlsMax / 2) / kHlsMax
                                    : l + s - (l * s + kHlsMax / 2) / kHlsMax;
    const int m1 = 2 * l - m2;
    const auto channel = [&](int hue) {
        return uint8_t((HueToRgb(m1, m2, hue) * kRgbMax + kHlsMax / 2) / kHlsMax);
    };
    return RGBColor(channel(hls.hue + kHlsMax / 3), channel(hls.hue),
                    channel(hls.hue - kHlsMax / 3));
}

// These two values cannot be written in a style sheet, so declarations using them are left out.
bool Drawable(TColor Color) {
    return Color != clDefault && Color != clNone;
}

}  // namespace

TColor BlendColors(TColor Color1, TColor Color2, int32_t Percent) {
    // Percent weights Color1 and 100 - Percent weights Color2 in each channel, rounded half to
    // even. The clamp keeps a Percent outside 0..100 within a byte. Example: 33% of channel value
    // 0 mixed with 255 gives 67 * 255 / 100 = 170.85, which rounds to 171.
    const auto channel = [Percent](uint8_t c1, uint8_t c2) {
        const int64_t mixed =
            RoundHalfEvenDiv(int64_t(Percent) * c1 + (100 - int64_t(Percent)) * c2, 100);
        return uint8_t(std::clamp<int64_t>(mixed, 0, 255));
    };
    return RGBColor(channel(RedOf(Color1), RedOf(Color2)),
                    channel(GreenOf(Color1), GreenOf(Color2)),
                    channel(BlueOf(Color1), BlueOf(Color2)));
}

TColor GetHighLightColor(TColor Color, int32_t Luminance, const QPalette& Palette) {
    const TColor rgb = ColorToRGB(Color, Palette);
    Hls hls = RgbToHls(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
    // Luminance rises by Luminance, except for strongly saturated colours (above 220 of 240),
    // where it falls instead. The 64-bit sum and the clamp keep any Luminance within 0..240, and
    // hue and saturation carry over unchanged.
    const int64_t shifted =
        int64_t(hls.luminance) + (hls.saturation > 220 ? -int64_t(Luminance) : int64_t(Luminance));
    hls.luminance = int(std::clamp<int64_t>(shifted, 0, kHlsMax));
    return HlsToRgb(hls);
}

// Without an application object no filter is installed, and the colours then change only through
// the setters.
TXPColorMapEx::TXPColorMapEx(QObject* parent) : QObject(parent) {
    FColors = XPColors(QGuiApplication::palette());
    // The application object is told when the system's colours change.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TXPColorMapEx::~TXPColorMapEx() = default;

// Five entries follow the palette. The frame takes the resolved highlight and pressed buttons the
// button face. Hot and unused items take the button face lightened by 15, and selected items a 33%
// highlight tint over white.
TActionBarColors TXPColorMapEx::XPColors(const QPalette& Palette) {
    TActionBarColors colors;  // the fixed and symbolic entries
    const TColor highlight = ColorToRGB(clHighlight, Palette);
    colors.BtnFrameColor = highlight;
    colors.BtnSelectedColor = ColorToRGB(clBtnFace, Palette);
    colors.HighlightColor = GetHighLightColor(clBtnFace, 15, Palette);
    colors.SelectedColor = BlendColors(highlight, clWhite, 33);
    colors.UnusedColor = colors.HighlightColor;
    return colors;
}

// These values are fixed and independent of any palette; entries not assigned here keep the
// defaults of a fresh TActionBarColors.
TActionBarColors TXPColorMapEx::StoredColors() {
    TActionBarColors colors;
    colors.BtnFrameColor = 0xBEBEBE;
    colors.BtnSelectedColor = 0xE2E2E2;
    colors.SelectedColor = 0xEAEAEA;
    colors.HighlightColor = 0xF2F2F2;
    colors.UnusedColor = 0xF2F2F2;
    return colors;
}

QString TXPColorMapEx::StyleSheetFor(const TActionBarColors& Colors, const QPalette& Palette) {
    QString sheet;
    // One rule: fixed declarations, then "property: colour" for each drawable colour.
    const auto rule = [&](const char* Selector, const char* Fixed,
                          std::initializer_list<std::pair<const char*, TColor>> Declarations) {
        // Fixed declarations come first, followed by each drawable colour formatted as #rrggbb by
        // QColor::name, with system colours resolved through Palette.
        QString body = QString::fromLatin1(Fixed);
        for (const auto& [format, colour] : Declarations)
            if (Drawable(colour))
                body += QString::fromLatin1(format).arg(TColorToQColor(colour, Palette).name()) +
                        QStringLiteral("; ");
        sheet +=
            QString::fromLatin1(Selector) + QStringLiteral(" { ") + body + QStringLiteral("}\n");
    };
    // Hot states fall back to the selected colours when no drawable hot colour is set.
    const TColor hot = Drawable(Colors.HotColor) ? Colors.HotColor : Colors.SelectedColor;
    const TColor hotFont =
        Drawable(Colors.HotFontColor) ? Colors.HotFontColor : Colors.SelectedFontColor;

    rule("QMenu", "",
         {{"background-color: %1", Colors.MenuColor},
          {"color: %1", Colors.FontColor},
          {"border: 1px solid %1", Colors.ShadowColor}});
    // The transparent 1px border reserves the space taken by the selected state's coloured border,
    // so items keep their size when highlighted.
    rule("QMenu::item", "border: 1px solid transparent; padding: 3px 20px 3px 4px; ", {});
    rule("QMenu::item:selected", "",
         {{"background-color: %1", Colors.SelectedColor},
          {"color: %1", Colors.SelectedFontColor},
          {"border: 1px solid %1", Colors.BtnFrameColor}});
    rule("QMenu::item:disabled", "", {{"color: %1", Colors.DisabledFontColor}});
    rule("QMenu::separator", "height: 1px; margin: 3px 2px; ",
         {{"background-color: %1", Colors.DisabledColor}});
    rule("QMenuBar", "", {{"background-color: %1", Colors.Color}, {"color: %1", Colors.FontColor}});
    rule("QMenuBar::item",
         "background: transparent; border: 1px solid transparent; padding: 2px 6px; ", {});
    rule("QMenuBar::item:selected", "",
         {{"background-color: %1", hot},
          {"color: %1", hotFont},
          {"border: 1px solid %1", Colors.BtnFrameColor}});
    rule("QMenuBar::item:pressed", "",
         {{"background-color: %1", Colors.MenuColor},
          {"color: %1", Colors.FontColor},
          {"border: 1px solid %1", Colors.ShadowColor}});
    rule("QMenuBar::item:disabled", "", {{"color: %1", Colors.DisabledFontColor}});
    rule("QToolBar", "border: none; ", {{"background-color: %1", Colors.Color}});
    rule("QToolBar::separator", "width: 1px; height: 1px; margin: 3px; ",
         {{"background-color: %1", Colors.DisabledColor}});
    rule("QToolBar QToolButton",
         "background: transparent; border: 1px solid transparent; padding: 2px; ",
         {{"color: %1", Colors.FontColor}});
    rule("QToolBar QToolButton:hover", "",
         {{"background-color: %1", hot},
          {"color: %1", hotFont},
          {"border: 1px solid %1", Colors.BtnFrameColor}});
    rule("QToolBar QToolButton:pressed, QToolBar QToolButton:checked", "",
         {{"background-color: %1", Colors.BtnSelectedColor},
          {"border: 1px solid %1", Colors.BtnFrameColor}});
    rule("QToolBar QToolButton:disabled", "", {{"color: %1", Colors.DisabledFontColor}});
    return sheet;
}

// Replaces the whole set, so colours given through SetColors or Set are lost on any recompute,
// including the one a palette change triggers.
void TXPColorMapEx::UpdateColors(const QPalette& Palette) {
    FColors = XPColors(Palette);
    Changed();
}

void TXPColorMapEx::UpdateColors() {
    UpdateColors(QGuiApplication::palette());
}

void TXPColorMapEx::LoadStoredColors() {
    SetColors(StoredColors());
}

void TXPColorMapEx::SetColors(const TActionBarColors& Value) {
    FColors = Value;
    Changed();
}

// Field is a pointer to a TColor member of TActionBarColors, so a single entry changes and every
// styled widget is restyled.
void TXPColorMapEx::Set(TColor TActionBarColors::*Field, TColor Value) {
    FColors.*Field = Value;
    Changed();
}

QString TXPColorMapEx::StyleSheet() const {
    return StyleSheetFor(FColors, QGuiApplication::palette());
}

void TXPColorMapEx::Changed() {
    // A QPointer becomes null when its widget is destroyed; pruning first keeps the loop below
    // from touching deleted widgets.
    std::erase_if(FBars, [](const QPointer<QWidget>& bar) { return bar.isNull(); });
    // The sheet is built once, and only when there is a widget to receive it; the signal is
    // emitted regardless.
    if (!FBars.empty()) {
        const QString sheet = StyleSheet();
        for (const QPointer<QWidget>& bar : FBars)
            bar->setStyleSheet(sheet);
    }
    emit OnColorChange();
}

void TXPColorMapEx::Attach(QWidget* Bar) {
    // Null and already attached widgets are ignored, so each widget appears at most once, and a
    // newly attached one is styled immediately.
    if (!Bar || std::find(FBars.begin(), FBars.end(), Bar) != FBars.end())
        return;
    FBars.emplace_back(Bar);
    Bar->setStyleSheet(StyleSheet());
}

void TXPColorMapEx::Detach(QWidget* Bar) {
    const auto it = std::find(FBars.begin(), FBars.end(), Bar);
    if (it == FBars.end())
        return;
    // The widget keeps the last style sheet it received; only later changes stop reaching it.
    FBars.erase(it);
}

bool TXPColorMapEx::eventFilter(QObject* Watched, QEvent* Event) {
    // Palette changes are announced to the application object. Returning the base result leaves
    // the event for other handlers.
    if (Watched == QCoreApplication::instance() &&
        Event->type() == QEvent::ApplicationPaletteChange)
        UpdateColors();
    return QObject::eventFilter(Watched, Event);
}
