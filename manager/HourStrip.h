#pragma once

// One weekday's row of the daily-time-limits editor: 24 cells, cell n the hour from n:00 to
// n+1:00, with one contiguous range selected. The range is an anchor and a current cell, both
// always inside the row, so the current cell is always selected and a range always reads back as
// 1 to 24 hours.

#include <QColor>
#include <QWidget>
#include <cstdint>

// The selection, without a display.
class THourStripSelection {
  public:
    static constexpr int32_t kColumns = 24;

    // Selects anchor..current; both are clamped into the row (stored hours can lie outside it).
    void SetRange(int64_t Anchor, int64_t Current);
    // A press on a cell: the range becomes that cell, or, when Extend, anchor..cell.
    void Press(int32_t Column, bool Extend);
    // Moves the current cell (a drag, or the keyboard); without Extend the anchor follows.
    // True when the current cell changed.
    bool MoveCurrent(int32_t Column, bool Extend);

    int32_t Anchor() const { return anchor_; }
    int32_t Current() const { return current_; }
    int32_t First() const { return anchor_ < current_ ? anchor_ : current_; }
    int32_t Last() const { return anchor_ < current_ ? current_ : anchor_; }
    bool IsSelected(int32_t Column) const { return Column >= First() && Column <= Last(); }

    bool operator==(const THourStripSelection&) const = default;

  private:
    static int32_t Clamp(int64_t Column);
    int32_t anchor_ = 0;
    int32_t current_ = 0;
};

// The row as a control: selected cells are filled with the colour of allowed hours, the others
// keep the window colour. A mouse press on a cell and its release (after a drag too) raise
// Clicked, and so does every move of the current cell by the keyboard (Left, Right, Home, End;
// with Shift the range grows). Selecting from code raises nothing.
class THourStrip : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kCellPitch = 20;  // a cell and the grid line to its right
    static constexpr int kHeight = 21;

    explicit THourStrip(QWidget* Parent = nullptr);

    const THourStripSelection& Selection() const { return selection_; }
    void SetSelection(const THourStripSelection& Selection);
    void SetAllowedColor(const QColor& Color);

    QSize sizeHint() const override;

  signals:
    void Clicked();

  protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

  private:
    int ColumnAt(int X) const;

    THourStripSelection selection_;
    QColor allowed_;
    bool pressed_ = false;
};
