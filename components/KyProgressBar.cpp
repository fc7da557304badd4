/*
 * Draws a progress bar by composing an off-screen image and copying it to the screen in one step.
 * A cached bar image covering the whole widget, either a tiled bitmap or a per-line colour ramp,
 * is copied first. The unfilled part is then painted over with the background colour, and the
 * border and centred text go on top. Setters either just schedule a repaint (Changed) or also mark
 * the bar image stale (BarImageChanged); Compose rebuilds that image only when it is stale or its
 * size no longer matches the widget. The static helpers do the arithmetic without a widget, and
 * the mouse handlers turn left-button input into OnClick and OnDblClick signals.
 */
#include "components/KyProgressBar.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "components/Rounding.h"

namespace {

bool IsHorizontal(TProgressDirection Direction) {
    return Direction == pdLeftToRight || Direction == pdRightToLeft;
}

QRgb ToQRgb(TColor Rgb) {
    return qRgb(RedOf(Rgb), GreenOf(Rgb), BlueOf(Rgb));
}

// A pen line on one axis as Windows draws it: from From towards To, To itself left out; clipped
// to the image.
void DrawAxisLine(QImage& Image, QPoint From, QPoint To, QRgb Color) {
    // Each step moves one pixel toward To along x, y or both. With From equal to To the loop never
    // runs and nothing is drawn.
    const int dx = To.x() > From.x() ? 1 : To.x() < From.x() ? -1 : 0;
    const int dy = To.y() > From.y() ? 1 : To.y() < From.y() ? -1 : 0;
    // The loop stops on reaching To, so To itself is never drawn. Points off the image are skipped
    // one at a time rather than clipping the line beforehand.
    for (QPoint p = From; p != To; p += QPoint(dx, dy)) {
        if (p.x() >= 0 && p.y() >= 0 && p.x() < Image.width() && p.y() < Image.height())
            reinterpret_cast<QRgb*>(Image.scanLine(p.y()))[p.x()] = Color;
    }
}

}  // namespace

TKyProgressBar::TKyProgressBar(QWidget* parent)
    : QWidget(parent),
      FBackgroundColor(clBtnFace),
      FBarColor1(0x008000),
      FBarColor2(0x00FFFF),
      FBarColor3(0x0000FF),
      FBarColorStyle(cs3Colors),
      FBorderColor1(clBtnShadow),
      FBorderColor2(clBtnHighlight),
      FDirection(pdLeftToRight),
      FMax(100),
      FMin(0),
      FPercentage(false),
      FPosition(0),
      FShowBorder(true),
      FShowPosText(true) {
    // paintEvent covers the widget from a full-size buffer, so Qt is told not to erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(200, 20);
}

TKyProgressBar::~TKyProgressBar() = default;

// Only schedules a repaint. It serves properties that affect the unfilled part, the border or the
// text, which Compose redraws on every paint.
void TKyProgressBar::Changed() {
    update();
}

// Serves properties baked into the cached bar image: marking it stale makes the next Compose call
// RenderBarImage before copying the image.
void TKyProgressBar::BarImageChanged() {
    FBarImageStale = true;
    update();
}

void TKyProgressBar::SetBackgroundColor(TColor Value) {
    FBackgroundColor = Value;
    Changed();
}

void TKyProgressBar::SetBarBitmap(const QImage& Value) {
    FBarBitmap = Value;
    BarImageChanged();
}

void TKyProgressBar::SetBarColor1(TColor Value) {
    FBarColor1 = Value;
    BarImageChanged();
}

void TKyProgressBar::SetBarColor2(TColor Value) {
    FBarColor2 = Value;
    BarImageChanged();
}

void TKyProgressBar::SetBarColor3(TColor Value) {
    FBarColor3 = Value;
    BarImageChanged();
}

void TKyProgressBar::SetBarColorStyle(TBarColorStyle Value) {
    FBarColorStyle = Value;
    BarImageChanged();
}

void TKyProgressBar::SetBorderColor1(TColor Value) {
    FBorderColor1 = Value;
    Changed();
}

