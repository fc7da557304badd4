#include "manager/MyAbout.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

QString AboutMailUrl() {
    return {};
}
TMyAboutForm::TMyAboutForm(QWidget* Parent)
    : QDialog(Parent),
      Image1(new QLabel(this)),
      LabelProductName(new QLabel(this)),
      LabelVersion(new QLabel(this)),
      LabelMakerLine(new QLabel(this)),
      Panel1(new QFrame(this)),
      LabelContactInformation(new QLabel(this)),
      LabelLeftInternet(new QLabel(this)),
      LabelInternet(new QLabel(this)),
      LabelLeftEmail(new QLabel(this)),
      LabelEmail(new QLabel(this)),
      Panel3(new QFrame(this)),
      ButtonOK(new QPushButton(this)) {}
void TMyAboutForm::LabelEmailClick() {}
void TMyAboutForm::LabelInternetClick() {}
bool TMyAboutForm::eventFilter(QObject* Watched, QEvent* Event) {
    return QDialog::eventFilter(Watched, Event);
}
void TMyAboutForm::FormCreate() {}
