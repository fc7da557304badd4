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

// Counts Terminate calls and reports success, so a test sees each logoff without ending any
// session.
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
    // Declared after logoff, so it is built after the recorder and destroyed before it, and the
    // recorder is never left installed once it is gone.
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
        // Destroying the form lets the next case Start a new one with another user.
        form.reset();
    }
}

TEST_F(MainFormTest, WithoutAServiceTheStartTriesRunOnATimerAndLaterTriesGoOn) {
    // With three connect attempts and no service serving: one is made in the constructor, and the
    // other two need the event loop.
    Start("kid", 3);
    std::vector<bool> ended;
    QObject::connect(form.get(), &TMainForm::ConnectAttemptsEnded,
                     [&](bool connected) { ended.push_back(connected); });
    // The first attempt is made at once; the others wait for the event loop.
    EXPECT_EQ(form->ConnectAttemptsMade(), 1);
    EXPECT_TRUE(form->Connecting());
    ASSERT_TRUE(QtPumpUntil([&] { return ended.size() == 1; }));
    EXPECT_FALSE(ended[0]);
    // ConnectAttemptsEnded fires once, with false, after the third attempt. The form keeps trying
    // afterwards without counting those tries as start attempts.
    EXPECT_EQ(form->ConnectAttemptsMade(), 3);
    EXPECT_TRUE(form->Connecting());

    // A service that starts later is reached by a later try.
    service.server.SetActive(true);
    ASSERT_TRUE(QtPumpUntil([&] { return !service.clients.empty(); }));
    EXPECT_TRUE(form->PipeClient().IsConnected());
    EXPECT_FALSE(form->Connecting());
    EXPECT_THAT(ended, ElementsAre(false));
    // The later connection neither emits a second ConnectAttemptsEnded nor adds to the attempt
    // count.
    EXPECT_EQ(form->ConnectAttemptsMade(), 3);
    Send("20, kid");
    ASSERT_TRUE(QtPumpUntil([&] { return hand.shown.size() == 1; }));
    EXPECT_THAT(balloon.shown, ElementsAre("Kestrova: 10 minutes left."));
}

// Each trigger flips the switch once. The stored value is 0 or 1, and the next Start for the same
// user reads it back.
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

    // The notice addressed to mum leaves no trace (the sound count stays 1), while the usage
    // report for kid sets the tooltip.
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
    // Acts only during the first dialog, so the dialog for the later notice does not send again.
    hand.whileShown = [&] {
        if (hand.shown.size() != 1)
            return;
        // The service goes on sending while the first notice's dialog is up.
        Send("42, kid, 19");
        Send("30, kid");
        // The predicate never holds, so this just pumps events for 100 ms. Messages can arrive
        // meanwhile, but they must not be handled yet.
        QtPumpUntil([&] { return false; }, std::chrono::milliseconds(100));
        seenWhileShown = hand.shown;
        EXPECT_EQ(form->Notices().LastTimeUsage().Data, "");
        EXPECT_EQ(logoff.calls, 0);
    };
    Send("21, kid");
    ASSERT_TRUE(QtPumpUntil([&] { return logoff.calls == 1; }));
    EXPECT_THAT(seenWhileShown, ElementsAre("5 minutes left."));
    EXPECT_THAT(hand.shown, ElementsAre("5 minutes left.", "Limit reached."));
    // Once the first dialog closes, the queued messages are handled in order: the usage report,
    // then the limit with its dialog and logoff.
    EXPECT_EQ(form->Notices().LastTimeUsage().Data, "19");
    // The client still reads: a later message arrives.
    Send("42, kid, 20");
    ASSERT_TRUE(QtPumpUntil([&] { return form->Notices().LastTimeUsage().Data == "20"; }));
}

TEST_F(MainFormTest, TheServiceStoppingWhileTheDialogIsUpEndsTheConnectionTillItServesAgain) {
    StartConnected();
    // The service stops while the dialog for this notice is up, so the connection is lost after
    // the logoff.
    hand.whileShown = [&] { service.server.SetActive(false); };
    Send("31, kid");
    ASSERT_TRUE(QtPumpUntil([&] { return logoff.calls == 1; }));
    ASSERT_TRUE(QtPumpUntil([&] { return !form->PipeClient().IsConnected(); }));
    EXPECT_TRUE(form->Connecting());
    // The agent tries on without a word while the service is away.
    QtPumpUntil([&] { return false; }, std::chrono::milliseconds(200));
    EXPECT_THAT(balloon.shown, ElementsAre("Kestrova: Not allowed."));
    EXPECT_THAT(hand.shown, ElementsAre("Not allowed."));

    service.server.SetActive(true);
    // The reconnection shows up as a second client on the server.
    ASSERT_TRUE(QtPumpUntil([&] { return service.clients.size() == 2; }));
    Send("30, kid");
    ASSERT_TRUE(QtPumpUntil([&] { return logoff.calls == 2; }));
    EXPECT_THAT(hand.shown, ElementsAre("Not allowed.", "Limit reached."));
}

