#include "manager/HH.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <cstdlib>

#include "manager/MessageDlg.h"

namespace {

TShellOpenRecorder* recorder = nullptr;

// Stand-in for builds that do not say where they install (the library alone, in tests).
#ifndef ZUB_INSTALLED_HELP_DIR
#define ZUB_INSTALLED_HELP_DIR "/usr/local/share/zub/help"
#endif

void HelpWarning(const char* Ending, QWidget* Parent) {
    MessageDlg(QString("The help file '%1' %2").arg(HtmlHelpFileName, Ending),
               TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, Parent);
}

}  // namespace

bool ShellOpen(const QUrl& Url) {
    if (recorder) {
        recorder->opened_.push_back(Url);
        if (recorder->answers_.empty())
            return true;
        const bool result = recorder->answers_.front();
        recorder->answers_.erase(recorder->answers_.begin());
        return result;
    }
    return QDesktopServices::openUrl(Url);
}

QString HelpFolder() {
    const char* env = std::getenv(HelpDirVar);
    if (env && *env)
        return QDir::cleanPath(QString::fromLocal8Bit(env));
    // The same relative place holds in the build tree (the build copies the pages there) and in
    // an installed tree moved to another prefix.
    if (QCoreApplication::instance()) {
        const QString beside =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/zub/help");
        if (QFileInfo(beside + "/" + HtmlHelpFileName).isFile())
            return beside;
    }
    return QStringLiteral(ZUB_INSTALLED_HELP_DIR);
}

QString HelpFilePath() {
    return HelpFolder() + "/" + HtmlHelpFileName;
}

void ShowHelp(QWidget* Parent) {
    const QString path = HelpFilePath();
    if (!QFileInfo(path).isFile()) {
        HelpWarning("could not be found.", Parent);
        return;
    }
    if (!ShellOpen(QUrl::fromLocalFile(path)))
        HelpWarning("could not be opened.", Parent);
}

TShellOpenRecorder::TShellOpenRecorder() {
    recorder = this;
}

TShellOpenRecorder::~TShellOpenRecorder() {
    recorder = nullptr;
}

void TShellOpenRecorder::Answer(bool Result) {
    answers_.push_back(Result);
}
