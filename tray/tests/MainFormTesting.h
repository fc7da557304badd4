#pragma once

// The ground of the main form's tests: stores in a temp folder, fixed accounts, a user under
// control, recorders in place of the sound and the balloon, a hand on the reminder dialog that
// notes every showing and closes it, and the service's end of the pipe.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipes/PipeServer.h"
#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"
#include "shared/AccountSource.h"
#include "shared/ZubShared.h"
#include "shared/ZubUsers.h"
#include "testsupport/Deadlines.h"
#include "testsupport/TempDir.h"
#include "tray/BalloonHint.h"
#include "tray/Main.h"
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

// The reminder switch as stored in the user hive; -1 when there is none.
inline int32_t StoredReminderSwitch() {
    registry::Registry reg(registry::Access::ReadOnly);
    reg.SetRootKey(registry::RootKey::CurrentUser);
    int32_t value = -1;
    if (reg.OpenKeyReadOnly(PreferencesKeyPath))
        reg.ReadInteger(ShowReminderDialogsValueName, value);
    return value;
}

// The service's end of the pipe, in the test's thread: notes every client that connects and
// writes to the latest.
class NoticeServer {
  public:
    NoticeServer() {
        server.SetPipeName(ServicePipeName);
        server.OnPipeConnect = [this](TObject*, uint32_t pipe) { clients.push_back(pipe); };
    }
    ~NoticeServer() { server.SetActive(false); }

    void Send(const std::string& text) {
        ASSERT_FALSE(clients.empty());
        ASSERT_TRUE(server.Write(clients.back(), text.data(), int64_t(text.size())));
    }

    TPipeServer server;
    std::vector<uint32_t> clients;
};

// The preferences of the main form's tests: short notice texts.
inline TZubPrefs TestPrefs() {
    TZubPrefs prefs;
    prefs.MsgWarningText = "%d minutes left.";
    prefs.MsgReachedLimitText = "Limit reached.";
    prefs.MsgNotAllowedText = "Not allowed.";
    return prefs;
}

class MainFormGround : public ::testing::Test {
  protected:
    MainFormGround() {
        accounts.accounts = {{"kid", 1500}, {"mum", 1501}, {"Kid", 1502}};
        accounts.euid = 1500;
        clock.SetLocal(2030, 1, 9, 12, 0);
        StoreUser("kid", true);
        StoreUser("mum", false);
        EXPECT_TRUE(WritePrefs(TestPrefs()));
    }

    TempDir dir;
    ScopedStores stores{dir};
    FakeAccountSource accounts;
    ScopedAccountSource scopedAccounts{accounts};
    FakeClock clock;
    ScopedClock scopedClock{clock};
    SoundRecorder sound;
    BalloonRecorder balloon;
    // Starts the agent's main form for user, with attempts connection attempts 20 ms apart.
    void Start(const std::string& user = "kid", int attempts = ConnectAttemptCount) {
        TMainFormOptions options;
        options.Username = user;
        options.ConnectAttempts = attempts;
        options.ConnectIntervalMs = 20;
        options.Sound = &sound;
        options.Balloon = &balloon;
        form = std::make_unique<TMainForm>(dialog, options);
    }

    // Starts the server, then the form, and waits for the connection.
    void StartConnected(const std::string& user = "kid") {
        service.server.SetActive(true);
        Start(user);
        ASSERT_TRUE(QtPumpUntil([&] { return !service.clients.empty(); }));
        ASSERT_TRUE(form->PipeClient().IsConnected());
    }

    TZubMessageDialogForm dialog;
    DialogHand hand{dialog};
    NoticeServer service;
    std::unique_ptr<TMainForm> form;
};

}  // namespace zub::test
