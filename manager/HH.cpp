#include "manager/HH.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "manager/MessageDlg.h"
#include "platform/shellopen/Launch.h"

namespace {

TShellOpenRecorder* recorder = nullptr;
int pendingOpens = 0;

// How often a running opener is looked at; its exit is seen within this time.
constexpr std::chrono::milliseconds kOpenerPollInterval(50);

// The help folder relative to the program's, as the build installs it.
#ifndef ZUB_HELP_FROM_PROGRAM
#define ZUB_HELP_FROM_PROGRAM "../share/zub/help"
#endif

// The folder of this process's program; QCoreApplication knows it only once it exists.
QString ProgramFolder() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).absolutePath();
}

QString HelpText(const char* Ending) {
    return QString("The help file '%1' %2").arg(HtmlHelpFileName, Ending);
}

// Looks at the opener from the event loop until it has an outcome; the watch goes with its timer.
void Watch(std::unique_ptr<zub::shellopen::OpenerRun> Run, TShellOpenFailed OnFailed) {
    using Outcome = zub::shellopen::OpenerRun::Outcome;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kOpenerPollInterval);
    ++pendingOpens;
    std::shared_ptr<zub::shellopen::OpenerRun> run(std::move(Run));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, run, OnFailed] {
        const Outcome outcome = run->Poll();
        if (outcome == Outcome::Running)
            return;
        timer->stop();
        timer->deleteLater();
        --pendingOpens;
        // A copy: the box runs a modal loop, and the watch is gone once it returns.
        const TShellOpenFailed failed = OnFailed;
        if (outcome == Outcome::Failed && failed)
            failed();
    });
    timer->start();
}

}  // namespace

void ShellOpen(const QUrl& Url, TShellOpenFailed OnFailed) {
    bool opened = true;
    if (recorder) {
        recorder->opened_.push_back(Url);
        if (!recorder->answers_.empty()) {
            opened = recorder->answers_.front();
            recorder->answers_.erase(recorder->answers_.begin());
        }
    } else {
        const QString target =
            Url.isLocalFile() ? Url.toLocalFile() : Url.toString(QUrl::FullyEncoded);
        std::unique_ptr<zub::shellopen::OpenerRun> run = zub::shellopen::StartOpener(
            target.toStdString(), zub::shellopen::Environment::Current());
        if (run && QCoreApplication::instance()) {
            Watch(std::move(run), std::move(OnFailed));
            return;
        }
        opened = run != nullptr;
    }
    if (!opened && OnFailed)
        OnFailed();
}

TShellOpenFailed WarnWhenNotOpened(QWidget* Window, const QString& Text) {
    return [window = QPointer<QWidget>(Window), Text] {
        MessageDlg(Text, TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, window.data());
    };
}

int PendingShellOpens() {
    return pendingOpens;
}

QString HelpFolder() {
    const char* env = std::getenv(HelpDirVar);
    if (env && *env)
        return QDir::cleanPath(QString::fromLocal8Bit(env));
    // The same relative place holds in the build tree (the build copies the pages there) and in
    // every prefix the program is installed into: no folder of the configured prefix is kept.
    return QDir::cleanPath(ProgramFolder() + "/" + ZUB_HELP_FROM_PROGRAM);
}

QString HelpFilePath() {
    return HelpFolder() + "/" + HtmlHelpFileName;
}

void ShowHelp(QWidget* Parent) {
    const QString path = HelpFilePath();
    if (!QFileInfo(path).isFile()) {
        MessageDlg(HelpText("could not be found."), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK,
                   Parent);
        return;
    }
    ShellOpen(QUrl::fromLocalFile(path),
              WarnWhenNotOpened(Parent, HelpText("could not be opened.")));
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
