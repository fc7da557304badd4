#include "manager/About.h"

TAboutForm::TAboutForm(QWidget* Parent) : TMyAboutForm(Parent) {}
void ShowAboutBox(TAboutForm& Form) {
    Form.exec();
}
