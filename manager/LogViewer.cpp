/*
 * Builds the service log's path from the environment's log folder and opens the log in the
 * desktop's default viewer. Three checks run first, in order: a folder is known, the file exists,
 * and it can be opened for reading. A failed check ends the command, silently when there is no
 * folder and with a message box otherwise.
 */
#include "manager/LogViewer.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "manager/HH.h"
#include "manager/MessageDlg.h"
#include "platform/core/Environment.h"
#include "shared/ZubShared.h"

QString ServiceLogPath() {
    const std::string folder = zub::env::ServiceLogFolder();
    if (folder.empty())
        return {};
    return QString::fromStdString(folder + zub::ServiceLogFileName);
}

void ViewServiceLog(QWidget* Parent) {
    const QString path = ServiceLogPath();
    if (path.isEmpty())
        return;
    if (!QFileInfo(path).isFile()) {
        MessageDlg(QString("Logfile does not exist (yet)."), TMsgDlgType::mtInformation,
                   TMsgDlgButtons::mbOK, Parent);
        return;
    }
    const QString cannotOpen("Cannot open logfile.");
    // A log the viewer could not read either is reported here rather than by an empty viewer.
    QFile probe(path);
    // The probe is opened only to test reading and is closed at once; the viewer opens the file by
    // itself afterwards.
    const bool readable = probe.open(QIODevice::ReadOnly);
    probe.close();
    if (!readable) {
        MessageDlg(cannotOpen, TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, Parent);
        return;
    }
    ShellOpen(QUrl::fromLocalFile(path), WarnWhenNotOpened(Parent, cannotOpen));
}
