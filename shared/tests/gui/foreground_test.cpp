// Bringing a window to the front.

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "shared/MyLibraryGui.h"

namespace zub {
namespace {

TEST(ForceForegroundWindow, WithoutAWindowNothingHappens) {
    EXPECT_FALSE(ForceForegroundWindow(nullptr));
}

TEST(ForceForegroundWindow, AMinimisedWindowIsRestoredAndRaised) {
    QWidget window;
    window.showMinimized();
    // The offscreen platform has no window manager: the answer depends on it, the restore not.
    ForceForegroundWindow(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace zub