void TKyProgressBar::SetBorderColor2(TColor Value) {
    FBorderColor2 = Value;
    Changed();
}

void TKyProgressBar::SetDirection(TProgressDirection Value) {
    FDirection = Value;
    BarImageChanged();
}

void TKyProgressBar::SetMax(int32_t Value) {
    FMax = Value;
    Changed();
}

void TKyProgressBar::SetMin(int32_t Value) {
    FMin = Value;
    Changed();
}

void TKyProgressBar::SetPercentage(bool Value) {
    FPercentage = Value;
    Changed();
}

void TKyProgressBar::SetPosition(int32_t Value) {
    // Position only moves within Min..Max. With Min above Max no value passes. A Position left
    // outside the range by a later SetMin or SetMax stays until a valid value arrives.
    if (Value == FPosition || Value > FMax || Value < FMin)
        return;
    FPosition = Value;
    Changed();
}

void TKyProgressBar::SetPosTextPrefix(const QString& Value) {
    FPosTextPrefix = Value;
    Changed();
}

void TKyProgressBar::SetPosTextSuffix(const QString& Value) {
    FPosTextSuffix = Value;
    Changed();
}

void TKyProgressBar::SetShowBorder(bool Value) {
    FShowBorder = Value;
    Changed();
}

void TKyProgressBar::SetShowPosText(bool Value) {
    FShowPosText = Value;
    Changed();
}

int32_t TKyProgressBar::FillLength(int32_t Min, int32_t Max, int32_t Position, int32_t Length) {
    // There is no fill when the bar has no length, when Position is at or below Min, or when the
    // range is empty; the last check also keeps range, the divisor below, from being 0.
    if (Length <= 0 || !(Min < Position) || Max == Min)
        return 0;
    const int64_t done = int64_t(Position) - Min;
    // The differences are taken in 64 bits because int32 extremes would overflow. Example: Min 0,
    // Max 100, Position 50, Length 7 gives 350 / 100 = 3.5, which rounds half to even to 4.
    const int64_t range = std::abs(int64_t(Max) - Min);
    // A Position above Max (left there by a lowered Max) fills the bar, never more.
    if (done >= range)
        return Length;
    // done < 2^32 and Length < 2^31: the product fits.
    return int32_t(RoundHalfEvenDiv(done * Length, range));
}

TBarLayout TKyProgressBar::Layout(int32_t Width, int32_t Height, bool ShowBorder,
                                  TProgressDirection Direction, int32_t Min, int32_t Max,
                                  int32_t Position) {
    TBarLayout layout;
    // Length runs along the growth axis (width for horizontal directions, height otherwise), minus
    // one pixel on each side for the border, and is clamped at 0 for a widget smaller than the
    // border.
    layout.Length = std::max(0, (IsHorizontal(Direction) ? Width : Height) - (ShowBorder ? 2 : 0));
    // Right and Bottom are exclusive, so with a border the inner rectangle keeps one pixel clear
    // on every side.
    layout.Inner = ShowBorder ? TRect{1, 1, Width - 1, Height - 1} : TRect{0, 0, Width, Height};
    layout.Fill = FillLength(Min, Max, Position, layout.Length);
    layout.Unfilled = layout.Length - layout.Fill;
    const TRect& in = layout.Inner;
    const int32_t u = layout.Unfilled;
    // The unfilled rectangle lies at the end opposite to where the fill starts and spans the full
    // inner cross-axis. Example: 200 x 20 with border, left to right, 0..100 at 75 gives Length
    // 198 and Fill 148.5, rounded to even as 148. That leaves Unfilled 50 and UnfilledRect {149,
    // 1, 199, 19}.
    switch (Direction) {
        case pdLeftToRight:
            layout.UnfilledRect = {in.Right - u, in.Top, in.Right, in.Bottom};
            break;
        case pdRightToLeft:
            layout.UnfilledRect = {in.Left, in.Top, in.Left + u, in.Bottom};
            break;
        case pdTopToBottom:
            layout.UnfilledRect = {in.Left, in.Bottom - u, in.Right, in.Bottom};
            break;
        case pdBottomToTop:
            layout.UnfilledRect = {in.Left, in.Top, in.Right, in.Top + u};
            break;
    }
    return layout;
}

