// The user actions against a temp hive, with a real pipe server standing in for the service:
// every stored change reaches it as exactly "40, ZUBsvc", a Cancel stores and sends nothing, and
// a failed save is told and leaves the stored values as they were.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <vector>

#include "manager/AdjustBonusTime.h"
#include "manager/DailyTimeLimits.h"
#include "manager/DetailedTimeUsage.h"
#include "manager/UserListModel.h"
#include "manager/tests/MainFixture.h"
#include "pipes/PipeServer.h"
#include "pipes/PipeStreams.h"
#include "platform/core/Environment.h"
#include "testsupport/Deadlines.h"

namespace zub::test {
namespace {

using Texts = std::vector<std::string>;
constexpr char kReload[] = "40, ZUBsvc";

class MainActions : public MainFixture {
  protected:
    MainActions() {
        server.SetPipeName(ServicePipeName);
        server.OnPipeMessage = [this](TObject*, uint32_t, TStream& Stream) {
            Stream.SetPosition(0);
            received.push_back(Stream.ReadString());
        };
        server.SetActive(true);
        for (const char* name : {"anna", "ben"}) {
            AddAccount(name);
            StoreUser(name, 60);
        }
    }
    ~MainActions() override {
        form.reset();
        server.SetActive(false);
    }

    TMainForm& Ready(int Row = 0) {
        TMainForm& f = Started();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return server.ClientCount() == 1; }, int(kWaitDeadline.count())));
        Select(Row);
        return f;
    }
    // Waits until Count messages have arrived; a later one would show in the next check.
    void ExpectReceived(size_t Count) {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return received.size() >= Count; }, int(kWaitDeadline.count())));
        EXPECT_EQ(received, Texts(Count, kReload));
    }
    static std::function<void(QDialog&)> Bonus(const char* Amount, const char* Button) {
        return [Amount, Button](QDialog& Dialog) {
            if (Amount)
                Child<QRadioButton>(Dialog, Amount)->click();
            Child<QAbstractButton>(Dialog, Button)->click();
        };
    }

    TPipeServer server;
    Texts received;
};

TEST_F(MainActions, ABonusGivenIsStoredForTodayAnnouncedAndShown) {
    TMainForm& form = Ready();
    script.push_back(Bonus("rb30m", "ButtonOK"));
    form.AMEditIncreaseTodaysLimitExecute();
    EXPECT_EQ(form.AdjustBonusTimeForm().windowTitle(), "Increase bonus time");
    EXPECT_EQ(form.AdjustBonusTimeForm().LabelInfo()->text(),
              "Increase today's bonus time for user anna with the selected amount of time:");
    EXPECT_EQ(form.AdjustBonusTimeForm().LabelInfo()->width(), 180);
    EXPECT_EQ(Stored("anna", "BonusTime"), 30);
    EXPECT_EQ(Stored("anna", "BonusDayOfYear"), kDayOfYear);
    EXPECT_EQ(Stored("ben", "BonusTime"), 0);
    ExpectReceived(1);
    EXPECT_EQ(Cell(0, 2), " 00:30");
    EXPECT_EQ(Cell(0, 4), " 01:30");
    EXPECT_TRUE(boxes.Boxes().empty());

    // The amount of the last showing is offered again; down by 4 hours stops at an allowance
    // of 0.
    Select(0);
    script.push_back(Bonus("rb4h", "ButtonOK"));
    form.AMEditDecreaseTodaysLimitExecute();
    EXPECT_EQ(form.AdjustBonusTimeForm().windowTitle(), "Decrease bonus time");
    EXPECT_EQ(form.AdjustBonusTimeForm().LabelInfo()->text(),
              "Decrease today's bonus time for user anna with the selected amount of time:");
    EXPECT_EQ(Stored("anna", "BonusTime"), -60);
    ExpectReceived(2);
    EXPECT_EQ(Cell(0, 4), " 00:00");
}

