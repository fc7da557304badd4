/*
 * THourStripSelection holds an anchor column and a current column, both always clamped into the
 * row. THourStrip paints the row of cells, filling those the selection reports as selected, and
 * turns mouse presses, drags and arrow, Home and End keys into changes of that selection. It emits
 * Clicked once per completed mouse press and once per key that moves the current cell, which is
 * how the owning form learns of an edit.
 */
#include "manager/HourStrip.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

// 64-bit inputs let callers pass out-of-row values; for example -1 becomes 0.
void THourStripSelection::SetRange(int64_t Anchor, int64_t Current) {
    anchor_ = Clamp(Anchor);
    current_ = Clamp(Current);
}

// Without Extend the anchor follows, so the press selects a single cell; with Extend (Shift held)
// the anchor stays and the range stretches.
void THourStripSelection::Press(int32_t Column, bool Extend) {
    current_ = Clamp(Column);
    if (!Extend)
        anchor_ = current_;
}

// Reports whether the current cell moved, so callers repaint only then.
bool THourStripSelection::MoveCurrent(int32_t Column, bool Extend) {
    const int32_t before = current_;
    current_ = Clamp(Column);
    if (!Extend)
        anchor_ = current_;
    return current_ != before;
}

int32_t THourStripSelection::Clamp(int64_t Column) {
    return static_cast<int32_t>(std::clamp<int64_t>(Column, 0, kColumns - 1));
}

// StrongFocus lets both a click and Tab give the strip keyboard focus.
THourStrip::THourStrip(QWidget* Parent) : QWidget(Parent), allowed_(80, 195, 94) {
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void THourStrip::SetSelection(const THourStripSelection& Selection) {
    selection_ = Selection;
    update();
}

void THourStrip::SetAllowedColor(const QColor& Color) {
    allowed_ = Color;
    update();
}

QSize THourStrip::sizeHint() const {
    // One pixel wider than the cells, so the closing grid line at x = kColumns * pitch fits.
    return {THourStripSelection::kColumns * kCellPitch + 1, kHeight};
}

// Positions dragged past either edge land on the first or last column.
int THourStrip::ColumnAt(int X) const {
    return std::clamp(X / kCellPitch, 0, THourStripSelection::kColumns - 1);
}

void THourStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Active, QPalette::Base));
    for (int c = 0; c < THourStripSelection::kColumns; ++c) {
        if (selection_.IsSelected(c))
            p.fillRect(c * kCellPitch + 1, 1, kCellPitch - 1, kHeight - 2, allowed_);
    }
    p.setPen(pal.color(QPalette::Active, QPalette::Mid));
    for (int c = 0; c <= THourStripSelection::kColumns; ++c)
        p.drawLine(c * kCellPitch, 0, c * kCellPitch, kHeight - 1);
    p.drawLine(0, 0, width() - 1, 0);
    p.drawLine(0, kHeight - 1, width() - 1, kHeight - 1);
    if (hasFocus()) {
        p.setPen(QPen(pal.color(QPalette::Active, QPalette::Text), 1, Qt::DotLine));
        // A dotted frame marks the current cell while the strip has focus.
        p.drawRect(selection_.Current() * kCellPitch + 2, 2, kCellPitch - 5, kHeight - 5);
    }
}

void THourStrip::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(Event);
        return;
    }
    // Moves and releases count only after a left press in this strip.
    pressed_ = true;
    selection_.Press(ColumnAt(Event->position().toPoint().x()),
                     Event->modifiers() & Qt::ShiftModifier);
    update();
}

void THourStrip::mouseMoveEvent(QMouseEvent* Event) {
    if (!pressed_)
        return;
    // A drag always extends from the anchor set by the press.
    if (selection_.MoveCurrent(ColumnAt(Event->position().toPoint().x()), true))
        update();
}

void THourStrip::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(Event);
        return;
    }
    pressed_ = false;
    // Clicked is emitted once per press and release, not once per drag step.
    emit Clicked();
}

void THourStrip::keyPressEvent(QKeyEvent* Event) {
    int32_t target = -1;
    switch (Event->key()) {
        case Qt::Key_Left:
            target = selection_.Current() - 1;
            break;
        case Qt::Key_Right:
            target = selection_.Current() + 1;
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        case Qt::Key_End:
            target = THourStripSelection::kColumns - 1;
            break;
        default:
            // Enter and Esc belong to the dialog.
            QWidget::keyPressEvent(Event);
            return;
    }
    // A key that would leave the row, or stay on the current cell, does nothing.
    if (target < 0 || target >= THourStripSelection::kColumns || target == selection_.Current())
        return;
    // Shift extends the range; otherwise the single selected cell moves.
    selection_.MoveCurrent(target, Event->modifiers() & Qt::ShiftModifier);
    update();
    // Treated as an edit by the owning form, the same as a mouse click.
    emit Clicked();
}
