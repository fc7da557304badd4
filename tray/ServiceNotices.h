#pragma once

// What the tray agent does with each message of the service: a plain class that decides, and an
// interface through which the effects happen (the main form's widgets, or a recorder in tests).
//
// Messages are handled one at a time in their order of arrival. A message that arrives while
// another is being handled (the reminder dialog's modal loop serves the event loop, which may
// deliver one) is queued and handled once the first is done, never half way through it.

#include <cstdint>
#include <deque>
#include <string>

#include "shared/ZubShared.h"
#include "tray/TrayTooltip.h"

namespace zub {

// The product name, the balloon's title.
inline constexpr char ProductName[] = "Kestrova";

class INoticeEffects {
  public:
    virtual ~INoticeEffects() = default;
    virtual void ShowBalloon(const std::string& Title, const std::string& Text) = 0;
    // Starts the notify sound and returns at once.
    virtual void PlayNotifySound() = 0;
    // Shows the reminder dialog with Text and returns once it has closed.
    virtual void ShowReminderDialog(const std::string& Text) = 0;
    // Asks for the logoff of the own session (ExitWindowsWithPrivilege with EWX_LOGOFF).
    virtual void Logoff() = 0;
    // Reads the user record and the preferences again (into Prefs()) and shows or hides the icon
    // by the user's control flag.
    virtual void ReloadUserAndPrefs() = 0;
    // The inputs of the tooltip changed (a usage report, a reload).
    virtual void RefreshTooltip() = 0;
};

class TServiceNotices {
  public:
    TServiceNotices(INoticeEffects& Effects, std::string Username);

    // Handles one message text of the service (see the class comment for the order).
    void HandleServiceMessage(const std::string& Text);

    const std::string& Username() const { return username_; }
    // The preferences the notices are worded and acted on by.
    TZubPrefs& Prefs() { return FPrefs; }
    const TZubPrefs& Prefs() const { return FPrefs; }
    // The reminder switch: show the dialog for the 10- and 5-minute warnings.
    bool ShowReminderDialogs = true;
    // The minutes used today on all computers as the service last reported them.
    const TLastTimeUsage& LastTimeUsage() const { return FLastTimeUsage; }

  private:
    void Handle(const std::string& Text);
    void Notice(const std::string& Text, bool Dialog, bool Logoff);

    INoticeEffects& effects_;
    const std::string username_;
    TZubPrefs FPrefs;
    TLastTimeUsage FLastTimeUsage;
    bool handling_ = false;
    std::deque<std::string> waiting_;
};

}  // namespace zub
