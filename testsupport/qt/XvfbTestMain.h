#pragma once

// The main() of a test program whose tests need a real X server: the server (and the tray host,
// when asked) must run before the QApplication connects to the display. When they cannot run,
// the application comes up on the offscreen platform, so that the tests can skip with the reason
// (XvfbDisplay::Missing()).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <functional>

#include "testsupport/TempDir.h"
#include "testsupport/qt/XvfbDisplay.h"

namespace zub::test {

// Runs the program's tests with Display pointing at the server while they run. Ready, when
// given, sets the application up on the server and may mark the display missing.
inline int RunTestsOnXvfb(int argc, char** argv, XvfbDisplay::Tray Tray, XvfbDisplay*& Display,
                          const std::function<void(QApplication&, XvfbDisplay&)>& Ready = {}) {
    testing::InitGoogleTest(&argc, argv);
    TempDir runtime;
    chmod(runtime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    XvfbDisplay xvfb(Tray);
    Display = &xvfb;
    const bool onServer = xvfb.Missing().empty();
    if (!onServer)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (onServer && Ready)
        Ready(app, xvfb);
    const int result = RUN_ALL_TESTS();
    Display = nullptr;
    return result;
}

}  // namespace zub::test
