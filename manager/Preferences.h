#pragma once

// The preferences dialog: the system-wide preferences on four pages, edited in place in the main
// window's record (OK and Apply store the controls there; the caller writes the registry), with
// the test of the network computer's store.

#include "manager/ManagerDialog.h"
#include "shared/ZubShared.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

// What the preferences dialog needs of the main window.
class TPreferencesHost {
  public:
    virtual ~TPreferencesHost() = default;
    virtual zub::TZubPrefs& Prefs() = 0;  // MainForm.Prefs, edited in place
    virtual void SetPreferencesHaveBeenChanged(bool Value) = 0;
    virtual void ShowHelp() = 0;  // the main window's help command (F1)
};
class TPreferencesForm : public TManagerDialog {
    Q_OBJECT
  public:
    explicit TPreferencesForm(TPreferencesHost& Host, QWidget* Parent = nullptr);
    QTabWidget* PageControl() const;  // pages General, Network, Messages, Advanced

  private:
    void FormShow() override;
    void ControlChanged();
    void CheckBoxUseRemoteRegistryClick();
    void CheckBoxDoNotForceLogoffClick();
    void ButtonTestClick();
    void ButtonDefaultClick();
    void ButtonOKClick();
    void ButtonApplyClick();
    void SavePreferences();

    TPreferencesHost& host_;
    QTabWidget* PageControl_;
    QCheckBox* CheckBoxUse24HourClock;
    QCheckBox* CheckBoxDoubleClickIsTimeUsage;
    QCheckBox* CheckBoxRptTimeUsagePerComputer;
    QCheckBox* CheckBoxUseRemoteRegistry;
    QLineEdit* EditRemoteRegistry;
    QPushButton* ButtonTest;
    QLineEdit* EditNotAllowedText;
    QLineEdit* EditWarningText;
    QLineEdit* EditReachedLimitText;
    QCheckBox* CheckBoxUseDebugLogging;
    QCheckBox* CheckBoxDoNotForceLogoff;
    QPushButton* ButtonApply;
};
