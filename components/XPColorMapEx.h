#pragma once

// The XP colour map of the desktop programs' menus and bars: an XP-style colour set in which the
// button frame and the selected entry follow the system highlight colour, and the Qt style sheet
// that shows it on QMenu, QMenuBar and QToolBar.
//
// Usage (a main form):
//   auto* colorMap = new TXPColorMapEx(this);  // UpdateColors from the application palette
//   colorMap->LoadStoredColors();              // the values the form stores, in force until the
//                                              // next UpdateColors (a system palette change)
//   colorMap->Attach(menuBar());               // styled now and after every change
//   colorMap->Attach(toolBar);
//   popup->SetColorMap(colorMap);              // TPopupActionBarEx styles each popup with it
//
// Colours are TColor values (Colors.h); system colours in the map resolve through the application
// palette when the style sheet is made. When the application palette changes, the map runs
// UpdateColors again (as the original did when its bars got the system's settings change), which
// replaces stored colours too.
//
// How the style sheet uses the colours (clDefault leaves a property to the style):
//   QMenu       background MenuColor, text FontColor, border ShadowColor; separator DisabledColor;
//               selected entry SelectedColor with a BtnFrameColor frame and SelectedFontColor
//               text; disabled text DisabledFontColor.
//   QMenuBar    background Color, text FontColor; a hovered title HotColor (else SelectedColor)
//               with a BtnFrameColor frame and HotFontColor (else SelectedFontColor) text; an open
//               title MenuColor with a ShadowColor frame; disabled text DisabledFontColor.
//   QToolBar    background Color, separators DisabledColor; its buttons: hovered as a hovered
//               menu-bar title, pressed or checked BtnSelectedColor with a BtnFrameColor frame,
//               disabled text DisabledFontColor.
// DisabledFontShadow, HighlightColor, UnusedColor and the four Frame colours are kept and stored
// but have no part in the style sheet.

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <vector>

#include "components/Colors.h"

class QPalette;
class QWidget;

// Mixes two colours channel by channel, Percent parts of Color1 to 100 - Percent parts of Color2,
// rounded half to even. It works on the bytes of the two values as they stand: system colours are
// not resolved. Channels are kept within 0..255 when Percent lies outside 0..100.
TColor BlendColors(TColor Color1, TColor Color2, int32_t Percent);

// The class library's highlight colour: Color resolved through Palette, its luminance (hue,
// luminance, saturation on a 0..240 scale) raised by Luminance, or lowered by it when the
// saturation is above 220; kept within 0..240.
TColor GetHighLightColor(TColor Color, int32_t Luminance, const QPalette& Palette);

// The colours of an action-bar colour map, named as the map's properties. The defaults are the
// fixed and symbolic entries of UpdateColors; the five that come from the palette start clDefault.
struct TActionBarColors {
    TColor ShadowColor = cl3DDkShadow;
    TColor Color = clBtnFace;
    TColor DisabledColor = clGray;
    TColor DisabledFontColor = clGrayText;
    TColor DisabledFontShadow = clBtnHighlight;
    TColor FontColor = clWindowText;
    TColor HighlightColor = clDefault;
    TColor HotColor = clDefault;
    TColor HotFontColor = clDefault;
    TColor MenuColor = clWindow;
    TColor FrameTopLeftInner = clWhite;
    TColor FrameTopLeftOuter = 0x7A868A;
    TColor FrameBottomRightInner = clWhite;
    TColor FrameBottomRightOuter = 0x7A868A;
    TColor BtnFrameColor = clDefault;
    TColor BtnSelectedColor = clDefault;
    TColor SelectedColor = clDefault;
    TColor SelectedFontColor = clBlack;
    TColor UnusedColor = clDefault;
    bool operator==(const TActionBarColors&) const = default;
};

class TXPColorMapEx : public QObject {
    Q_OBJECT

  public:
    // Runs UpdateColors from the application palette, as the original map did when created.
    explicit TXPColorMapEx(QObject* parent = nullptr);
    ~TXPColorMapEx() override;

    // The colours UpdateColors sets for a palette: the symbolic ones, BtnFrameColor the RGB of
    // the highlight, BtnSelectedColor that of the button face, SelectedColor 33 parts highlight to
    // 67 parts white, HighlightColor and UnusedColor the button face's highlight colour
    // (GetHighLightColor with 15).
    static TActionBarColors XPColors(const QPalette& Palette);
    // The colours both main forms store for their map.
    static TActionBarColors StoredColors();
    // Qt style sheet for QMenu, QMenuBar, QToolBar and their buttons (table above).
    static QString StyleSheetFor(const TActionBarColors& Colors, const QPalette& Palette);

