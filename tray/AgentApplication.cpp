#include "tray/AgentApplication.h"

#include <QApplication>

namespace zub {

void SetUpAgentApplication(QApplication& App) {
    App.setApplicationName(QStringLiteral("ZUBapp"));
    // Qt writes an empty window title as the application's name ("ZUBapp" in the reminder
    // dialog's title bar) unless a display name is set, and it takes a null display name
    // (QString()) for none. A display name that is empty but not null, with the dialog's title
    // left null, gives the dialog the empty title bar it is meant to have.
    App.setApplicationDisplayName(QStringLiteral(""));
    App.setQuitOnLastWindowClosed(false);
}

}  // namespace zub
