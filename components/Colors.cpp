/*
 * Resolves a TColor to a plain RGB value or QColor. A system colour takes its low byte as a COLOR_
 * index into a fixed table of palette group and role, read from the given QPalette at each call;
 * any other value keeps its low 24 bits. QColorToTColor packs a QColor back into $00BBGGRR.
 */
#include "components/Colors.h"

#include <QPalette>
#include <array>

namespace {

struct SystemColorRole {
    // False marks an index with no colour; its group and role are then never read.
    bool defined;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

constexpr SystemColorRole kUndefined{false, QPalette::Active, QPalette::NoRole};

constexpr SystemColorRole Active(QPalette::ColorRole Role) {
    return {true, QPalette::Active, Role};
}

constexpr SystemColorRole Disabled(QPalette::ColorRole Role) {
    return {true, QPalette::Disabled, Role};
}

// Indexed by COLOR_ index; the table in Colors.h says why each role was chosen.
constexpr std::array<SystemColorRole, 31> kSystemColorRoles = {
    Active(QPalette::Button),           // 0 SCROLLBAR
    Active(QPalette::Dark),             // 1 BACKGROUND
    Active(QPalette::Highlight),        // 2 ACTIVECAPTION
    Active(QPalette::Mid),              // 3 INACTIVECAPTION
    Active(QPalette::Window),           // 4 MENU
    Active(QPalette::Base),             // 5 WINDOW
    Active(QPalette::Shadow),           // 6 WINDOWFRAME
    Active(QPalette::WindowText),       // 7 MENUTEXT
    Active(QPalette::Text),             // 8 WINDOWTEXT
    Active(QPalette::HighlightedText),  // 9 CAPTIONTEXT
    Active(QPalette::Button),           // 10 ACTIVEBORDER
    Active(QPalette::Button),           // 11 INACTIVEBORDER
    Active(QPalette::Mid),              // 12 APPWORKSPACE
    Active(QPalette::Highlight),        // 13 HIGHLIGHT
    Active(QPalette::HighlightedText),  // 14 HIGHLIGHTTEXT
    Active(QPalette::Button),           // 15 BTNFACE
    Active(QPalette::Dark),             // 16 BTNSHADOW
    Disabled(QPalette::Text),           // 17 GRAYTEXT
    Active(QPalette::ButtonText),       // 18 BTNTEXT
    Disabled(QPalette::WindowText),     // 19 INACTIVECAPTIONTEXT
    Active(QPalette::Light),            // 20 BTNHIGHLIGHT
    Active(QPalette::Shadow),           // 21 3DDKSHADOW
    Active(QPalette::Midlight),         // 22 3DLIGHT
    Active(QPalette::ToolTipText),      // 23 INFOTEXT
    Active(QPalette::ToolTipBase),      // 24 INFOBK
    kUndefined,                         // 25
    Active(QPalette::Link),             // 26 HOTLIGHT
    Active(QPalette::Highlight),        // 27 GRADIENTACTIVECAPTION
    Active(QPalette::Mid),              // 28 GRADIENTINACTIVECAPTION
    Active(QPalette::Highlight),        // 29 MENUHILIGHT
    Active(QPalette::Window),           // 30 MENUBAR
};

}  // namespace

TColor ColorToRGB(TColor Color, const QPalette& Palette) {
    // clNone (0x1FFFFFFF) gives 0xFFFFFF and clDefault (0x20000000) gives 0, since neither has the
    // high bit.
    if (!IsSystemColor(Color))
        return Color & 0xFFFFFF;
    // Only the low byte is the index: 0x80000100 reads index 0, SCROLLBAR; 0xFF000019 reads 25,
    // undefined, so black.
    const uint32_t index = Color & 0xFF;
    if (index >= kSystemColorRoles.size() || !kSystemColorRoles[index].defined)
        return clBlack;
    const SystemColorRole& entry = kSystemColorRoles[index];
    // clHighlight (0xFF00000D) is index 13, the Active Highlight colour; its alpha is dropped by
    // QColorToTColor.
    return QColorToTColor(Palette.color(entry.group, entry.role));
}

QColor TColorToQColor(TColor Color, const QPalette& Palette) {
    const TColor rgb = ColorToRGB(Color, Palette);
    // The three-channel QColor constructor sets alpha to 255, so the result is always opaque.
    return QColor(RedOf(rgb), GreenOf(rgb), BlueOf(rgb));
}

TColor QColorToTColor(const QColor& Color) {
    // rgb() gives the colour in RGB whatever its spec; qRed, qGreen and qBlue take the channels
    // and alpha is not kept.
    const QRgb rgb = Color.rgb();
    return RGBColor(uint8_t(qRed(rgb)), uint8_t(qGreen(rgb)), uint8_t(qBlue(rgb)));
}
