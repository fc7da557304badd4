#include "manager/HH.h"

bool ShellOpen(const QUrl&) {
    return false;
}
QString HelpFolder() {
    return {};
}
QString HelpFilePath() {
    return {};
}
void ShowHelp(QWidget*) {}
TShellOpenRecorder::TShellOpenRecorder() = default;
TShellOpenRecorder::~TShellOpenRecorder() = default;
void TShellOpenRecorder::Answer(bool Result) {
    answers_.push_back(Result);
}
