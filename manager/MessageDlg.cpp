/*
 * Maps each box kind to a QMessageBox icon and title, shows the box modally and turns its answer
 * into a TModalResult value. A live TMessageDlgRecorder, reached through gRecorder, takes over:
 * MessageDlg then records the call and pops a queued answer instead of showing anything.
 */
#include "manager/MessageDlg.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TMessageDlgRecorder* gRecorder = nullptr;

QMessageBox::Icon IconOf(TMsgDlgType Type) {
    switch (Type) {
        case TMsgDlgType::mtWarning:
            return QMessageBox::Warning;
        case TMsgDlgType::mtError:
            return QMessageBox::Critical;
        case TMsgDlgType::mtInformation:
            return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation:
            return QMessageBox::Question;
    }
    // Reached only for a value outside the four enumerators; the title function likewise gives an
    // empty string.
    return QMessageBox::NoIcon;
}

}  // namespace

QString MessageDlgTitle(TMsgDlgType Type) {
    switch (Type) {
        case TMsgDlgType::mtWarning:
            return QStringLiteral("Warning");
        case TMsgDlgType::mtError:
            return QStringLiteral("Error");
        case TMsgDlgType::mtInformation:
            return QStringLiteral("Information");
        case TMsgDlgType::mtConfirmation:
            return QStringLiteral("Confirm");
    }
    return {};
}

int MessageDlg(const QString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, QWidget* Parent) {
    const bool yesNo = Buttons == TMsgDlgButtons::mbYesNo;
    if (gRecorder) {
        gRecorder->boxes_.push_back({Text.toStdString(), Type, Buttons});
        // Answers are taken first in, first out, each used once, whatever kind of box it meets.
        if (gRecorder->answers_.empty())
            return yesNo ? mrNo : mrOk;
        const int answer = gRecorder->answers_.front();
        gRecorder->answers_.erase(gRecorder->answers_.begin());
        return answer;
    }
    QMessageBox box(IconOf(Type), MessageDlgTitle(Type), Text,
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    Parent ? Parent : QApplication::activeWindow());
    // Texts come from the store (user names, computer names): never read as markup.
    box.setTextFormat(Qt::PlainText);
    // Escape in a Yes/No box then answers No; any other close lands in the default branch below.
    if (yesNo)
        box.setEscapeButton(QMessageBox::No);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return mrYes;
        case QMessageBox::No:
            return mrNo;
        // Ok, and any other close such as the title bar's button.
        default:
            return yesNo ? mrNo : mrOk;
    }
}

int MessageDlg(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, QWidget* Parent) {
    return MessageDlg(QString::fromStdString(Text), Type, Buttons, Parent);
}

TMessageDlgRecorder::TMessageDlgRecorder() {
    gRecorder = this;
}

TMessageDlgRecorder::~TMessageDlgRecorder() {
    gRecorder = nullptr;
}

void TMessageDlgRecorder::Answer(int Result) {
    answers_.push_back(Result);
}
