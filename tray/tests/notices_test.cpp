// The tray agent's decisions on the service's messages, with a recorder in place of the widgets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "tray/ServiceNotices.h"

namespace zub {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Effects = std::vector<std::string>;

// Stands in for the widgets. Each effect appends one fixed string to log, so a test compares the
// whole ordered sequence of effects at once.
class Recorder : public INoticeEffects {
  public:
    void ShowBalloon(const std::string& Title, const std::string& Text) override {
        log.push_back("balloon " + Title + ": " + Text);
    }
    void PlayNotifySound() override { log.push_back("sound"); }
    // Logs the opening, runs duringDialog if it is set, then logs the closing. Any effect that the
    // hook causes and that is not deferred therefore lands between the two entries.
    void ShowReminderDialog(const std::string& Text) override {
        log.push_back("dialog " + Text);
        if (duringDialog)
            duringDialog();
        log.push_back("dialog closed");
    }
    void Logoff() override { log.push_back("logoff"); }
    void ReloadUserAndPrefs() override { log.push_back("reload"); }
    void RefreshTooltip() override { log.push_back("tooltip"); }

    Effects log;
    // Empty unless a test sets it. While it is empty, the dialog closes at once.
    std::function<void()> duringDialog;
};

class NoticesTest : public ::testing::Test {
  protected:
    // Fixes the local clock at noon on one day, so date keys are predictable. Only the warning
    // text has a "%d", so code 20 shows 10 minutes and code 21 shows 5.
    NoticesTest() {
        clock.SetLocal(2030, 1, 9, 12, 0);
        notices.Prefs().MsgWarningText = "You have %d minutes left.";
        notices.Prefs().MsgReachedLimitText = "Limit reached.";
        notices.Prefs().MsgNotAllowedText = "Not allowed now.";
    }

    // Clears the shared log first, so the result holds only the effects of this one message.
    Effects Handle(const std::string& text) {
        recorder.log.clear();
        notices.HandleServiceMessage(text);
        return recorder.log;
    }

