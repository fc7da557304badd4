// ZUBapp, the tray agent: one per logon session, started by the desktop at logon.

#include <QApplication>

#include "platform/sessions/OwnSession.h"
#include "tray/Main.h"
#include "tray/SingleInstance.h"
#include "tray/ZubMessageDialog.h"

int main(int argc, char** argv) {
    // Before anything that needs the display: a second agent of the session shows nothing.
    zub::TSingleInstance instance(
        zub::InstanceLockPath(zub::OwnExecutableName(), zub::sessions::OwnSessionId()));
    if (instance.AlreadyRunning())
        return 0;

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZUBapp"));
    app.setApplicationDisplayName(QString());
    // The agent has no window of its own; the reminder dialog closing must not end it.
    app.setQuitOnLastWindowClosed(false);

    zub::TZubMessageDialogForm dialog;
    zub::TMainForm form(dialog);
    return app.exec();
}
