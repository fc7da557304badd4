// The tray agent's main form on Qt's offscreen platform, with a real pipe server in the test's
// thread and recorders in place of the sound, the balloon and the logoff.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/sessions/OwnSession.h"
#include "shared/ZubShared.h"
#include "tray/Main.h"
#include "tray/tests/MainFormTesting.h"

namespace zub::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LogoffRecorder : public sessions::OwnSession {
  public:
    bool Terminate() override {
        ++calls;
        return true;
    }
    int calls = 0;
};

class MainFormTest : public MainFormGround {
  protected:
    void Send(const std::string& text) { service.Send(text); }

    LogoffRecorder logoff;
    sessions::ScopedOwnSession scopedLogoff{logoff};
};

TEST_F(MainFormTest, TheIconShowsOnlyForAUserUnderControl) {
    struct Case {
        const char* user;
        bool visible;
    };
    // "Kid" comes after "kid" in the accounts and would share its key: not under control.
    for (const Case& c :
         {Case{"kid", true}, Case{"mum", false}, Case{"nobody", false}, Case{"Kid", false}}) {
        Start(c.user, 1);
        EXPECT_EQ(form->TrayIcon->isVisible(), c.visible) << c.user;
        EXPECT_EQ(form->UnderControl(), c.visible) << c.user;
        form.reset();
    }
}

TEST_F(MainFormTest, WithoutAServiceTheAttemptsRunOnATimerAndNeverResume) {
    Start("kid", 3);
    std::vector<bool> ended;
    QObject::connect(form.get(), &TMainForm::ConnectAttemptsEnded,
                     [&](bool connected) { ended.push_back(connected); });
    // The first attempt is made at once; the others wait for the event loop.
    EXPECT_EQ(form->ConnectAttemptsMade(), 1);
    EXPECT_TRUE(form->Connecting());
    ASSERT_TRUE(QtPumpUntil([&] { return ended.size() == 1; }));
    EXPECT_FALSE(ended[0]);
    EXPECT_EQ(form->ConnectAttemptsMade(), 3);
    EXPECT_FALSE(form->Connecting());

    // A service that starts later is never reached in this run.
    service.server.SetActive(true);
    QtPumpUntil([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_THAT(service.clients, IsEmpty());
    EXPECT_EQ(form->ConnectAttemptsMade(), 3);
}

TEST_F(MainFormTest, TheReminderSwitchFlipsOncePerClickAndIsStoredPerUser) {
    Start("kid", 1);
    EXPECT_TRUE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_TRUE(form->ActionShowReminderDialogs->isCheckable());
    EXPECT_EQ(form->ActionShowReminderDialogs->text(), "Show reminder dialogs");
    form->ActionShowReminderDialogs->trigger();
    EXPECT_FALSE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_FALSE(form->Notices().ShowReminderDialogs);
    EXPECT_EQ(StoredReminderSwitch(), 0);
    form.reset();

    Start("kid", 1);
    EXPECT_FALSE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_FALSE(form->Notices().ShowReminderDialogs);
    form->ActionShowReminderDialogs->trigger();
    EXPECT_TRUE(form->Notices().ShowReminderDialogs);
    EXPECT_EQ(StoredReminderSwitch(), 1);
}

TEST_F(MainFormTest, NoticesThroughThePipeShowBalloonSoundAndDialog) {
    StartConnected();
    Send("20, kid");
    ASSERT_TRUE(QtPumpUntil([&] { return hand.shown.size() == 1; }));
    EXPECT_THAT(balloon.shown, ElementsAre("Kestrova: 10 minutes left."));
    EXPECT_EQ(sound.plays, 1);
    EXPECT_THAT(hand.shown, ElementsAre("10 minutes left."));

    Send("21, mum");
    Send("42, kid, 77");
    ASSERT_TRUE(QtPumpUntil([&] { return form->Notices().LastTimeUsage().Data == "77"; }));
    EXPECT_EQ(sound.plays, 1);
    // The tooltip follows the report: 120 minutes allowed, 77 used.
    EXPECT_EQ(form->TrayIcon->toolTip().left(21), "Time remaining: 00:43");

    Send("30, kid");
    ASSERT_TRUE(QtPumpUntil([&] { return logoff.calls == 1; }));
    EXPECT_THAT(hand.shown, ElementsAre("10 minutes left.", "Limit reached."));
    EXPECT_EQ(balloon.shown.back(), "Kestrova: Limit reached.");
    EXPECT_EQ(sound.plays, 2);
}

TEST_F(MainFormTest, MessagesDuringTheModalDialogWaitTheirTurnAndThePipeGoesOn) {
    StartConnected();
    std::vector<std::string> seenWhileShown;
    hand.whileShown = [&] {
        if (hand.shown.size() != 1)
            return;
        // The service goes on sending while the first notice's dialog is up.
        Send("42, kid, 19");
        Send("30, kid");
        QtPumpUntil([&] { return false; }, std::chrono::milliseconds(100));
        seenWhileShown = hand.shown;
        EXPECT_EQ(form->Notices().LastTimeUsage().Data, "");
        EXPECT_EQ(logoff.calls, 0);
    };
    Send("21, kid");
    ASSERT_TRUE(QtPumpUntil([&] { return logoff.calls == 1; }));
    EXPECT_THAT(seenWhileShown, ElementsAre("5 minutes left."));
    EXPECT_THAT(hand.shown, ElementsAre("5 minutes left.", "Limit reached."));
    EXPECT_EQ(form->Notices().LastTimeUsage().Data, "19");
    // The client still reads: a later message arrives.
    Send("42, kid, 20");
    ASSERT_TRUE(QtPumpUntil([&] { return form->Notices().LastTimeUsage().Data == "20"; }));
}

TEST_F(MainFormTest, TheServiceStoppingWhileTheDialogIsUpEndsTheConnectionForGood) {
    StartConnected();
    hand.whileShown = [&] { service.server.SetActive(false); };
    Send("31, kid");
    ASSERT_TRUE(QtPumpUntil([&] { return logoff.calls == 1; }));
    ASSERT_TRUE(QtPumpUntil([&] { return !form->PipeClient().IsConnected(); }));
    service.clients.clear();
    service.server.SetActive(true);
    QtPumpUntil([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_THAT(service.clients, IsEmpty());
}

TEST_F(MainFormTest, ReloadShowsOrHidesTheIconAndTheSwitchOffKeepsTheDialogAway) {
    StartConnected();
    EXPECT_TRUE(form->TrayIcon->isVisible());
    StoreUser("kid", false);
    Send("41, kid");
    Send("41, All");
    ASSERT_TRUE(QtPumpUntil([&] { return !form->TrayIcon->isVisible(); }));
    StoreUser("kid", true);
    Send("41, All");
    ASSERT_TRUE(QtPumpUntil([&] { return form->TrayIcon->isVisible(); }));

    form->ActionShowReminderDialogs->trigger();
    Send("20, kid");
    Send("42, kid, 1");
    ASSERT_TRUE(QtPumpUntil([&] { return form->Notices().LastTimeUsage().Data == "1"; }));
    EXPECT_THAT(balloon.shown, ElementsAre("Kestrova: 10 minutes left."));
    EXPECT_EQ(sound.plays, 1);
    EXPECT_THAT(hand.shown, IsEmpty());
}

}  // namespace
}  // namespace zub::test
