#pragma once

// The ground of the main form's tests: stores in a temp folder, fixed accounts, a user under
// control, recorders in place of the sound and the balloon, and a hand on the reminder dialog
// that notes every showing and closes it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "shared/AccountSource.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "testsupport/Deadlines.h"
#include "testsupport/TempDir.h"
#include "tray/BalloonHint.h"
#include "tray/NotifySound.h"
#include "tray/ZubMessageDialog.h"

namespace zub::test {

// Runs the Qt event loop (and with it the dispatcher pump) until done holds; false after the
// deadline.
inline bool QtPumpUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds deadline = kWaitDeadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class SoundRecorder : public INotifySound {
  public:
    void Play() override { ++plays; }
    int plays = 0;
};

class BalloonRecorder : public IBalloonTarget {
  public:
    void ShowBalloon(const QString& Title, const QString& Text, QSystemTrayIcon::MessageIcon,
                     int) override {
        shown.push_back(Title.toStdString() + ": " + Text.toStdString());
    }
    void HideBalloon() override { ++hidden; }
    std::vector<std::string> shown;
    int hidden = 0;
};

// Notes each showing of the dialog, runs whileShown inside its modal loop, then closes it as the
// OK button would.
class DialogHand : public QObject {
  public:
    explicit DialogHand(TZubMessageDialogForm& dialog) : dialog_(dialog) {
        dialog_.installEventFilter(this);
    }
    ~DialogHand() override { dialog_.removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            shown.push_back(dialog_.LabelMessage->text().toStdString());
            QTimer::singleShot(0, this, [this] {
                ++depth;
                if (whileShown)
                    whileShown();
                --depth;
                dialog_.done(QDialog::Accepted);
            });
        }
        return false;
    }

    std::vector<std::string> shown;
    std::function<void()> whileShown;
    int depth = 0;

  private:
    TZubMessageDialogForm& dialog_;
};

// Stores a record for name: allowed all day, limit minutes every day, control as given.
inline void StoreUser(const std::string& name, bool control, int limit = 120) {
    TZubUser user;
    user.Username = name;
    user.ZubControl = control;
    for (int day = 1; day <= 7; ++day) {
        user.AllowBegin(day) = 0;
        user.AllowEnd(day) = 24;
        user.TimeLimit(day) = limit;
    }
    ASSERT_TRUE(user.SaveToRegistry(false, "", true, false, false));
}

class MainFormGround : public ::testing::Test {
  protected:
    MainFormGround() {
        accounts.accounts = {{"kid", 1500}, {"mum", 1501}, {"Kid", 1502}};
        accounts.euid = 1500;
        clock.SetLocal(2030, 1, 9, 12, 0);
        StoreUser("kid", true);
        StoreUser("mum", false);
        TZubPrefs prefs;
        prefs.MsgWarningText = "%d minutes left.";
        prefs.MsgReachedLimitText = "Limit reached.";
        prefs.MsgNotAllowedText = "Not allowed.";
        EXPECT_TRUE(WritePrefs(prefs));
    }

    TempDir dir;
    ScopedStores stores{dir};
    FakeAccountSource accounts;
    ScopedAccountSource scopedAccounts{accounts};
    FakeClock clock;
    ScopedClock scopedClock{clock};
    SoundRecorder sound;
    BalloonRecorder balloon;
    TZubMessageDialogForm dialog;
    DialogHand hand{dialog};
};

}  // namespace zub::test
