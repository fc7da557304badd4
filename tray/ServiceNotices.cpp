/*
 * Parses each service message and turns messages for the own user into notices, usage reports into
 * a tooltip refresh, and a reload sent to All into a fresh read of the user and preferences. A
 * flag and a queue make messages that arrive during the modal dialog wait their turn.
 */
#include "tray/ServiceNotices.h"

#include "pipes/ZubMessage.h"
#include "platform/core/Clock.h"
#include "tray/WarningFormat.h"

namespace zub {

TServiceNotices::TServiceNotices(INoticeEffects& Effects, std::string Username)
    : effects_(Effects), username_(std::move(Username)) {}

void TServiceNotices::HandleServiceMessage(const std::string& Text) {
    if (handling_) {
        waiting_.push_back(Text);
        return;
    }
    handling_ = true;
    // The guard clears handling_ at scope exit even if Handle throws, so later messages are not
    // queued forever.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{handling_};
    Handle(Text);
    // Messages that arrive while queued ones are handled join the same queue, and this loop picks
    // them up too.
    while (!waiting_.empty()) {
        const std::string next = std::move(waiting_.front());
        waiting_.pop_front();
        Handle(next);
    }
}

void TServiceNotices::Handle(const std::string& Text) {
    TZubMessage Msg;
    StrToZubMessage(Text, Msg);
    if (Msg.Target == username_) {
        switch (Msg.Code) {
            case MsgCodeTenMinutesLeft:
                // The warnings show the dialog only when the switch is on. Limit and not-allowed
                // always show it, and log off unless DoNotForceLogoff is set.
                Notice(WarningNoticeText(FPrefs.MsgWarningText, 10), ShowReminderDialogs, false);
                break;
            case MsgCodeFiveMinutesLeft:
                Notice(WarningNoticeText(FPrefs.MsgWarningText, 5), ShowReminderDialogs, false);
                break;
            case MsgCodeLimitReached:
                Notice(FPrefs.MsgReachedLimitText, true, !FPrefs.DoNotForceLogoff);
                break;
            case MsgCodeNotAllowed:
                Notice(FPrefs.MsgNotAllowedText, true, !FPrefs.DoNotForceLogoff);
                break;
            case MsgCodeTimeUsage:
                FLastTimeUsage.Set(Msg.Data, CurrentClock().Local());
                effects_.RefreshTooltip();
                break;
            default:
                break;
        }
    } else if (Msg.Target == "All" && Msg.Code == MsgCodeReload) {
        effects_.ReloadUserAndPrefs();
        effects_.RefreshTooltip();
    }
}

void TServiceNotices::Notice(const std::string& Text, bool Dialog, bool Logoff) {
    // The balloon and sound start before the dialog, which blocks until closed; logoff is
    // requested only after it closes.
    effects_.ShowBalloon(ProductName, Text);
    effects_.PlayNotifySound();
    if (Dialog)
        effects_.ShowReminderDialog(Text);
    if (Logoff)
        effects_.Logoff();
}

}  // namespace zub