TColor TKyProgressBar::InterpolateColor(TColor Color1, TColor Color2, int32_t Count, int32_t Index,
                                        const QPalette& Palette) {
    // Index is 1-based, so any Count below 1 throws for every Index. The check runs before any
    // colour is resolved.
    if (Index < 1 || Index > Count)
        throw ERangeError("ColorIndex can't be less than 1 or greater than " +
                          std::to_string(Count));
    const TColor from = ColorToRGB(Color1, Palette);
    // A single line needs no blend, which also keeps Count - 1 below from being 0.
    if (Count == 1)
        return from;
    const TColor to = ColorToRGB(Color2, Palette);
    const auto channel = [&](uint8_t c1, uint8_t c2) {
        // Each channel moves from c1 toward c2 by (Index - 1) / (Count - 1) of the difference,
        // rounded half away from zero by MulDiv. The result stays within c1..c2, so the uint8_t
        // cast cannot wrap. Example: c1 0, c2 255, Count 3, Index 2 gives MulDiv(1, 255, 2) =
        // 127.5, which becomes 128.
        return uint8_t(c1 + MulDiv(Index - 1, int32_t(c2) - c1, Count - 1));
    };
    return RGBColor(channel(RedOf(from), RedOf(to)), channel(GreenOf(from), GreenOf(to)),
                    channel(BlueOf(from), BlueOf(to)));
}

std::vector<TColor> TKyProgressBar::GradientLines(TBarColorStyle Style,
                                                  TProgressDirection Direction, TColor BarColor1,
                                                  TColor BarColor2, TColor BarColor3,
                                                  int32_t Length, const QPalette& Palette) {
    // There is one entry per pixel line; a Length of zero or less gives an empty vector and skips
    // the style switch.
    std::vector<TColor> lines(size_t(std::max(0, Length)));
    if (lines.empty())
        return lines;
    // Ramps run from the left (top) edge; BarColor1 always lies where the fill starts.
    const bool forward = Direction == pdLeftToRight || Direction == pdTopToBottom;
    // Reversed directions swap the end colours, which puts BarColor1 at the right or bottom edge,
    // where those bars begin filling.
    switch (Style) {
        case cs1Color:
            std::fill(lines.begin(), lines.end(), ColorToRGB(BarColor1, Palette));
            break;
        case cs2Colors: {
            const TColor start = forward ? BarColor1 : BarColor2;
            const TColor end = forward ? BarColor2 : BarColor1;
            for (int32_t i = 0; i < Length; ++i)
                lines[size_t(i)] = InterpolateColor(start, end, Length, i + 1, Palette);
            break;
        }
        case cs3Colors: {
            const int32_t first = Length / 2;
            const TColor start = forward ? BarColor1 : BarColor3;
            const TColor end = forward ? BarColor3 : BarColor1;
            for (int32_t i = 0; i < first; ++i)
                lines[size_t(i)] = InterpolateColor(start, BarColor2, first, i + 1, Palette);
            for (int32_t j = first; j < Length; ++j)
                lines[size_t(j)] =
                    InterpolateColor(BarColor2, end, Length - first, j - first + 1, Palette);
            break;
        }
    }
    return lines;
}

int64_t TKyProgressBar::PosTextNumber(int32_t Position, int32_t Max, bool Percentage) {
    if (!Percentage)
        return Position;
    // The percentage is Position against Max alone, with Min not taken into account, and a zero
    // Max yields 0 instead of dividing. Example: Position 1, Max 8 gives 12.5, which rounds half
    // to even to 12.
    if (Max == 0)
        return 0;
    return RoundHalfEvenDiv(int64_t(Position) * 100, Max);
}

