// ZUBapp, the tray agent: one per logon session, started by the desktop at logon.

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>

#include "platform/sessions/OwnSession.h"
#include "tray/AgentApplication.h"
#include "tray/Main.h"
#include "tray/SingleInstance.h"
#include "tray/ZubMessageDialog.h"

namespace {

int quitFds[2] = {-1, -1};

void OnTermination(int) {
    const char byte = 1;
    (void)!write(quitFds[0], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The session's end (SIGTERM) or an interrupt, even one that comes during the start-up, ends
    // the event loop, so that the form's destruction disconnects the pipe client as an orderly
    // end does.
    const bool quitPipe = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitFds) == 0;
    if (quitPipe) {
        struct sigaction action {};
        action.sa_handler = OnTermination;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    }

    // Before anything that needs the display: a second agent of the session shows nothing.
    zub::TSingleInstance instance(
        zub::InstanceLockPath(zub::OwnExecutableName(), zub::sessions::OwnSessionId()));
    if (instance.AlreadyRunning())
        return 0;

    QApplication app(argc, argv);
    zub::SetUpAgentApplication(app);

    if (quitPipe) {
        auto* quit = new QSocketNotifier(quitFds[1], QSocketNotifier::Read, &app);
        QObject::connect(quit, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    }

    zub::TZubMessageDialogForm dialog;
    zub::TMainForm form(dialog);
    return app.exec();
}
