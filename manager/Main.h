#pragma once

// The manager's main window: the list of this computer's accounts with today's limit, bonus,
// usage, remaining time and bar; the menu, tool bar and list popup through which every function
// of the manager is reached; the user administration, the preferences and the pipe link to the
// time-limit service. The dialogs are single instances that live as long as the window.

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "manager/Preferences.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"

class QAction;
class QDialog;
class QLabel;
class QTimer;
class QToolBar;
class QTreeWidget;
class TAboutForm;
class TAdjustBonusTimeForm;
class TDailyTimeLimitsForm;
class TDetailedTimeUsageForm;
class TPopupActionBarEx;
class TXPColorMapEx;

namespace zub {
class QtDispatcherPump;
class TObject;
class TPipeClient;
class TStream;
}  // namespace zub

class TMainForm : public QMainWindow, public TPreferencesHost {
    Q_OBJECT
  public:
    static constexpr int kConnectTries = 7;
    static constexpr int kDefaultConnectRetryMs = 5000;
    // The fixed widths of the list's columns.
    static constexpr int kColumnWidths[5] = {140, 100, 100, 100, 100};

    // Reads the preferences, draws the pictures, makes the user administration and the dialogs
    // and makes the first try to reach the service; the other tries follow on a timer.
    explicit TMainForm(QWidget* Parent = nullptr);
    ~TMainForm() override;

    // The seams through which tests stand in for the administrator check, a person answering a
    // modal dialog and the end of the program. By default: the effective uid is root's, the
    // dialog's own modal loop, and a quit of the application queued behind the events waiting.
    std::function<bool()> IsAdminCheck;
    std::function<int(QDialog&)> ShowModal;
    std::function<void()> Terminate;
    // Milliseconds between the tries to reach the service; a running timer takes it at once.
    void SetConnectRetryInterval(int Milliseconds);
    int ConnectTriesMade() const { return connectTries_; }

    // TPreferencesHost
    zub::TZubPrefs& Prefs() override { return FPrefs; }
    void SetPreferencesHaveBeenChanged(bool Value) override { FPreferencesHaveBeenChanged = Value; }
    void ShowHelp() override { AMHelpHelpExecute(); }
    bool PreferencesHaveBeenChanged() const { return FPreferencesHaveBeenChanged; }

    zub::TZubUsers& Users() { return *FUsers; }
    zub::TPipeClient& PipeClient() { return *FPipeClient; }
    QTreeWidget* ListViewUsers() const { return ListViewUsers_; }
    const QList<QImage>& Pictures() const { return ImageListMain32b; }
    TDailyTimeLimitsForm& DailyTimeLimitsForm() const { return *DailyTimeLimitsForm_; }
    TAdjustBonusTimeForm& AdjustBonusTimeForm() const { return *AdjustBonusTimeForm_; }
    TDetailedTimeUsageForm& DetailedTimeUsageForm() const { return *DetailedTimeUsageForm_; }
    TPreferencesForm& PreferencesForm() const { return *PreferencesForm_; }
    TAboutForm& AboutForm() const { return *AboutForm_; }
    TPopupActionBarEx& PopupActionMenuMain() const { return *PopupActionMenuMain_; }

    // The action handlers.
    void AMFileExitExecute();
    void AMEditDailyTimeLimitsExecute();
    void AMEditDetailedTimeUsageExecute();
    void AMEditIncreaseTodaysLimitExecute();
    void AMEditDecreaseTodaysLimitExecute();
    void AMEditRefreshExecute();
    void AMToolsUsageReportExecute();
    void AMToolsPreferencesExecute();
    void AMToolsLogExecute();
    void AMHelpHelpExecute();
    void AMHelpAboutExecute();

    // The list's events.
    void ListViewUsersSelectItem();
    void ListViewUsersDblClick();

    // Reloads the user administration and rebuilds the list, keeping the selected row.
    void RefreshUserList();
    // Rebuilds the list from the records as they stand, keeping the selected row.
    void RebuildUserList();
    // The storage icon of the preferences and the formula text.
    void UpdateStatusBar();
    // Sends Text to the service, connecting first when needed; dropped silently when the service
    // cannot be reached.
    void SendPipeMessage(const std::string& Text);
    // The manager has no use for the service's messages.
    void HandleServiceMessage(const std::string& Text);

    // The start of a showing: the administrator check, then the first fill of the list and the
    // status bar. Runs at every showing of the window.
    void FormShow();

  protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

  private:
    void FormCreate();
    void FormResize();
    void FormDestroy();
    void CreateActions();
    void CreateMenus();
    void CreateList();
    void CreateStatusBar();
    void CreateDialogs();
    void ConnectTry();
    void PipeClientPipeMessage(zub::TObject* Sender, uint32_t Pipe, zub::TStream& Stream);
    void SetUserActionsEnabled(bool Enabled);
    zub::TZubUser* SelectedUser() const;
    void ChangeTodaysBonus(bool Increase);
    // Stores User's settings, tells a failure, announces the change and refreshes the list.
    void SaveUserSettings(zub::TZubUser& User);
    void PlaceBar(zub::TZubUser& User, int Row, int32_t Position);
    int RunModal(QDialog& Dialog);

    zub::TZubPrefs FPrefs;
    bool FPreferencesHaveBeenChanged = false;
    QList<QImage> ImageListMain32b;
    QList<QIcon> icons_;

    QAction* AMFileExit = nullptr;
    QAction* AMEditDailyTimeLimits = nullptr;
    QAction* AMEditDetailedTimeUsage = nullptr;
    QAction* AMEditIncreaseTodaysLimit = nullptr;
    QAction* AMEditDecreaseTodaysLimit = nullptr;
    QAction* AMEditRefresh = nullptr;
    QAction* AMToolsUsageReport = nullptr;
    QAction* AMToolsPreferences = nullptr;
    QAction* AMToolsLog = nullptr;
    QAction* AMHelpHelp = nullptr;
    QAction* AMHelpAbout = nullptr;

    TXPColorMapEx* XPColorMapEx = nullptr;
    QToolBar* ActionToolBar = nullptr;
    QTreeWidget* ListViewUsers_ = nullptr;
    TPopupActionBarEx* PopupActionMenuMain_ = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QWidget* StatusPanel1 = nullptr;
    QLabel* ImageLocalRegistry = nullptr;
    QLabel* ImageRemoteRegistry = nullptr;
    QTimer* connectTimer_ = nullptr;
    int connectTries_ = 0;
    zub::QtDispatcherPump* pump_ = nullptr;

    // Freed in reverse order, before the window's own children: the dialogs, then the pipe client
    // (which disconnects), then the users, whose bars are children of the list view and so must
    // go while it still stands.
    std::unique_ptr<zub::TZubUsers> FUsers;
    std::unique_ptr<zub::TPipeClient> FPipeClient;
    std::unique_ptr<TDailyTimeLimitsForm> DailyTimeLimitsForm_;
    std::unique_ptr<TAdjustBonusTimeForm> AdjustBonusTimeForm_;
    std::unique_ptr<TPreferencesForm> PreferencesForm_;
    std::unique_ptr<TAboutForm> AboutForm_;
    std::unique_ptr<TDetailedTimeUsageForm> DetailedTimeUsageForm_;
};