TEST_F(MainActions, CancelStoresAndSendsNothing) {
    TMainForm& form = Ready(1);
    script.push_back(Bonus("rb2h", "ButtonCancel"));
    form.AMEditIncreaseTodaysLimitExecute();
    script.push_back(Click("ButtonCancel"));
    form.AMEditDailyTimeLimitsExecute();
    script.push_back(Click("ButtonCancel"));
    form.AMToolsPreferencesExecute();
    form.AMEditRefreshExecute();
    EXPECT_EQ(Stored("ben", "BonusTime"), 0);
    EXPECT_EQ(Stored("ben", "BonusDayOfYear"), 0);
    EXPECT_EQ(Stored("ben", "TimeLimitWed"), 60);
    // A stored change after them is the first message the service gets.
    Select(1);
    script.push_back(Bonus(nullptr, "ButtonOK"));
    form.AMEditIncreaseTodaysLimitExecute();
    ExpectReceived(1);
    EXPECT_EQ(Stored("ben", "BonusDayOfYear"), kDayOfYear);
    EXPECT_EQ(shownDialogs, (Texts{"AdjustBonusTimeForm", "DailyTimeLimitsForm", "PreferencesForm",
                                   "AdjustBonusTimeForm"}));
}

TEST_F(MainActions, TheLimitsEditorStoresTheEditedUserOnly) {
    TMainForm& form = Ready(0);
    // Another administrator changes ben after this window loaded him.
    StoreUser("ben", 300);
    script.push_back([](QDialog& Dialog) {
        QTest::keyClick(Child<QComboBox>(Dialog, "cbWed"), Qt::Key_Down);  // 01:30
        Child<QAbstractButton>(Dialog, "ButtonOK")->click();
    });
    form.AMEditDailyTimeLimitsExecute();
    EXPECT_EQ(Stored("anna", "TimeLimitWed"), 90);
    EXPECT_EQ(Stored("anna", "TimeLimitMon"), 60);
    EXPECT_EQ(Stored("ben", "TimeLimitWed"), 300);
    ExpectReceived(1);
    EXPECT_EQ(Cell(0, 1), " 01:30");
    EXPECT_EQ(Cell(1, 1), " 05:00");
}

TEST_F(MainActions, AFailedSaveIsToldStoresNothingAndTheServiceIsStillTold) {
    TMainForm& form = Ready(0);
    {
        // The hive cannot be opened: a folder stands where its file would be.
        ScopedEnv broken(env::kMachineHiveVar, dir.Path());
        script.push_back(Bonus("rb1h", "ButtonOK"));
        form.AMEditIncreaseTodaysLimitExecute();
    }
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Could not save user administration to the local registry.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(boxes.Boxes()[1].Text, ReadFailedText(false));
    EXPECT_EQ(Stored("anna", "BonusTime"), 0);
    EXPECT_EQ(Stored("anna", "BonusDayOfYear"), 0);
    ExpectReceived(1);
}

TEST_F(MainActions, DetailedUsageShowsTodaysComputersOrTellsThereAreNone) {
    TMainForm& form = Ready(0);
    form.AMEditDetailedTimeUsageExecute();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "No time usage information found for this user today.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtInformation);
    EXPECT_TRUE(shownDialogs.empty());

    PutDword(std::string(UsersKeyPath) + "anna\\Computers\\OTHERPC", 25);
    std::vector<std::string> shown;
    script.push_back([&](QDialog& Dialog) {
        auto* list = Child<QTreeWidget>(Dialog, "ListViewUsageDetails");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            shown.push_back(list->topLevelItem(i)->text(0).toStdString() + "=" +
                            list->topLevelItem(i)->text(1).toStdString());
        Child<QAbstractButton>(Dialog, "ButtonOK")->click();
    });
    form.AMEditDetailedTimeUsageExecute();
    EXPECT_EQ(shown, (Texts{"OTHERPC= 00:25"}));
    EXPECT_EQ(form.DetailedTimeUsageForm().TimeUsageList, nullptr);
    form.AMEditRefreshExecute();
    QTest::qWait(20);
    EXPECT_TRUE(received.empty());
}

