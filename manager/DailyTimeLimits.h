#pragma once

// The daily-time-limits editor: one account's time control, allowed hours per weekday and daily
// limits, with the strict, default and lenient presets. It edits a working copy that it owns and
// writes nothing to the registry.

#include <array>
#include <cstdint>
#include <memory>

#include "manager/ManagerDialog.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class THourStrip;

class TDailyTimeLimitsForm : public TManagerDialog {
    Q_OBJECT
  public:
    // Prefs: the main window's preferences record; Use24HourClock is read at each showing.
    explicit TDailyTimeLimitsForm(const zub::TZubPrefs& Prefs, QWidget* Parent = nullptr);
    ~TDailyTimeLimitsForm() override;
    // The working copy, a free-standing record owned by the form; callers Assign into and out of
    // it.
    zub::TZubUser& ZubUser();
    // Conversions of the limit lists.
    static int32_t IndexToMinutes(int32_t Index);
    static int32_t MinutesToIndex(int32_t Minutes);

  private:
    void FormShow() override;
    void CheckBoxActivateUserClick();
    void ControlChanged();
    void PresetClick(zub::TScheduleProfile Profile);
    void ButtonOKClick();
    void LoadFromUser();
    void SaveToUser();

    const zub::TZubPrefs& prefs_;
    std::unique_ptr<zub::TZubUser> FZubUser;
    QCheckBox* CheckBoxActivateUser;
    QWidget* PanelUserData;
    QWidget* Panel24hr;
    QWidget* Panel12hr;
    std::array<THourStrip*, 7> grids_{};
    std::array<QComboBox*, 7> combos_{};
    QLabel* LabelAllowed;
    QLabel* LabelBlocked;
    std::array<QPushButton*, 3> presets_{};
    QPushButton* ButtonOK;
};