    FakeClock clock;
    ScopedClock scopedClock{clock};
    Recorder recorder;
    // Declared last: members are built in declaration order, so the recorder and the installed
    // fake clock already exist when notices is constructed.
    TServiceNotices notices{recorder, "kid"};
};

// Across these rows, the balloon and the sound come with every accepted notice. A warning opens
// the dialog only when ShowReminderDialogs is set. Codes 30 and 31 always open the dialog, and
// they log off unless DoNotForceLogoff is set. The user name must match exactly, including its
// letter case.
TEST_F(NoticesTest, EachMessageOfTheOwnUser) {
    struct Case {
        const char* text;
        bool reminders;
        bool doNotForceLogoff;
        Effects expected;
    };
    const Case cases[] = {
        {"20, kid",
         true,
         false,
         {"balloon Kestrova: You have 10 minutes left.", "sound",
          "dialog You have 10 minutes left.", "dialog closed"}},
        {"21, kid",
         true,
         false,
         {"balloon Kestrova: You have 5 minutes left.", "sound", "dialog You have 5 minutes left.",
          "dialog closed"}},
        {"20, kid", false, false, {"balloon Kestrova: You have 10 minutes left.", "sound"}},
        {"21, kid", false, false, {"balloon Kestrova: You have 5 minutes left.", "sound"}},
        {"30, kid",
         false,
         false,
         {"balloon Kestrova: Limit reached.", "sound", "dialog Limit reached.", "dialog closed",
          "logoff"}},
        {"31, kid",
         true,
         false,
         {"balloon Kestrova: Not allowed now.", "sound", "dialog Not allowed now.", "dialog closed",
          "logoff"}},
        {"30, kid",
         true,
         true,
         {"balloon Kestrova: Limit reached.", "sound", "dialog Limit reached.", "dialog closed"}},
        {"31, kid",
         false,
         true,
         {"balloon Kestrova: Not allowed now.", "sound", "dialog Not allowed now.",
          "dialog closed"}},
        // Ignored: other users, other letter case, other codes, texts that do not parse.
        {"20, Kid", true, false, {}},
        {"30, KID", true, false, {}},
        {"30, mum", true, false, {}},
        {"40, ZUBsvc", true, false, {}},
        {"41, kid", true, false, {}},
        {"99, kid", true, false, {}},
        {"kid", true, false, {}},
        {"", true, false, {}},
        {"twenty, kid", true, false, {}},
        {"42, kid, 75", true, false, {"tooltip"}},
        {"42, mum, 75", true, false, {}},
    };
    // One notices object serves every row, so each row sets both flags itself and no earlier row
    // can leak its setting.
    for (const Case& c : cases) {
        notices.ShowReminderDialogs = c.reminders;
        notices.Prefs().DoNotForceLogoff = c.doNotForceLogoff;
        // The streamed text identifies the failing row.
        EXPECT_EQ(Handle(c.text), c.expected) << c.text << " reminders " << c.reminders;
    }
}

// Only code 41 with exactly "All" reloads and refreshes. Lower case "all", the own user name, or
// another code with "All" do nothing.
TEST_F(NoticesTest, ReloadOnlyForAll) {
    EXPECT_THAT(Handle("41, All"), ElementsAre("reload", "tooltip"));
    EXPECT_THAT(Handle("41, all"), IsEmpty());
    EXPECT_THAT(Handle("41, kid"), IsEmpty());
    EXPECT_THAT(Handle("20, All"), IsEmpty());
    // An account literally named "All" takes "41, All" as its own message, and 41 means nothing
    // for a user.
    Recorder other;
    // A second recorder keeps this object's effects out of the fixture's log.
    TServiceNotices all(other, "All");
    all.HandleServiceMessage("41, All");
    EXPECT_THAT(other.log, IsEmpty());
}

// The own user's report is stored with the date key of the current day. Another user's report
// leaves it unchanged. A report without a third field stores empty data.
TEST_F(NoticesTest, TheUsageReportIsKeptWithItsDate) {
    EXPECT_THAT(Handle("42, kid, 75"), ElementsAre("tooltip"));
    EXPECT_EQ(notices.LastTimeUsage().Data, "75");
    EXPECT_EQ(notices.LastTimeUsage().DateKey, 20300109);
    Handle("42, mum, 12");
    EXPECT_EQ(notices.LastTimeUsage().Data, "75");
    // One minute past the next midnight, so the stored report takes the new day's key.
    clock.SetLocal(2030, 1, 10, 0, 1);
    Handle("42, kid");
    EXPECT_EQ(notices.LastTimeUsage().Data, "");
    EXPECT_EQ(notices.LastTimeUsage().DateKey, 20300110);
}

// Only the warning text is formatted. If it cannot be formatted, the default text is used, with
// the same 5 minutes for code 21.
TEST_F(NoticesTest, AnUnformattableWarningFallsBackToTheDefaultText) {
    notices.ShowReminderDialogs = false;
    const std::string fallback =
        "balloon Kestrova: You have 5 minutes left before your time limit ends for today.";
    for (const char* hostile : {"%s", "%n", "%999999d", "%d %d", "100%"}) {
        notices.Prefs().MsgWarningText = hostile;
        EXPECT_THAT(Handle("21, kid"), ElementsAre(fallback, "sound")) << hostile;
    }
    notices.Prefs().MsgWarningText = "Hurry up";
    EXPECT_THAT(Handle("20, kid"), ElementsAre("balloon Kestrova: Hurry up", "sound"));
    // The limit texts are shown as they are, directives and all.
    notices.Prefs().MsgReachedLimitText = "100% used, %s";
    notices.Prefs().DoNotForceLogoff = true;
    EXPECT_THAT(Handle("30, kid"), ElementsAre("balloon Kestrova: 100% used, %s", "sound",
                                               "dialog 100% used, %s", "dialog closed"));
}

// A message that arrives while a dialog is open is queued. It is handled after that notice
// finishes, in order of arrival, and later messages are handled at once again.
TEST_F(NoticesTest, AMessageDuringTheDialogWaitsItsTurn) {
    notices.Prefs().DoNotForceLogoff = false;
    bool nested = false;
    // The nested guard stops the second dialog from re-entering and queuing the same messages
    // again.
    recorder.duringDialog = [&] {
        if (nested)
            return;
        nested = true;
        // Delivered by the dialog's modal loop while the first notice is still open.
        notices.HandleServiceMessage("42, kid, 19");
        notices.HandleServiceMessage("30, kid");
        // The report is still unstored here, which proves the message was deferred rather than
        // handled inside the open dialog.
        EXPECT_EQ(notices.LastTimeUsage().Data, "") << "handled half way through the first";
    };
    // The first notice's dialog closes before the queued report refreshes the tooltip. The queued
    // code 30 then runs its own dialog and logs off.
    EXPECT_THAT(Handle("21, kid"),
                ElementsAre("balloon Kestrova: You have 5 minutes left.", "sound",
                            "dialog You have 5 minutes left.", "dialog closed", "tooltip",
                            "balloon Kestrova: Limit reached.", "sound", "dialog Limit reached.",
                            "dialog closed", "logoff"));
    // The queued report was stored once the queue was drained.
    EXPECT_EQ(notices.LastTimeUsage().Data, "19");
    // Afterwards a message is handled at once again.
    EXPECT_THAT(Handle("41, All"), ElementsAre("reload", "tooltip"));
}

}  // namespace
}  // namespace zub