QString TKyProgressBar::PosText(const QString& Prefix, int32_t Position, int32_t Max,
                                bool Percentage, const QString& Suffix) {
    return Prefix + QString::number(PosTextNumber(Position, Max, Percentage)) + Suffix;
}

QPoint TKyProgressBar::PosTextOrigin(int32_t Width, int32_t Height, int32_t TextWidth,
                                     int32_t TextHeight) {
    // Each half is truncated on its own. Example: Width 36 and TextWidth 21 give x = 18 - 10 = 8.
    // A text wider than the bar gets a negative origin and is cut off at both edges.
    return QPoint(Width / 2 - TextWidth / 2, Height / 2 - TextHeight / 2);
}

QSize TKyProgressBar::TileGrid(int32_t Width, int32_t Height, QSize Tile) {
    if (Tile.width() <= 0 || Tile.height() <= 0)
        return QSize(0, 0);
    // The grid has one column and one row more than the number of whole tiles that fit, so a
    // partly covered edge is filled. Example: 200 / 48 = 4, plus 1 gives 5 columns reaching x 240.
    // A tile with no size gives 0 x 0, so no tile loop runs.
    return QSize(Width / Tile.width() + 1, Height / Tile.height() + 1);
}

void TKyProgressBar::RenderBarImage() {
    const int w = width();
    const int h = height();
    // The bar image spans the whole widget, border area included. The fill later shows part of it
    // unchanged, so a ramp's colours stay fixed in place instead of stretching with Position.
    FBarImage = QImage(w, h, QImage::Format_RGB32);
    if (FBarImage.isNull())  // out of memory: nothing to draw this time
        return;
    if (!FBarBitmap.isNull()) {
        const QImage tile = FBarBitmap.convertToFormat(QImage::Format_RGB32);
        const QSize grid = TileGrid(w, h, tile.size());
        QPainter painter(&FBarImage);
        // Source mode copies the tile pixels unchanged over the newly allocated image's
        // uninitialised contents.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (int row = 0; row < grid.height(); ++row)
            for (int column = 0; column < grid.width(); ++column)
                painter.drawImage(column * tile.width(), row * tile.height(), tile);
    } else if (IsHorizontal(FDirection)) {
        const std::vector<TColor> lines = GradientLines(FBarColorStyle, FDirection, FBarColor1,
                                                        FBarColor2, FBarColor3, w, palette());
        // Horizontal ramps vary only along x, so one converted row is built once and copied into
        // every scanline. In Format_RGB32 each scanline is an array of w QRgb values.
        std::vector<QRgb> row(lines.size());
        std::transform(lines.begin(), lines.end(), row.begin(), ToQRgb);
        for (int y = 0; y < h; ++y)
            std::copy(row.begin(), row.end(), reinterpret_cast<QRgb*>(FBarImage.scanLine(y)));
    } else {
        const std::vector<TColor> lines = GradientLines(FBarColorStyle, FDirection, FBarColor1,
                                                        FBarColor2, FBarColor3, h, palette());
        // Vertical ramps vary only along y, so each scanline is filled with its line's single
        // colour.
        for (int y = 0; y < h; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(FBarImage.scanLine(y));
            std::fill(line, line + w, ToQRgb(lines[size_t(y)]));
        }
    }
    // This is reached only after a successful build; a failed allocation leaves the image stale,
    // so the next Compose tries again.
    FBarImageStale = false;
    ++FBarImageBuilds;
}

