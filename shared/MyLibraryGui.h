#pragma once

// The routines of the small helpers' unit that need the desktop programs' widget library; only the
// desktop programs link them.

class QWidget;

namespace zub {

// Brings Wnd's window to the front and asks for the keyboard focus, as far as the window manager
// allows (a minimised window is restored first). True when it is the active window afterwards.
bool ForceForegroundWindow(QWidget* Wnd);

}  // namespace zub
