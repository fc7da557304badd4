#pragma once

// The base of the manager's dialogs that fill themselves at each showing: FormShow runs when the
// program shows the dialog (not when the window system restores it), after the dialog was placed
// over its parent.

#include <QDialog>

class QShowEvent;

class TManagerDialog : public QDialog {
  public:
    using QDialog::QDialog;

  protected:
    virtual void FormShow() {}
    void showEvent(QShowEvent* Event) override;
};