// However the agent came to wait for the service, what changed meanwhile shows once it connects:
// the kid, not under control at the start, is put under control with a shorter limit, and the
// warning is worded anew.
TEST_F(MainFormTest, ConnectedAfterAWaitTheAgentReadsItsUserAndThePreferencesAgain) {
    enum class Wait { LaterStartTry, AfterTheStartTries, LostConnection };
    struct Case {
        const char* name;
        Wait wait;
    };
    for (const Case& c : {Case{"a later start try", Wait::LaterStartTry},
                          Case{"after the start tries", Wait::AfterTheStartTries},
                          Case{"after a lost connection", Wait::LostConnection}}) {
        SCOPED_TRACE(c.name);
        const Wait wait = c.wait;
        // At the start kid is not under control, and the prefs give the 02:00 tooltip, that is 120
        // minutes.
        StoreUser("kid", false);
        EXPECT_TRUE(WritePrefs(TestPrefs()));
        if (wait == Wait::LostConnection) {
            StartConnected();
            service.server.SetActive(false);
            ASSERT_TRUE(QtPumpUntil([&] { return !form->PipeClient().IsConnected(); }));
            // Clearing the list lets the wait below see only the new connection.
            service.clients.clear();
        } else {
            Start("kid", wait == Wait::LaterStartTry ? ConnectAttemptCount : 1);
        }
        EXPECT_FALSE(form->TrayIcon->isVisible());
        EXPECT_EQ(form->TrayIcon->toolTip().left(21), "Time remaining: 02:00");

        // Both changes are stored before the service serves again; once the form connects, the
        // icon shows 01:30 for the 90-minute limit and the warning uses the new wording.
        StoreUser("kid", true, 90);
        TZubPrefs prefs = TestPrefs();
        prefs.MsgWarningText = "%d minutes to go.";
        EXPECT_TRUE(WritePrefs(prefs));
        service.server.SetActive(true);
        ASSERT_TRUE(QtPumpUntil([&] { return !service.clients.empty(); }));
        EXPECT_TRUE(form->TrayIcon->isVisible());
        EXPECT_EQ(form->TrayIcon->toolTip().left(21), "Time remaining: 01:30");
        if (wait == Wait::LaterStartTry) {
            // Connected by a start try before all of them had been used.
            EXPECT_LT(form->ConnectAttemptsMade(), ConnectAttemptCount);
        }
        balloon.shown.clear();
        Send("20, kid");
        ASSERT_TRUE(QtPumpUntil([&] { return !balloon.shown.empty(); }));
        EXPECT_THAT(balloon.shown, ElementsAre("Kestrova: 10 minutes to go."));

        // Drops the form, stops the server and clears its clients, so the next case starts from
        // nothing.
        form.reset();
        service.server.SetActive(false);
        service.clients.clear();
    }
}

TEST_F(MainFormTest, ReloadShowsOrHidesTheIconAndTheSwitchOffKeepsTheDialogAway) {
    StartConnected();
    EXPECT_TRUE(form->TrayIcon->isVisible());
    StoreUser("kid", false);
    // Kid is no longer under control, and after these reload notices the icon is hidden.
    Send("41, kid");
    Send("41, All");
    ASSERT_TRUE(QtPumpUntil([&] { return !form->TrayIcon->isVisible(); }));
    StoreUser("kid", true);
    Send("41, All");
    ASSERT_TRUE(QtPumpUntil([&] { return form->TrayIcon->isVisible(); }));

    form->ActionShowReminderDialogs->trigger();
    Send("20, kid");
    Send("42, kid, 1");
    // The later usage report has been handled, so the warning sent before it has been handled too.
    // It brought a balloon and a sound but, with the switch off, no dialog.
    ASSERT_TRUE(QtPumpUntil([&] { return form->Notices().LastTimeUsage().Data == "1"; }));
    EXPECT_THAT(balloon.shown, ElementsAre("Kestrova: 10 minutes left."));
    EXPECT_EQ(sound.plays, 1);
    EXPECT_THAT(hand.shown, IsEmpty());
}

}  // namespace
}  // namespace zub::test
