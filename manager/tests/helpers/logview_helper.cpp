// Runs the "View logfile..." command with its boxes and the desktop recorded, and prints its
// account and what the command did: "uid <uid>", then one "box <text>" per box and one
// "opened <target>" per document handed to the desktop. The log tests start it as an ordinary
// account, for whom an unreadable log is possible.

#include <unistd.h>

#include <iostream>

#include "manager/HH.h"
#include "manager/LogViewer.h"
#include "manager/MessageDlg.h"

int main() {
    TMessageDlgRecorder boxes;
    TShellOpenRecorder shell;
    ViewServiceLog();
    std::cout << "uid " << ::getuid() << "\n";
    for (const auto& box : boxes.Boxes())
        std::cout << "box " << box.Text << "\n";
    for (const QUrl& url : shell.Opened())
        std::cout << "opened " << url.toString().toStdString() << "\n";
    return 0;
}
