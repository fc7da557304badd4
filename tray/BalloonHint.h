#pragma once

// The balloon at the tray icon: shown with a notice, hidden again 10 s after the latest one,
// whatever the notification server does with the longer time-out it is given.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>

namespace zub {

inline constexpr int BalloonTitleMaxLength = 63;
inline constexpr int BalloonTextMaxLength = 255;
inline constexpr int BalloonHideIntervalMs = 10000;
inline constexpr int BalloonShellTimeoutMs = 30000;

// What the balloon needs of the tray icon; tests replace it with a recorder.
class IBalloonTarget {
  public:
    virtual ~IBalloonTarget() = default;
    // Title and Text arrive cut to their maximum lengths, as plain text; the target escapes them
    // as its notification server needs.
    virtual void ShowBalloon(const QString& Title, const QString& Text,
                             QSystemTrayIcon::MessageIcon IconType, int TimeoutMs) = 0;
    virtual void HideBalloon() = 0;
};

// The balloon of a real tray icon (QSystemTrayIcon::showMessage); for a desktop without a
// notification server, where Qt draws the balloon itself and shows its texts as plain text.
class TrayIconBalloonTarget : public IBalloonTarget {
  public:
    explicit TrayIconBalloonTarget(QSystemTrayIcon& TrayIcon);
    void ShowBalloon(const QString& Title, const QString& Text,
                     QSystemTrayIcon::MessageIcon IconType, int TimeoutMs) override;
    void HideBalloon() override;

  private:
    QSystemTrayIcon& trayIcon_;
};

// The balloon as a desktop notification (org.freedesktop.Notifications), so that it can be taken
// away again: where Qt's tray icon sends its messages there itself, it has no way to close them.
// Every call is asynchronous; the agent never waits for the notification server.
class NotificationBalloonTarget : public QObject, public IBalloonTarget {
  public:
    explicit NotificationBalloonTarget(QDBusConnection Bus, QObject* Parent = nullptr);
    void ShowBalloon(const QString& Title, const QString& Text,
                     QSystemTrayIcon::MessageIcon IconType, int TimeoutMs) override;
    void HideBalloon() override;

    // True once the server has answered whether it reads markup in the body.
    bool CapabilitiesKnown() const { return capabilitiesKnown_; }

    // True while the server has not yet answered a balloon with its id.
    bool AwaitingId() const { return pending_ > 0; }

    // True when Bus has a notification server, running or ready to start.
    static bool Available(QDBusConnection Bus);

  private:
    void Close(uint Id);

    QDBusConnection bus_;
    bool bodyMarkup_ = true;  // until the server says otherwise, assume it reads markup
    bool capabilitiesKnown_ = false;
    uint shownId_ = 0;
    int pending_ = 0;           // balloons whose id has not come back yet
    bool hideOnReply_ = false;  // hidden before its id came back
};

// The notification server of the session bus when there is one, else the tray icon's own balloon.
std::unique_ptr<IBalloonTarget> MakeBalloonTarget(QSystemTrayIcon& TrayIcon);

// Text cut to MaxLength characters (never inside a surrogate pair).
QString CutBalloonText(const QString& Text, int MaxLength);

// Text with the characters a notification server reads as markup (&, <, >) written as entities,
// so a notice shows as the plain text it is.
QString EscapeBalloonText(const QString& Text);

class TBalloonHint : public QObject {
    Q_OBJECT

  public:
    explicit TBalloonHint(IBalloonTarget& Target, QObject* Parent = nullptr);
    ~TBalloonHint() override;

    // Shows the balloon (title cut to 63 characters, text to 255) and restarts the hide timer.
    void Show(const QString& Title, const QString& Text, QSystemTrayIcon::MessageIcon IconType);
    // Hides the balloon; the hide timer's handler.
    void HideTimerTick();

    // The hide timer, so tests can read its state and fire it by hand.
    QTimer* HideTimer() const { return FHideTimer.get(); }

  private:
    IBalloonTarget& target_;
    std::unique_ptr<QTimer> FHideTimer;
};

}  // namespace zub