    // Sets every colour from Palette (XPColors); without one, from the application palette.
    void UpdateColors(const QPalette& Palette);
    void UpdateColors();
    // Takes the stored colours, as a form reads them after creating the map.
    void LoadStoredColors();

    const TActionBarColors& Colors() const { return FColors; }
    void SetColors(const TActionBarColors& Value);
    // The map's style sheet, its system colours resolved through the application palette.
    QString StyleSheet() const;

    // Styles Bar (its style sheet) with the map now and after every change, until Detach or Bar's
    // destruction.
    void Attach(QWidget* Bar);
    void Detach(QWidget* Bar);

    TColor ShadowColor() const { return FColors.ShadowColor; }
    void SetShadowColor(TColor Value) { Set(&TActionBarColors::ShadowColor, Value); }
    TColor Color() const { return FColors.Color; }
    void SetColor(TColor Value) { Set(&TActionBarColors::Color, Value); }
    TColor DisabledColor() const { return FColors.DisabledColor; }
    void SetDisabledColor(TColor Value) { Set(&TActionBarColors::DisabledColor, Value); }
    TColor DisabledFontColor() const { return FColors.DisabledFontColor; }
    void SetDisabledFontColor(TColor Value) { Set(&TActionBarColors::DisabledFontColor, Value); }
    TColor DisabledFontShadow() const { return FColors.DisabledFontShadow; }
    void SetDisabledFontShadow(TColor Value) { Set(&TActionBarColors::DisabledFontShadow, Value); }
    TColor FontColor() const { return FColors.FontColor; }
    void SetFontColor(TColor Value) { Set(&TActionBarColors::FontColor, Value); }
    TColor HighlightColor() const { return FColors.HighlightColor; }
    void SetHighlightColor(TColor Value) { Set(&TActionBarColors::HighlightColor, Value); }
    TColor HotColor() const { return FColors.HotColor; }
    void SetHotColor(TColor Value) { Set(&TActionBarColors::HotColor, Value); }
    TColor HotFontColor() const { return FColors.HotFontColor; }
    void SetHotFontColor(TColor Value) { Set(&TActionBarColors::HotFontColor, Value); }
    TColor MenuColor() const { return FColors.MenuColor; }
    void SetMenuColor(TColor Value) { Set(&TActionBarColors::MenuColor, Value); }
    TColor FrameTopLeftInner() const { return FColors.FrameTopLeftInner; }
    void SetFrameTopLeftInner(TColor Value) { Set(&TActionBarColors::FrameTopLeftInner, Value); }
    TColor FrameTopLeftOuter() const { return FColors.FrameTopLeftOuter; }
    void SetFrameTopLeftOuter(TColor Value) { Set(&TActionBarColors::FrameTopLeftOuter, Value); }
    TColor FrameBottomRightInner() const { return FColors.FrameBottomRightInner; }
    void SetFrameBottomRightInner(TColor Value) {
        Set(&TActionBarColors::FrameBottomRightInner, Value);
    }
    TColor FrameBottomRightOuter() const { return FColors.FrameBottomRightOuter; }
    void SetFrameBottomRightOuter(TColor Value) {
        Set(&TActionBarColors::FrameBottomRightOuter, Value);
    }
    TColor BtnFrameColor() const { return FColors.BtnFrameColor; }
    void SetBtnFrameColor(TColor Value) { Set(&TActionBarColors::BtnFrameColor, Value); }
    TColor BtnSelectedColor() const { return FColors.BtnSelectedColor; }
    void SetBtnSelectedColor(TColor Value) { Set(&TActionBarColors::BtnSelectedColor, Value); }
    TColor SelectedColor() const { return FColors.SelectedColor; }
    void SetSelectedColor(TColor Value) { Set(&TActionBarColors::SelectedColor, Value); }
    TColor SelectedFontColor() const { return FColors.SelectedFontColor; }
    void SetSelectedFontColor(TColor Value) { Set(&TActionBarColors::SelectedFontColor, Value); }
    TColor UnusedColor() const { return FColors.UnusedColor; }
    void SetUnusedColor(TColor Value) { Set(&TActionBarColors::UnusedColor, Value); }

  signals:
    // After any colour of the map changed (once for UpdateColors, LoadStoredColors, SetColors).
    void OnColorChange();

  protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    void Set(TColor TActionBarColors::*Field, TColor Value);
    void Changed();

    TActionBarColors FColors;
    std::vector<QPointer<QWidget>> FBars;
};
