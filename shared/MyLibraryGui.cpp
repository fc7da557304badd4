/*
 * Brings a widget's top-level window forward: restores it when minimised, then raises and
 * activates it, and reports whether it became active.
 */
#include "shared/MyLibraryGui.h"

#include <QWidget>

namespace zub {

bool ForceForegroundWindow(QWidget* Wnd) {
    if (!Wnd)
        return false;
    QWidget* window = Wnd->window();
    if (window->isMinimized())
        window->showNormal();
    if (window->isActiveWindow())
        return true;
    window->raise();
    window->activateWindow();
    return window->isActiveWindow();
}

}  // namespace zub