TEST_F(MainActions, PreferencesAreWrittenAndAnnouncedAfterOkOrApplyOnly) {
    TMainForm& form = Ready();
    // OK without a change still stores the controls.
    script.push_back(Click("ButtonOK"));
    form.AMToolsPreferencesExecute();
    ExpectReceived(1);
    EXPECT_FALSE(form.PreferencesHaveBeenChanged());

    script.push_back([&](QDialog& Dialog) {
        EXPECT_EQ(Child<QTabWidget>(Dialog, "PageControl")->currentIndex(), 0);
        Child<QTabWidget>(Dialog, "PageControl")->setCurrentIndex(2);
        Child<QCheckBox>(Dialog, "CheckBoxDoubleClickIsTimeUsage")->click();
        Child<QAbstractButton>(Dialog, "ButtonApply")->click();
        Child<QAbstractButton>(Dialog, "ButtonCancel")->click();
    });
    form.AMToolsPreferencesExecute();
    ExpectReceived(2);
    TZubPrefs stored;
    ASSERT_TRUE(ReadPrefs(stored));
    EXPECT_TRUE(stored.DoubleClickIsTimeUsage);
    EXPECT_TRUE(form.Prefs().DoubleClickIsTimeUsage);

    // The next showing opens on the first page again.
    script.push_back([&](QDialog& Dialog) {
        EXPECT_EQ(Child<QTabWidget>(Dialog, "PageControl")->currentIndex(), 0);
        Child<QAbstractButton>(Dialog, "ButtonCancel")->click();
    });
    form.AMToolsPreferencesExecute();
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Preferences closed with Cancel and no Apply before: nothing is written over what others stored
// meanwhile, nothing reaches the service and the list is not refreshed. A marker sent after the
// Cancel on the same link arrives behind anything the Cancel might have sent, so no message can
// slip in after the check.
TEST_F(MainActions, PreferencesCancelledWithoutApplyWriteSendAndRefreshNothing) {
    TMainForm& form = Ready();
    const TZubPrefs before = form.Prefs();
    TZubPrefs behind = before;
    behind.UseDebugLogging = true;
    behind.MsgWarningText = "Changed behind the manager's back";
    ASSERT_TRUE(WritePrefs(behind));
    StoreUser("ben", 300);

    script.push_back([&](QDialog& Dialog) {
        Child<QCheckBox>(Dialog, "CheckBoxUse24HourClock")->click();
        Child<QAbstractButton>(Dialog, "ButtonCancel")->click();
    });
    form.AMToolsPreferencesExecute();
    constexpr char kMarker[] = "marker";
    form.SendPipeMessage(kMarker);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return std::find(received.begin(), received.end(), kMarker) != received.end(); },
        int(kWaitDeadline.count())));
    EXPECT_EQ(received, Texts{kMarker});

    TZubPrefs stored;
    ASSERT_TRUE(ReadPrefs(stored));
    EXPECT_TRUE(stored.UseDebugLogging);
    EXPECT_EQ(stored.MsgWarningText, behind.MsgWarningText);
    EXPECT_EQ(stored.Use24HourClock, before.Use24HourClock);
    EXPECT_EQ(Stored("ben", "TimeLimitWed"), 300);
    EXPECT_EQ(form.Prefs().Use24HourClock, before.Use24HourClock);
    EXPECT_FALSE(form.PreferencesHaveBeenChanged());
    EXPECT_EQ(Cell(1, 1), " 01:00");
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(MainActions, PreferencesThatCannotBeWrittenAreToldAndTakenBackWithoutAMessage) {
    TMainForm& form = Ready();
    {
        ScopedEnv broken(env::kMachineHiveVar, dir.Path());
        script.push_back([&](QDialog& Dialog) {
            Child<QCheckBox>(Dialog, "CheckBoxUse24HourClock")->click();
            Child<QAbstractButton>(Dialog, "ButtonOK")->click();
        });
        form.AMToolsPreferencesExecute();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].Text, "Could not save preferences to the local registry.");
        EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtError);
    }
    // The record is taken back to what it was: the registry could not be read either.
    EXPECT_FALSE(form.Prefs().Use24HourClock);
    TZubPrefs stored;
    EXPECT_FALSE(ReadPrefs(stored)) << "the preferences key was made after all";
    form.AMEditRefreshExecute();
    QTest::qWait(20);
    EXPECT_TRUE(received.empty());
}

TEST_F(MainActions, SwitchingRemoteStorageOnWithoutAComputerNameKeepsItOff) {
    TMainForm& form = Ready();
    script.push_back([&](QDialog& Dialog) {
        Child<QCheckBox>(Dialog, "CheckBoxUseRemoteRegistry")->setChecked(true);
        Child<QAbstractButton>(Dialog, "ButtonOK")->click();
    });
    boxes.Answer(mrOk);  // the note on remote storage, if the dialog shows it
    form.AMToolsPreferencesExecute();
    EXPECT_FALSE(form.Prefs().UseRemoteRegistry);
    TZubPrefs stored;
    ASSERT_TRUE(ReadPrefs(stored));
    EXPECT_FALSE(stored.UseRemoteRegistry);
    ExpectReceived(1);
    EXPECT_TRUE(Child<QLabel>(form, "ImageLocalRegistry")->isVisibleTo(&form));
}

}  // namespace
}  // namespace zub::test
