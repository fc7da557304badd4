#pragma once

// A gradient progress bar: Position within Min..Max as a bar that grows from one side, drawn as a
// tiled bitmap, one colour, or a ramp of two or three colours, with an optional one-pixel
// two-colour border and a centred position text.
//
// Usage:
//   auto* bar = new TKyProgressBar(list->viewport());   // 200 x 20, range 0..100, cs3Colors
//   bar->setGeometry(494, top + 4, 36, rowHeight - 8);
//   bar->SetShowPosText(false);
//   bar->SetBarColor1(0xF0CAA6);                        // colours are $00BBGGRR (Colors.h)
//   bar->SetBarColor2(clNavy);
//   bar->SetBarColorStyle(cs2Colors);
//   bar->SetPosition(75);                               // ignored outside Min..Max
//
// Every setter schedules a repaint (update()). The bar composes its whole surface in an off-screen
// image and copies it in one go; the bar image (ramp or tiles) is cached and rebuilt only when a
// size, colour, style, direction, bitmap or palette change makes it stale, so a change of Position
// redraws only the unfilled part, the border and the text. System colours (clBtnFace, ...) resolve
// through the widget's palette when drawn. The position text takes the widget's font and its
// palette's WindowText colour. The inherited members of the original map onto QWidget's own:
// Font = font(), Visible = setVisible(), ShowHint = toolTip(), Align = layouts; OnClick and
// OnDblClick are signals, the other mouse events are QWidget's.
//
// The static members are the bar's computations, for callers and tests without a widget.

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "components/Colors.h"

class QPalette;

// The side from which the bar grows.
enum TProgressDirection { pdLeftToRight, pdRightToLeft, pdBottomToTop, pdTopToBottom };
enum TBarColorStyle { cs1Color, cs2Colors, cs3Colors };

// Raised by InterpolateColor for an index outside 1..Count.
class ERangeError : public std::out_of_range {
  public:
    using std::out_of_range::out_of_range;
};

// A rectangle as Windows fills it: Left and Top inside, Right and Bottom outside.
struct TRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    bool operator==(const TRect&) const = default;
};

// Where the parts of a bar lie: the length along its direction inside the border, the filled and
// the unfilled share of it, the inner rectangle and the unfilled rectangle (at the far end).
struct TBarLayout {
    int32_t Length = 0;
    int32_t Fill = 0;
    int32_t Unfilled = 0;
    TRect Inner;
    TRect UnfilledRect;
};

class TKyProgressBar : public QWidget {
    Q_OBJECT

  public:
    explicit TKyProgressBar(QWidget* parent = nullptr);
    ~TKyProgressBar() override;

    TColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(TColor Value);
    // When not null, tiled as the bar image in place of the colours (its alpha is ignored).
    const QImage& BarBitmap() const { return FBarBitmap; }
    void SetBarBitmap(const QImage& Value);
    TColor BarColor1() const { return FBarColor1; }
    void SetBarColor1(TColor Value);
    TColor BarColor2() const { return FBarColor2; }
    void SetBarColor2(TColor Value);
    TColor BarColor3() const { return FBarColor3; }
    void SetBarColor3(TColor Value);
    TBarColorStyle BarColorStyle() const { return FBarColorStyle; }
    void SetBarColorStyle(TBarColorStyle Value);
    TColor BorderColor1() const { return FBorderColor1; }
    void SetBorderColor1(TColor Value);
    TColor BorderColor2() const { return FBorderColor2; }
    void SetBorderColor2(TColor Value);
    TProgressDirection Direction() const { return FDirection; }
    void SetDirection(TProgressDirection Value);
    // Min and Max are stored as given: they neither adjust Position nor need Min <= Max.
    int32_t Max() const { return FMax; }
    void SetMax(int32_t Value);
    int32_t Min() const { return FMin; }
    void SetMin(int32_t Value);
    bool Percentage() const { return FPercentage; }
    void SetPercentage(bool Value);
    int32_t Position() const { return FPosition; }
    // Ignores a value above Max, below Min or equal to Position: nothing changes, nothing repaints.
    void SetPosition(int32_t Value);
    const QString& PosTextPrefix() const { return FPosTextPrefix; }
    void SetPosTextPrefix(const QString& Value);
    const QString& PosTextSuffix() const { return FPosTextSuffix; }
    void SetPosTextSuffix(const QString& Value);
    bool ShowBorder() const { return FShowBorder; }
    void SetShowBorder(bool Value);
    bool ShowPosText() const { return FShowPosText; }
    void SetShowPosText(bool Value);

    // How often the bar image has been built: a change of Position alone never adds one.
    int BarImageBuilds() const { return FBarImageBuilds; }

    // Fill of a bar Length long: Round((Position - Min) / |Max - Min| * Length), half to even, 0
    // unless Min < Position and Max != Min, and at most Length (a Position above Max fills it).
    static int32_t FillLength(int32_t Min, int32_t Max, int32_t Position, int32_t Length);
    static TBarLayout Layout(int32_t Width, int32_t Height, bool ShowBorder,
                             TProgressDirection Direction, int32_t Min, int32_t Max,
                             int32_t Position);

    // Line Index (1..Count) of a ramp of Count lines from Color1 to Color2, as plain RGB: each
    // channel c1 + MulDiv(Index - 1, c2 - c1, Count - 1); Count 1 gives Color1. System colours
    // resolve through Palette. Raises ERangeError outside 1..Count.
    static TColor InterpolateColor(TColor Color1, TColor Color2, int32_t Count, int32_t Index,
                                   const QPalette& Palette);
    // The colour of each line of a bar image Length lines long, from its left (or top) edge.
    static std::vector<TColor> GradientLines(TBarColorStyle Style, TProgressDirection Direction,
                                             TColor BarColor1, TColor BarColor2, TColor BarColor3,
                                             int32_t Length, const QPalette& Palette);
    // The number of the position text: Position, or with Percentage Round(Position / Max * 100)
    // (half to even; 0 when Max is 0).
    static int64_t PosTextNumber(int32_t Position, int32_t Max, bool Percentage);
    static QString PosText(const QString& Prefix, int32_t Position, int32_t Max, bool Percentage,
                           const QString& Suffix);
    // The top-left corner of a text TextWidth x TextHeight centred on a Width x Height bar.
    static QPoint PosTextOrigin(int32_t Width, int32_t Height, int32_t TextWidth,
                                int32_t TextHeight);
    // Columns and rows of tiles a Tile-sized bitmap needs on a Width x Height bar.
    static QSize TileGrid(int32_t Width, int32_t Height, QSize Tile);

  signals:
    void OnClick();
    void OnDblClick();

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

  private:
    void Changed();
    void BarImageChanged();
    void Compose();
    void RenderBarImage();
    void PaintBorder();
    void PaintPosText();

    TColor FBackgroundColor;
    QImage FBarBitmap;
    TColor FBarColor1;
    TColor FBarColor2;
    TColor FBarColor3;
    TBarColorStyle FBarColorStyle;
    TColor FBorderColor1;
    TColor FBorderColor2;
    TProgressDirection FDirection;
    int32_t FMax;
    int32_t FMin;
    bool FPercentage;
    int32_t FPosition;
    QString FPosTextPrefix;
    QString FPosTextSuffix;
    bool FShowBorder;
    bool FShowPosText;

    QImage FDrawBuffer;
    QImage FBarImage;
    bool FBarImageStale = true;
    int FBarImageBuilds = 0;
    bool FPressed = false;
};
