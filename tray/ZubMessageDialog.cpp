#include "tray/ZubMessageDialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

namespace zub {

TZubMessageDialogForm::TZubMessageDialogForm(QWidget* Parent)
    : QDialog(Parent), FCountdownTimer(std::make_unique<QTimer>()) {
    LabelMessage = new QLabel(this);
    ImageZub = new QLabel(this);
    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
}

TZubMessageDialogForm::~TZubMessageDialogForm() = default;

void TZubMessageDialogForm::CountdownTimerTick() {}

void TZubMessageDialogForm::UpdateOKButtonCaption() {}

void TZubMessageDialogForm::ButtonOKClick() {}

void TZubMessageDialogForm::reject() {}

void TZubMessageDialogForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
}

void TZubMessageDialogForm::closeEvent(QCloseEvent* Event) {
    QDialog::closeEvent(Event);
}

}  // namespace zub
