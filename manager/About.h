#pragma once

// The about box the manager shows: the base dialog with the product icon.

#include "manager/MyAbout.h"

class TAboutForm : public TMyAboutForm {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* Parent = nullptr);
};

// Shows Form modally; the answer is not used.
void ShowAboutBox(TAboutForm& Form);
