#pragma once

// The tray agent's hidden main form: the tray icon with its tooltip and its one-item menu (the
// reminder switch), the pipe client on the service's pipe, and the notices it turns into a
// balloon, a sound, the reminder dialog and, at the limit, the logoff of the own session.

#include <QAction>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "pipes/PipeClient.h"
#include "shared/ZubUsers.h"
#include "tray/BalloonHint.h"
#include "tray/NotifySound.h"
#include "tray/ServiceNotices.h"

class TPopupActionBarEx;
class TXPColorMapEx;

namespace zub {

class QtDispatcherPump;
class TZubMessageDialogForm;

inline constexpr int32_t ConnectAttemptCount = 11;
inline constexpr int ConnectAttemptIntervalMs = 5000;

// What the agent's start-up takes from outside; tests change the parts they replace.
struct TMainFormOptions {
    // The account the agent serves; empty: GetCurrentUserName().
    std::string Username;
    int32_t ConnectAttempts = ConnectAttemptCount;
    int ConnectIntervalMs = ConnectAttemptIntervalMs;
    // Observed, not owned; null: libcanberra.
    INotifySound* Sound = nullptr;
    // Observed, not owned; null: the desktop's notification server, else the tray icon's own
    // balloon.
    IBalloonTarget* Balloon = nullptr;
};

class TMainForm : public QWidget, private INoticeEffects {
    Q_OBJECT

  public:
    // The start-up: reads the user and the preferences, makes the icon, its menu and the pipe
    // client, and makes the first connection attempt; the others follow on a timer, and go on
    // after the start tries and whenever the connection ends. Dialog is the reminder dialog, made
    // before, so that it exists before a message can arrive.
    explicit TMainForm(TZubMessageDialogForm& Dialog, TMainFormOptions Options = {},
                       QWidget* Parent = nullptr);
    // Frees the pipe client (which disconnects), the balloon and the user record, in that order.
    ~TMainForm() override;

    QSystemTrayIcon* TrayIcon = nullptr;
    QAction* ActionShowReminderDialogs = nullptr;
    TPopupActionBarEx* PopupActionMenuTrayIcon = nullptr;
    TXPColorMapEx* XPColorMapEx = nullptr;

    // The reminder switch's action was triggered; Checked is its new state.
    void ActionShowReminderDialogsExecute(bool Checked);
    // The pipe client's message event.
    void PipeClientPipeMessage(TObject* Sender, uint32_t Pipe, TStream& Stream);
    void HandleServiceMessage(const std::string& Text);
    // Sets the tooltip from the user record (read again), the last usage and the preferences.
    void TrayIconMouseEnter();

    const TServiceNotices& Notices() const { return *FNotices; }
    const TZubUser& User() const { return *FUser; }
    const TPipeClient& PipeClient() const { return *FPipeClient; }
    // Connection attempts are still to come.
    bool Connecting() const { return FConnectTimer.isActive(); }
    // The start tries made so far; the later tries are not counted.
    int32_t ConnectAttemptsMade() const { return FConnectAttempts; }
    // The user is under time control (and not left out for the letter case of the name).
    bool UnderControl() const;

  signals:
    // The start tries have ended, at the first that connected or after the last; Connected tells
    // their outcome. Raised once.
    void ConnectAttemptsEnded(bool Connected);

  protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    void TryConnect();
    void EndStartTries(bool Connected);
    void ShowIconByControl();

    void ShowBalloon(const std::string& Title, const std::string& Text) override;
    void PlayNotifySound() override;
    void ShowReminderDialog(const std::string& Text) override;
    void Logoff() override;
    void ReloadUserAndPrefs() override;
    void RefreshTooltip() override;

    TZubMessageDialogForm& dialog_;
    TMainFormOptions options_;
    std::unique_ptr<INotifySound> ownSound_;
    INotifySound* sound_ = nullptr;
    std::unique_ptr<IBalloonTarget> ownBalloonTarget_;
    std::unique_ptr<TZubUser> FUser;
    std::unique_ptr<TServiceNotices> FNotices;
    std::unique_ptr<TBalloonHint> FBalloonHint;
    QtDispatcherPump* FPump = nullptr;
    std::unique_ptr<TPipeClient> FPipeClient;
    QTimer FConnectTimer;
    int32_t FConnectAttempts = 0;
    bool FStartTriesEnded = false;
};

}  // namespace zub
