// The main window's user actions: the daily-limits editor, today's usage per computer, the bonus
// up or down, the refresh and the preferences. Every stored change is announced to the service.

#include <QLabel>
#include <QTabWidget>
#include <string>
#include <vector>

#include "manager/AdjustBonusTime.h"
#include "manager/DailyTimeLimits.h"
#include "manager/DetailedTimeUsage.h"
#include "manager/Main.h"
#include "manager/MessageDlg.h"
#include "manager/UserListModel.h"
#include "platform/core/Clock.h"

namespace {

// Tells the service to read the preferences and the users again at once.
constexpr char kReloadMessage[] = "40, ZUBsvc";

}  // namespace

void TMainForm::AMEditDailyTimeLimitsExecute() {
    zub::TZubUser* user = SelectedUser();
    if (!user)
        return;
    DailyTimeLimitsForm_->ZubUser().Assign(*user);
    if (RunModal(*DailyTimeLimitsForm_) != QDialog::Accepted)
        return;
    user->Assign(DailyTimeLimitsForm_->ZubUser());
    SaveUserSettings(*user);
}

void TMainForm::SaveUserSettings(zub::TZubUser& User) {
    // This user's settings only: the other records may be older than what another
    // administrator or computer has stored since the last refresh.
    if (!User.SaveToRegistry(FPrefs.UseRemoteRegistry, FPrefs.RemoteRegistry, true, false, false))
        MessageDlg(SaveFailedText(FPrefs.UseRemoteRegistry), TMsgDlgType::mtWarning,
                   TMsgDlgButtons::mbOK, this);
    // Also after a failed save: the refresh shows what is stored, and the service rereads it.
    SendPipeMessage(kReloadMessage);
    RefreshUserList();
}

void TMainForm::AMEditDetailedTimeUsageExecute() {
    zub::TZubUser* user = SelectedUser();
    if (!user)
        return;
    const zub::LocalTime today = zub::CurrentClock().Local();
    std::vector<std::string> list;
    user->GetTimeUsagePerComputer(FPrefs.UseRemoteRegistry, FPrefs.RemoteRegistry, today.dayOfYear,
                                  today.weekday, &list);
    if (list.empty()) {
        MessageDlg(std::string("No time usage information found for this user today."),
                   TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK, this);
        return;
    }
    DetailedTimeUsageForm_->TimeUsageList = &list;
    DetailedTimeUsageForm_->UserName = user->Username;
    RunModal(*DetailedTimeUsageForm_);
    DetailedTimeUsageForm_->TimeUsageList = nullptr;
}

void TMainForm::AMEditIncreaseTodaysLimitExecute() {
    ChangeTodaysBonus(true);
}

void TMainForm::AMEditDecreaseTodaysLimitExecute() {
    ChangeTodaysBonus(false);
}

void TMainForm::ChangeTodaysBonus(bool Increase) {
    zub::TZubUser* user = SelectedUser();
    if (!user)
        return;
    TAdjustBonusTimeForm& form = *AdjustBonusTimeForm_;
    form.setWindowTitle(Increase ? "Increase bonus time" : "Decrease bonus time");
    form.LabelInfo()->setText(QString::fromStdString(
        std::string(Increase ? "Increase" : "Decrease") + " today's bonus time for user " +
        user->Username + " with the selected amount of time:"));
    form.LabelInfo()->setFixedWidth(180);
    form.ShowIcon(Increase ? 0 : 1);
    if (RunModal(form) != QDialog::Accepted)
        return;
    // The day is taken when the administrator confirms: the dialog may have stood open past
    // midnight.
    AdjustBonus(*user, form.GetSelectedMinutes(), Increase, zub::CurrentClock().Local());
    SaveUserSettings(*user);
}

void TMainForm::AMEditRefreshExecute() {
    RefreshUserList();
}

void TMainForm::AMToolsPreferencesExecute() {
    const bool wasRemote = FPrefs.UseRemoteRegistry;
    const std::string oldName = FPrefs.RemoteRegistry;
    const zub::TZubPrefs before = FPrefs;
    PreferencesForm_->PageControl()->setCurrentIndex(0);
    RunModal(*PreferencesForm_);
    if (!FPreferencesHaveBeenChanged)
        return;
    FPreferencesHaveBeenChanged = false;
    // Remote storage without a computer's name is no remote storage, as reading the preferences
    // rules; storing it so keeps the record and the registry alike.
    if (FPrefs.RemoteRegistry.empty())
        FPrefs.UseRemoteRegistry = false;
    if (!zub::WritePrefs(FPrefs)) {
        MessageDlg(std::string("Could not save preferences to the local registry."),
                   TMsgDlgType::mtError, TMsgDlgButtons::mbOK, this);
        // Back to what is stored; to the record as it was when even that cannot be read.
        FPrefs = before;
        zub::ReadPrefs(FPrefs);
        return;
    }
    if (NeedsRemoteReload(wasRemote, oldName, FPrefs) &&
        FUsers->ReloadFromRegistry(true, FPrefs.RemoteRegistry)) {
        MessageDlg(std::string("Successfully read user administration from the remote registry.\n"
                               "Note that the local user administration will be overwritten by "
                               "the remote one."),
                   TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK, this);
        if (!FUsers->SaveToRegistry(false, ""))
            MessageDlg(SaveFailedText(false), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, this);
    }
    SendPipeMessage(kReloadMessage);
    RefreshUserList();
    UpdateStatusBar();
}
