#pragma once

// The reminder dialog: a stay-on-top notice with a 30-second countdown on its OK button. It
// refuses to close during its first 5 seconds and closes itself one second after the count
// reaches 0.

#include <QDialog>
#include <QTimer>
#include <memory>

class QEventLoop;
class QLabel;
class QPushButton;

namespace zub {

inline constexpr int ReminderCountdownStart = 30;
// OK becomes usable once the count is below this, 5 seconds after the dialog opened.
inline constexpr int ReminderOKEnabledBelow = 26;
inline constexpr int ReminderTickIntervalMs = 1000;

class TZubMessageDialogForm : public QDialog {
    Q_OBJECT

  public:
    explicit TZubMessageDialogForm(QWidget* Parent = nullptr);
    ~TZubMessageDialogForm() override;

    // The notice, shown as plain text; the caller sets it before every showing.
    QLabel* LabelMessage = nullptr;
    QLabel* ImageZub = nullptr;
    QPushButton* ButtonOK = nullptr;

    // One tick of the countdown; the countdown timer's handler.
    void CountdownTimerTick();
    // The OK button reads "OK (" + the seconds left + ")".
    void UpdateOKButtonCaption();
    // Allows closing and closes with QDialog::Accepted.
    void ButtonOKClick();

    // Shows the dialog and returns once it has closed, with its result. The event loop runs
    // meanwhile, but the dialog is not modal: exec() would block the input of every other window
    // of the agent, the tray icon's menu and tooltip among them.
    int ShowAndWait();

    int Countdown() const { return FCountdown; }
    bool CanClose() const { return FCanClose; }
    // The countdown timer, so tests can read its state and tick it by hand.
    QTimer* CountdownTimer() const { return FCountdownTimer.get(); }

    void reject() override;
    void done(int Result) override;
    void setVisible(bool Visible) override;

  protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

  private:
    std::unique_ptr<QTimer> FCountdownTimer;
    QEventLoop* FWaitLoop = nullptr;
    int FCountdown = ReminderCountdownStart;
    bool FCanClose = false;
};

}  // namespace zub
