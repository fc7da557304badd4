#pragma once

// The daily-time-limits editor: one account's time control, allowed hours per weekday and daily
// limits, with the strict, default and lenient presets. It edits a working copy that it owns and
// writes nothing to the registry.

#include <QDialog>
#include <cstdint>

#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"

class TDailyTimeLimitsForm : public QDialog {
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
};
