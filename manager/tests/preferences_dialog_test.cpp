// The preferences dialog on the offscreen platform: every control loaded from and stored into
// the main window's record, Apply and OK, the note on remote storage, the default texts, the
// question before users are no longer logged off, and F1.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <stdexcept>

#include "components/VistaSupport.h"
#include "manager/MessageDlg.h"
#include "manager/Preferences.h"
#include "manager/PreferencesModel.h"
#include "manager/tests/DialogTesting.h"

namespace {

// The host side of the form: it hands over the preferences record that the form reads when it
// opens and writes on Apply or OK, and it notes what the form asks of it.
class TRecordingHost : public TPreferencesHost {
  public:
    // A reference to the member is returned, so each store by the form lands in prefs, where the
    // tests read it directly.
    zub::TZubPrefs& Prefs() override { return prefs; }
    // Only the last value is kept. A test that wants to see whether a later showing sets it must
    // first put it back to false.
    void SetPreferencesHaveBeenChanged(bool Value) override { changed = Value; }
    // Counts calls, so that the F1 test can expect exactly one call per key press.
    void ShowHelp() override { ++helps; }

    zub::TZubPrefs prefs;
    bool changed = false;
    int helps = 0;
};

// Every field is set away from its default. Each control's loading then shows, and switching the
// controls back can be compared with a default-constructed record.
zub::TZubPrefs Sample() {
    zub::TZubPrefs p;
    p.Use24HourClock = true;
    p.DoubleClickIsTimeUsage = true;
    p.RptTimeUsagePerComputer = true;
    p.UseRemoteRegistry = true;
    // The C++ literal holds two backslashes before the name, the Windows form of a network
    // computer's name.
    p.RemoteRegistry = "\\\\fileserver";
    p.MsgNotAllowedText = "Not now.";
    // The warning text holds a number placeholder. The main test later replaces it with text that
    // has none, and that text is stored as typed.
    p.MsgWarningText = "%d left";
    p.MsgReachedLimitText = "Done for today.";
    p.UseDebugLogging = true;
    // A stored true makes the opening ask the no-logoff question, so a test using Sample must
    // queue an answer before opening.
    p.DoNotForceLogoff = true;
    return p;
}

class PreferencesDialog : public testing::Test {
  protected:
    // The destructor body runs before the members are destroyed (form, then host, then recorder).
    // A dialog a test leaves open is closed while everything it uses still exists.
    ~PreferencesDialog() override { form.reject(); }
    QCheckBox* Box(const char* Name) { return Child<QCheckBox>(form, Name); }
    QLineEdit* Edit(const char* Name) { return Child<QLineEdit>(form, Name); }
    QPushButton* Button(const char* Name) { return Child<QPushButton>(form, Name); }
    // open() returns at once instead of running a modal loop, so the test can keep driving the
    // controls. A failed ASSERT here ends only this helper, not the calling test.
    void Open() {
        form.open();
        ASSERT_TRUE(form.isVisible());
    }

