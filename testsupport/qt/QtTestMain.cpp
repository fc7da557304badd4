// The main() of every GUI test: one QApplication for the whole run, made before any test.
//
// Without a platform and a display a Qt program aborts, so the run takes the offscreen platform
// unless it names another (the tray tests name xcb under Xvfb). Each run gets a private
// XDG_RUNTIME_DIR, so that lock files and sockets of the desktop programs under test never meet
// those of a real session.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QByteArray>
#include <cstdlib>

#include "testsupport/TempDir.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    zub::test::TempDir runtime;
    chmod(runtime.Path().c_str(), 0700);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Path()));

    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