void TKyProgressBar::Compose() {
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) {
        FDrawBuffer = QImage();
        return;
    }
    // The cached bar image has the size of its last build; a new size makes it stale.
    if (FBarImageStale || FBarImage.size() != size())
        RenderBarImage();
    // Drawing on a copy keeps the per-position painting below out of the cache.
    FDrawBuffer = FBarImage.copy();
    if (FDrawBuffer.isNull())
        return;

    // The layout is recomputed from the current size on every paint, so changes to Position, Min,
    // Max or ShowBorder need no rebuild of the bar image.
    const TBarLayout layout = Layout(w, h, FShowBorder, FDirection, FMin, FMax, FPosition);
    const TRect& r = layout.UnfilledRect;
    // A full bar or a zero Length gives an empty rectangle, and nothing is painted.
    if (r.Right > r.Left && r.Bottom > r.Top) {
        QPainter painter(&FDrawBuffer);
        painter.fillRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top),
                         TColorToQColor(FBackgroundColor, palette()));
    }
    // The border goes after the background fill so that it overwrites the outer pixels of both.
    // The text comes last so that it lies on top.
    if (FShowBorder)
        PaintBorder();
    if (FShowPosText)
        PaintPosText();
}

void TKyProgressBar::PaintBorder() {
    const int w = width();
    const int h = height();
    const QRgb topLeft = ToQRgb(ColorToRGB(FBorderColor1, palette()));
    const QRgb bottomRight = ToQRgb(ColorToRGB(FBorderColor2, palette()));
    // The first colour takes the top row and the whole left column; the second takes the rest of
    // the bottom row and the right column. Example w 4, h 3: the top covers x 3..1 on row 0 and
    // the left covers y 0..2. The bottom covers x 1..2 on row 2 and the right covers y 2..1 on
    // column 3, so the top-right and bottom-left corners get the first colour.
    DrawAxisLine(FDrawBuffer, QPoint(w - 1, 0), QPoint(0, 0), topLeft);
    DrawAxisLine(FDrawBuffer, QPoint(0, 0), QPoint(0, h), topLeft);
    DrawAxisLine(FDrawBuffer, QPoint(1, h - 1), QPoint(w - 1, h - 1), bottomRight);
    DrawAxisLine(FDrawBuffer, QPoint(w - 1, h - 1), QPoint(w - 1, 0), bottomRight);
}

void TKyProgressBar::PaintPosText() {
    const QString text = PosText(FPosTextPrefix, FPosition, FMax, FPercentage, FPosTextSuffix);
    QPainter painter(&FDrawBuffer);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // The metrics are taken from the painter after setFont, so they match the font actually drawn.
    // drawText expects a baseline, which is why the ascent is added to the origin's y.
    const QFontMetrics metrics = painter.fontMetrics();
    const QPoint origin =
        PosTextOrigin(width(), height(), metrics.horizontalAdvance(text), metrics.height());
    // No background: the bar shows between the glyphs.
    painter.drawText(origin.x(), origin.y() + metrics.ascent(), text);
}

void TKyProgressBar::paintEvent(QPaintEvent*) {
    // Each paint event rebuilds the buffer and copies it with a single drawImage. A zero-sized
    // widget or a failed allocation leaves the buffer null, and nothing is drawn.
    Compose();
    if (FDrawBuffer.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, FDrawBuffer);
}

// A font change affects only the text, so it repaints without rebuilding the bar image; the base
// class still receives every event.
void TKyProgressBar::changeEvent(QEvent* Event) {
    // System colours resolve through the palette, so a new palette makes the bar image stale.
    if (Event->type() == QEvent::PaletteChange)
        BarImageChanged();
    else if (Event->type() == QEvent::FontChange)
        Changed();
    QWidget::changeEvent(Event);
}

void TKyProgressBar::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(Event);
    // The press is only recorded here; whether it was a click is decided on release.
    FPressed = true;
}

void TKyProgressBar::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(Event);
    // A click needs a left press on this widget followed by a left release inside its rectangle.
    // FPressed is cleared either way, so releasing outside cancels the click.
    const bool click = FPressed && rect().contains(Event->position().toPoint());
    FPressed = false;
    if (click)
        emit OnClick();
}

void TKyProgressBar::mouseDoubleClickEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(Event);
    // As with the original: a double click is reported once, and its release is not a click.
    FPressed = false;
    // Qt delivers a double click as press, release, double-click, release. The first pair has
    // already emitted OnClick, and clearing FPressed keeps the final release from emitting
    // another.
    emit OnDblClick();
}