    // Declared first, so it outlives the form and catches every box the form shows, including the
    // one asked while it opens.
    TMessageDlgRecorder recorder;
    TRecordingHost host;
    // Built last from a reference to host. The declaration order guarantees that the host outlives
    // the form.
    TPreferencesForm form{host};
};

TEST_F(PreferencesDialog, EveryControlShowsItsPreferenceAndOkStoresEveryControl) {
    EXPECT_EQ(form.windowTitle(), "Preferences");
    EXPECT_EQ(form.font().family(), DefaultUIFontName());
    QTabWidget* pages = form.PageControl();
    ASSERT_EQ(pages->count(), 4);
    EXPECT_EQ(pages->tabText(0), "General");
    EXPECT_EQ(pages->tabText(3), "Advanced");

    // The record has to be filled before Open, because the controls are loaded from it when the
    // dialog opens.
    host.prefs = Sample();
    // The answer is queued before Open because the question comes during the opening itself.
    recorder.Answer(mrYes);  // keep DoNotForceLogoff when the opening asks
    Open();
    EXPECT_TRUE(Box("CheckBoxUse24HourClock")->isChecked());
    EXPECT_TRUE(Box("CheckBoxDoubleClickIsTimeUsage")->isChecked());
    EXPECT_TRUE(Box("CheckBoxRptTimeUsagePerComputer")->isChecked());
    EXPECT_TRUE(Box("CheckBoxUseRemoteRegistry")->isChecked());
    EXPECT_EQ(Edit("EditRemoteRegistry")->text(), "\\\\fileserver");
    EXPECT_TRUE(Edit("EditRemoteRegistry")->isEnabled());
    EXPECT_TRUE(Button("ButtonTest")->isEnabled());
    EXPECT_EQ(Edit("EditNotAllowedText")->text(), "Not now.");
    EXPECT_EQ(Edit("EditWarningText")->text(), "%d left");
    EXPECT_EQ(Edit("EditReachedLimitText")->text(), "Done for today.");
    EXPECT_TRUE(Box("CheckBoxUseDebugLogging")->isChecked());
    EXPECT_TRUE(Box("CheckBoxDoNotForceLogoff")->isChecked());
    // Loading the record does not count as a user change, so Apply starts disabled even when every
    // value differs from the default.
    EXPECT_FALSE(Button("ButtonApply")->isEnabled());
    EXPECT_TRUE(Button("ButtonOK")->isEnabled());

    // Every control changed by the user, then OK: each lands in its own field, as typed.
    for (const char* name : {"CheckBoxUse24HourClock", "CheckBoxDoubleClickIsTimeUsage",
                             "CheckBoxRptTimeUsagePerComputer", "CheckBoxUseRemoteRegistry",
                             "CheckBoxUseDebugLogging", "CheckBoxDoNotForceLogoff"})
        Box(name)->click();
    // The leading and trailing spaces reach the record unchanged (see expected), so nothing trims
    // the name.
    Edit("EditRemoteRegistry")->setText("  other host ");
    Edit("EditNotAllowedText")->setText("");
    Edit("EditWarningText")->setText("no number");
    Edit("EditReachedLimitText")->setText("bye");
    // Unchecking remote storage disables the name field, but its text is still stored on OK.
    EXPECT_FALSE(Edit("EditRemoteRegistry")->isEnabled());
    Button("ButtonOK")->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_TRUE(host.changed);
    // Each toggled box is now false and the not-allowed text is empty; both match the default
    // record, so only the three other typed texts need setting.
    zub::TZubPrefs expected;
    expected.RemoteRegistry = "  other host ";
    expected.MsgWarningText = "no number";
    expected.MsgReachedLimitText = "bye";
    EXPECT_EQ(host.prefs, expected);
    // Remote storage was switched off, not on, so no note appears. Clearing the no-logoff box asks
    // nothing.
    ASSERT_EQ(recorder.Boxes().size(), 1u);  // only the opening's question, no note
}

TEST_F(PreferencesDialog, OkWithoutAChangeStillSetsTheFlagAndStoresTheSameValues) {
    // One non-default value shows that OK writes back what was loaded rather than a fresh record.
    host.prefs.Use24HourClock = true;
    const zub::TZubPrefs before = host.prefs;
    Open();
    EXPECT_FALSE(Button("ButtonApply")->isEnabled());
    Button("ButtonOK")->click();
    EXPECT_TRUE(host.changed);
    EXPECT_EQ(host.prefs, before);
    // With no-logoff and remote storage both off at the opening, nothing is asked.
    EXPECT_TRUE(recorder.Boxes().empty());
}

TEST_F(PreferencesDialog, ApplyStoresAndStaysOpenAndCancelDoesNotUndoIt) {
    Open();
    Box("CheckBoxRptTimeUsagePerComputer")->click();
    ASSERT_TRUE(Button("ButtonApply")->isEnabled());
    Button("ButtonApply")->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(Button("ButtonApply")->isEnabled());
    EXPECT_TRUE(host.prefs.RptTimeUsagePerComputer);
    EXPECT_TRUE(host.changed);
    // Edited after Apply, so only Cancel decides its fate, and Cancel discards it.
    Edit("EditReachedLimitText")->setText("unsaved");
    Button("ButtonCancel")->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_TRUE(host.prefs.RptTimeUsagePerComputer);
    EXPECT_EQ(host.prefs.MsgReachedLimitText, "");
    EXPECT_TRUE(host.changed);

    // The next showing starts from the record: the applied value, not the cancelled edit.
    host.changed = false;
    Open();
    EXPECT_TRUE(Box("CheckBoxRptTimeUsagePerComputer")->isChecked());
    EXPECT_EQ(Edit("EditReachedLimitText")->text(), "");
    Button("ButtonCancel")->click();
    // A Cancel with no Apply before it leaves the flag as the test set it.
    EXPECT_FALSE(host.changed);
}

TEST_F(PreferencesDialog, TheRemoteNoteComesOnceWhenRemoteStorageIsSwitchedOn) {
    const std::string note =
        "In order to use a remote server for storing user data the ZUB service\r\n"
        "has to run under an Administrator account (if you've not already done so).\r\n"
        "This is fairly easy to do, please consult the built-in Help for more information.";
    // Remote storage is off in the default record, so the name field and Test start disabled.
    Open();
    EXPECT_FALSE(Edit("EditRemoteRegistry")->isEnabled());
    EXPECT_FALSE(Button("ButtonTest")->isEnabled());
    Box("CheckBoxUseRemoteRegistry")->click();
    EXPECT_TRUE(Edit("EditRemoteRegistry")->isEnabled());
    EXPECT_TRUE(Button("ButtonTest")->isEnabled());
    Edit("EditRemoteRegistry")->setText("fileserver");
    // The note comes on the Apply that first stores remote storage as on, as an information box.
    Button("ButtonApply")->click();
    ASSERT_EQ(recorder.Boxes().size(), 1u);
    EXPECT_EQ(recorder.Boxes()[0].Text, note);
    EXPECT_EQ(recorder.Boxes()[0].Type, TMsgDlgType::mtInformation);
    // The note depends on the stored record still being off, not on the state at the opening.
    Button("ButtonOK")->click();  // the record has remote storage on now
    EXPECT_EQ(recorder.Boxes().size(), 1u);

    // On at the opening: no note at OK.
    Open();
    Button("ButtonOK")->click();
    EXPECT_EQ(recorder.Boxes().size(), 1u);
    EXPECT_TRUE(host.prefs.UseRemoteRegistry);
    EXPECT_EQ(host.prefs.RemoteRegistry, "fileserver");
}

TEST_F(PreferencesDialog, DefaultPutsTheThreeTextsBackOnlyOnYes) {
    host.prefs.MsgNotAllowedText = "a";
    // One of the three already holds its default, so Yes changes only two texts, which is still
    // enough to enable Apply.
    host.prefs.MsgWarningText = zub::DefaultMsgWarningText;
    host.prefs.MsgReachedLimitText = "c";
    Open();
    // On No the texts stay and Apply stays disabled, so the question alone changes nothing.
    recorder.Answer(mrNo);
    Button("ButtonDefault")->click();
    ASSERT_EQ(recorder.Boxes().size(), 1u);
    EXPECT_EQ(recorder.Boxes()[0].Text, "Are you sure you want to revert to the default messages?");
    EXPECT_EQ(recorder.Boxes()[0].Type, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(Edit("EditNotAllowedText")->text(), "a");
    EXPECT_FALSE(Button("ButtonApply")->isEnabled());

    recorder.Answer(mrYes);
    Button("ButtonDefault")->click();
    EXPECT_EQ(Edit("EditNotAllowedText")->text(), zub::DefaultMsgNotAllowedText);
    EXPECT_EQ(Edit("EditWarningText")->text(), zub::DefaultMsgWarningText);
    EXPECT_EQ(Edit("EditReachedLimitText")->text(), zub::DefaultMsgReachedLimitText);
    EXPECT_TRUE(Button("ButtonApply")->isEnabled());
    // After this Apply, all three edits and the record hold the defaults.
    Button("ButtonApply")->click();

    // All three already the defaults: Yes changes no text and so does not enable Apply.
    recorder.Answer(mrYes);
    Button("ButtonDefault")->click();
    EXPECT_FALSE(Button("ButtonApply")->isEnabled());
    EXPECT_EQ(host.prefs.MsgReachedLimitText, zub::DefaultMsgReachedLimitText);
}

TEST_F(PreferencesDialog, NoLogoffAsksWhenCheckedAndNoClearsItAgain) {
    const std::string question =
        "Checking this option implies that users are able to stay on the computer as long as "
        "they want.\r\n"
        "They only will see a warning message. Are you sure this is what you want?";
    Open();
    QCheckBox* noLogoff = Box("CheckBoxDoNotForceLogoff");
    // The click checks the box and the handler asks. No unchecks it, which runs the handler again
    // on an unchecked box, and that run asks nothing. Apply is still enabled though the box ends
    // as it started.
    recorder.Answer(mrNo);
    noLogoff->click();
    ASSERT_EQ(recorder.Boxes().size(), 1u);  // the second run of the handler asks nothing
    EXPECT_EQ(recorder.Boxes()[0].Text, question);
    EXPECT_EQ(recorder.Boxes()[0].Type, TMsgDlgType::mtWarning);
    EXPECT_EQ(recorder.Boxes()[0].Buttons, TMsgDlgButtons::mbYesNo);
    EXPECT_FALSE(noLogoff->isChecked());
    EXPECT_TRUE(Button("ButtonApply")->isEnabled());

    // Yes keeps the box checked; this is the second box recorded.
    recorder.Answer(mrYes);
    noLogoff->click();
    EXPECT_TRUE(noLogoff->isChecked());
    noLogoff->click();  // clearing asks nothing
    EXPECT_EQ(recorder.Boxes().size(), 2u);
}

TEST_F(PreferencesDialog, AStoredNoLogoffIsQuestionedAsTheDialogOpens) {
    host.prefs.DoNotForceLogoff = true;
    recorder.Answer(mrNo);
    Open();
    ASSERT_EQ(recorder.Boxes().size(), 1u);
    EXPECT_FALSE(Box("CheckBoxDoNotForceLogoff")->isChecked());
    // The stored true is cleared by the answer No, yet Apply stays disabled. OK still stores the
    // cleared value.
    EXPECT_FALSE(Button("ButtonApply")->isEnabled());  // loading enables nothing
    Button("ButtonOK")->click();
    EXPECT_FALSE(host.prefs.DoNotForceLogoff);

    // Checked since the last showing and still stored: no question again.
    host.prefs.DoNotForceLogoff = true;
    // This showing asks once more, which makes the second recorded box.
    recorder.Answer(mrYes);
    Open();
    EXPECT_EQ(recorder.Boxes().size(), 2u);
    form.reject();
    // The record still holds true after the Cancel, but the value was confirmed at the last
    // showing, so the count stays at two.
    Open();
    EXPECT_EQ(recorder.Boxes().size(), 2u);
    EXPECT_TRUE(Box("CheckBoxDoNotForceLogoff")->isChecked());
}

TEST_F(PreferencesDialog, F1AnywhereRunsTheHostsHelpAndTheDialogStaysOpen) {
    Open();
    // The form is made the active window before the key presses. The assertion stops the test if
    // the platform did not make it active.
    QApplication::setActiveWindow(&form);
    ASSERT_EQ(QApplication::activeWindow(), &form);
    // Four targets of different kinds: the dialog itself, a line edit, a check box and the page
    // control. Each F1 press adds one help call, for four in all.
    for (QWidget* target : std::initializer_list<QWidget*>{
             &form, Edit("EditWarningText"), Box("CheckBoxUseDebugLogging"), form.PageControl()}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    EXPECT_EQ(host.helps, 4);
    EXPECT_TRUE(form.isVisible());
    // Help neither closes the dialog nor marks the preferences changed.
    EXPECT_FALSE(host.changed);
}

}  // namespace
