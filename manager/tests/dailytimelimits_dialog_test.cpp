// The daily-time-limits editor on the offscreen platform: what a showing loads, which user
// actions enable OK, what OK stores, the presets' questions, the enabling by the check box, the
// hour scales and the hour strip's drawing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <functional>
#include <stdexcept>

#include "components/VistaSupport.h"
#include "manager/DailyTimeLimits.h"
#include "manager/HourStrip.h"
#include "manager/MessageDlg.h"
#include "manager/tests/DialogTesting.h"

namespace {

// Sends one mouse event to a strip. The x of Column * kCellPitch + 10 lands inside that column's
// cell, at y 10. A press has the left button as both cause and held state, a move has no cause
// button but left held, and a release has left as cause and nothing held, as a real drag would.
void Mouse(QWidget* W, QEvent::Type Type, int Column, Qt::KeyboardModifiers Mods = {}) {
    const QPointF at(Column * THourStrip::kCellPitch + 10, 10);
    const Qt::MouseButton button = Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(Type, at, W->mapToGlobal(at), button, held, Mods);
    QApplication::sendEvent(W, &event);
}

// Sends a press and a release straight to the widget, so the key works without that widget having
// focus.
void Key(QWidget* W, int Key, Qt::KeyboardModifiers Mods = {}) {
    QKeyEvent press(QEvent::KeyPress, Key, Mods);
    QApplication::sendEvent(W, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Mods);
    QApplication::sendEvent(W, &release);
}

// Alice is allowed 8..19 on Monday with 90 minutes. Tuesday's 45 minutes is not a list item, so it
// shows as "02:00". Every other day keeps the user's default values.
class DailyTimeLimitsDialog : public testing::Test {
  public:
    DailyTimeLimitsDialog() {
        zub::TZubUser alice;
        alice.Username = "alice";
        alice.ZubControl = true;
        alice.AllowBeginMon = 8;
        alice.AllowEndMon = 19;
        alice.TimeLimitMon = 90;
        alice.TimeLimitTue = 45;  // not in the list
        alice.BonusTime = 30;
        alice.BonusDayOfYear = 120;
        form.ZubUser().Assign(alice);
    }
    // Rejecting in the destructor closes a showing that a test left open.
    ~DailyTimeLimitsDialog() override { form.reject(); }

    // Day rows are found by the name prefix "sg" for strips and "cb" for combo boxes, followed by
    // the three-letter day, e.g. "sgMon".
    THourStrip* Grid(const char* Day) { return Child<THourStrip>(form, QString("sg") + Day); }
    QComboBox* Combo(const char* Day) { return Child<QComboBox>(form, QString("cb") + Day); }
    QCheckBox* Activate() { return Child<QCheckBox>(form, "CheckBoxActivateUser"); }
    QPushButton* Button(const char* Name) { return Child<QPushButton>(form, Name); }
    // Shows the dialog without blocking; each test answers it itself.
    void Open() {
        form.open();
        ASSERT_TRUE(form.isVisible());
    }
    void ClickCell(const char* Day, int Column) {
        Mouse(Grid(Day), QEvent::MouseButtonPress, Column);
        Mouse(Grid(Day), QEvent::MouseButtonRelease, Column);
    }

    zub::TZubPrefs prefs;
    // The form keeps the prefs object, so a test that changes prefs before Open sees the change in
    // that showing.
    TDailyTimeLimitsForm form{prefs};
};

TEST_F(DailyTimeLimitsDialog, AShowingLoadsTheWorkingCopyWithOkDisabled) {
    Open();
    EXPECT_EQ(form.windowTitle(), "Daily time limits");
    EXPECT_EQ(Activate()->text(), "Activate computer time limit for user alice:");
    EXPECT_TRUE(Activate()->isChecked());
    EXPECT_EQ(Grid("Mon")->Selection().First(), 8);
    // The stored end 19 is exclusive, so the row shows 8..18 and the anchor sits at the stored
    // begin.
    EXPECT_EQ(Grid("Mon")->Selection().Last(), 18);
    EXPECT_EQ(Grid("Mon")->Selection().Anchor(), 8);
    EXPECT_EQ(Combo("Mon")->currentText(), "01:30");
    EXPECT_EQ(Combo("Tue")->currentText(), "02:00");
    // Each limit combo box holds the 13 list items.
    EXPECT_EQ(Combo("Wed")->count(), 13);
    EXPECT_FALSE(Button("ButtonOK")->isEnabled());
    EXPECT_TRUE(Grid("Sun")->isEnabled());
    EXPECT_EQ(form.font().family(), DefaultUIFontName());
    // The headings keep their own bold font.
    QFont heading = Child<QLabel>(form, "Label33")->font();
    EXPECT_TRUE(heading.bold());
    // The heading's bold and pixel size survive the dialog's UI font.
    EXPECT_EQ(heading.pixelSize(), 11);
}

TEST_F(DailyTimeLimitsDialog, EachUserChangeEnablesOkAndCodeSelectionsDoNot) {
    const struct {
        const char* what;
        std::function<void(DailyTimeLimitsDialog&)> act;
    } changes[] = {
        {"check box", [](DailyTimeLimitsDialog& t) { t.Activate()->click(); }},
        {"click on a cell", [](DailyTimeLimitsDialog& t) { t.ClickCell("Wed", 3); }},
        // The whole selection already: still a change.
        {"click on the only selected cell",
         [](DailyTimeLimitsDialog& t) {
             // The selection is already exactly cell 4, so clicking it leaves the selection as it
             // was, yet it must still enable OK.
             THourStripSelection one;
             one.SetRange(4, 4);
             t.Grid("Thu")->SetSelection(one);
             t.ClickCell("Thu", 4);
         }},
        {"keyboard move", [](DailyTimeLimitsDialog& t) { Key(t.Grid("Fri"), Qt::Key_Right); }},
        {"limit picked", [](DailyTimeLimitsDialog& t) { Key(t.Combo("Sat"), Qt::Key_Down); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        Open();
        // Changes made by code, here to the Sunday limit and selection, must leave OK disabled;
        // only the user actions below may enable it.
        Combo("Sun")->setCurrentIndex(5);
        THourStripSelection code;
        code.SetRange(1, 2);
        Grid("Sun")->SetSelection(code);
        ASSERT_FALSE(Button("ButtonOK")->isEnabled());
        change.act(*this);
        EXPECT_TRUE(Button("ButtonOK")->isEnabled());
        // Rejecting closes this showing, so the next round's Open loads the working copy again.
        form.reject();
    }
}

TEST_F(DailyTimeLimitsDialog, OkStoresWhatTheControlsShowIntoTheWorkingCopy) {
    Open();
    // A drag from 14 back to 10 on Tuesday, a Shift+End on Wednesday, a limit on Thursday.
    Mouse(Grid("Tue"), QEvent::MouseButtonPress, 14);
    Mouse(Grid("Tue"), QEvent::MouseMove, 12);
    Mouse(Grid("Tue"), QEvent::MouseMove, 10);
    Mouse(Grid("Tue"), QEvent::MouseButtonRelease, 10);
    // Shift+End on Wednesday extends from the anchor at the default begin 7 to the last column 23,
    // stored as end 24.
    Key(Grid("Wed"), Qt::Key_End, Qt::ShiftModifier);
    // Thursday's default 60 minutes shows as "01:00", item 1; Up picks item 0, 30 minutes.
    Key(Combo("Thu"), Qt::Key_Up);
    ASSERT_TRUE(Button("ButtonOK")->isEnabled());
    Button("ButtonOK")->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    const zub::TZubUser& u = form.ZubUser();
    EXPECT_EQ(u.AllowBeginTue, 10);
    EXPECT_EQ(u.AllowEndTue, 15);
    EXPECT_EQ(u.AllowBeginWed, 7);  // anchor at the stored begin
    EXPECT_EQ(u.AllowEndWed, 24);
    EXPECT_EQ(u.TimeLimitThu, 30);  // "01:00" one up
    // Untouched rows store what they showed: Monday again, Tuesday's 45 as "02:00".
    EXPECT_EQ(u.AllowBeginMon, 8);
    EXPECT_EQ(u.AllowEndMon, 19);
    EXPECT_EQ(u.TimeLimitMon, 90);
    // Tuesday's 45 showed as "02:00", so OK stores 120, not 45.
    EXPECT_EQ(u.TimeLimitTue, 120);
    EXPECT_TRUE(u.ZubControl);
    EXPECT_EQ(u.BonusTime, 30);
}

TEST_F(DailyTimeLimitsDialog, CancelAndEnterWithOkDisabledStoreNothing) {
    Open();
    // With OK disabled, Return closes nothing and the dialog stays open.
    Key(&form, Qt::Key_Return);  // OK is the default button, but disabled
    EXPECT_TRUE(form.isVisible());
    Button("ButtonCancel")->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(form.ZubUser().TimeLimitTue, 45);

    Open();
    ClickCell("Mon", 2);
    // Escape rejects, so the click on Monday is dropped and the stored begin stays 8.
    Key(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(form.ZubUser().AllowBeginMon, 8);

    Open();
    ClickCell("Mon", 2);
    // Once a click has enabled OK, Return accepts; the single cell 2 is stored as begin 2, end 3.
    Key(&form, Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.ZubUser().AllowBeginMon, 2);
    EXPECT_EQ(form.ZubUser().AllowEndMon, 3);
}

TEST_F(DailyTimeLimitsDialog, TheCheckBoxEnablesTheScheduleWhoseValuesAreStoredAllTheSame) {
    Open();
    // Clearing the box disables the strips, combo boxes, preset buttons and labels, and as a user
    // change it enables OK; the hidden values are still stored unchanged.
    Activate()->click();
    for (QWidget* w : std::initializer_list<QWidget*>{
             Grid("Mon"), Combo("Sun"), Button("ButtonStrict"), Button("ButtonLenient"),
             Child<QLabel>(form, "Label33"), Child<QLabel>(form, "LabelAllowed"),
             Child<QLabel>(form, "Panel12hrHour5")})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // The legend edit fields are disabled here and stay disabled once the box is checked again,
    // while their labels follow the box.
    EXPECT_FALSE(Child<QLineEdit>(form, "EditAllowed")->isEnabled());
    EXPECT_TRUE(Button("ButtonOK")->isEnabled());
    Button("ButtonOK")->click();
    EXPECT_FALSE(form.ZubUser().ZubControl);
    EXPECT_EQ(form.ZubUser().AllowBeginMon, 8);
    EXPECT_EQ(form.ZubUser().TimeLimitMon, 90);

    // The next showing loads the cleared box: everything stays disabled, OK too.
    Open();
    EXPECT_FALSE(Grid("Mon")->isEnabled());
    EXPECT_FALSE(Button("ButtonOK")->isEnabled());
    Activate()->click();
    EXPECT_TRUE(Grid("Mon")->isEnabled());
    EXPECT_TRUE(Child<QLabel>(form, "LabelBlocked")->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>(form, "EditBlocked")->isEnabled());
}

TEST_F(DailyTimeLimitsDialog, PresetsAskFirstAndOnYesShowTheProfileCheckedAndDropTheBonus) {
    const struct {
        const char* button;
        const char* question;
        int first, last;
        const char* friLimit;
    } presets[] = {
        {"ButtonStrict", "Are you sure you want to revert to the strict values?", 8, 18, "01:00"},
        {"ButtonDefault", "Are you sure you want to revert to default values?", 7, 19, "02:00"},
        {"ButtonLenient", "Are you sure you want to revert to lenient values?", 6, 21, "04:00"},
    };
    for (const auto& p : presets) {
        SCOPED_TRACE(p.button);
        TMessageDlgRecorder recorder;
        Open();
        // The recorder answers No to the next box, which must leave the schedule, OK and the bonus
        // as loaded.
        recorder.Answer(mrNo);
        Button(p.button)->click();
        ASSERT_EQ(recorder.Boxes().size(), 1u);
        EXPECT_EQ(recorder.Boxes()[0].Text, p.question);
        EXPECT_EQ(recorder.Boxes()[0].Type, TMsgDlgType::mtConfirmation);
        EXPECT_EQ(recorder.Boxes()[0].Buttons, TMsgDlgButtons::mbYesNo);
        EXPECT_FALSE(Button("ButtonOK")->isEnabled());
        EXPECT_EQ(Grid("Mon")->Selection().First(), 8);
        EXPECT_EQ(form.ZubUser().BonusTime, 30);

        // The preset clears the box as it loads the profile and checks it again after.
        int toggles = 0;
        // The toggled signal is counted only while the Yes answer is handled.
        auto counted = QObject::connect(Activate(), &QCheckBox::toggled, [&] { ++toggles; });
        recorder.Answer(mrYes);
        Button(p.button)->click();
        QObject::disconnect(counted);
        // Two toggles mean the preset clears the box and then checks it again.
        EXPECT_EQ(toggles, 2);
        EXPECT_TRUE(Activate()->isChecked());
        EXPECT_TRUE(Grid("Mon")->isEnabled());
        EXPECT_TRUE(Button("ButtonOK")->isEnabled());
        EXPECT_EQ(Grid("Sat")->Selection().First(), p.first);
        EXPECT_EQ(Grid("Sat")->Selection().Last(), p.last);
        EXPECT_EQ(Combo("Fri")->currentText(), p.friLimit);
        Button("ButtonOK")->click();
        EXPECT_TRUE(form.ZubUser().ZubControl);
        // Storing a preset clears the bonus and its day.
        EXPECT_EQ(form.ZubUser().BonusTime, 0);
        EXPECT_EQ(form.ZubUser().BonusDayOfYear, 0);
        // The stored end is one past the last selected hour, e.g. 18 for strict is stored as 19.
        EXPECT_EQ(form.ZubUser().AllowEndSun, p.last + 1);
        // The next preset starts from a working copy with the bonus again.
        form.ZubUser().BonusTime = 30;
        form.ZubUser().BonusDayOfYear = 120;
        form.ZubUser().AllowBeginMon = 8;
        form.ZubUser().AllowEndMon = 19;
    }
}

TEST_F(DailyTimeLimitsDialog, HoursOutsideTheRowAreClampedAndStoredInside) {
    // Each row gets an edge case: Monday's empty window 10..10, Tuesday's 0..0, Wednesday's 30..40
    // past the row, and Thursday's whole day.
    form.ZubUser().AllowBeginMon = 10;
    form.ZubUser().AllowEndMon = 10;
    form.ZubUser().AllowBeginTue = 0;
    form.ZubUser().AllowEndTue = 0;
    form.ZubUser().AllowBeginWed = 30;
    form.ZubUser().AllowEndWed = 40;
    form.ZubUser().AllowBeginThu = 0;
    form.ZubUser().AllowEndThu = 24;
    Open();
    // The empty window 10..10 shows as 9..10, so storing widens it to 9..11.
    EXPECT_EQ(Grid("Mon")->Selection().First(), 9);
    EXPECT_EQ(Grid("Mon")->Selection().Last(), 10);
    // Clicking a Sunday cell is a user change that enables OK, so OK stores every row as it is
    // shown, including the clamped ones.
    ClickCell("Sun", 1);
    Button("ButtonOK")->click();
    const zub::TZubUser& u = form.ZubUser();
    EXPECT_EQ(u.AllowBeginMon, 9);
    EXPECT_EQ(u.AllowEndMon, 11);
    EXPECT_EQ(u.AllowBeginTue, 0);
    EXPECT_EQ(u.AllowEndTue, 1);
    // 30..40 clamps onto the last column 23, which is stored as 23..24.
    EXPECT_EQ(u.AllowBeginWed, 23);
    EXPECT_EQ(u.AllowEndWed, 24);
    EXPECT_EQ(u.AllowBeginThu, 0);
    EXPECT_EQ(u.AllowEndThu, 24);
}

// The scale is chosen from prefs when each showing opens, not when the form is built.
TEST_F(DailyTimeLimitsDialog, TheHourScaleFollowsThePreferenceAtEachShowing) {
    auto* scale24 = Child<QWidget>(form, "Panel24hr");
    auto* scale12 = Child<QWidget>(form, "Panel12hr");
    prefs.Use24HourClock = true;
    Open();
    EXPECT_TRUE(scale24->isVisible());
    EXPECT_FALSE(scale12->isVisible());
    EXPECT_EQ(scale24->y(), 14);
    EXPECT_EQ(Child<QLabel>(form, "Panel24hrHour24")->text(), "24");
    form.reject();

    prefs.Use24HourClock = false;
    Open();
    EXPECT_FALSE(scale24->isVisible());
    EXPECT_TRUE(scale12->isVisible());
    EXPECT_EQ(scale12->y(), 16);
    // The 12-hour scale restarts after 12: columns 0, 12 and 24 read "12", 1 and 13 read "1", and
    // 11 and 23 read "11".
    const char* hours[] = {"12", "1", "11", "12", "1", "11", "12"};
    const int at[] = {0, 1, 11, 12, 13, 23, 24};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Child<QLabel>(form, QString("Panel12hrHour%1").arg(at[i]))->text(), hours[i]);
    EXPECT_EQ(Child<QLabel>(form, "LabelAM")->text(), "a.m.");
    // Each number stands over its column boundary of the grids.
    QLabel* five = Child<QLabel>(form, "Panel12hrHour5");
    // The label "5" must be centred, within one pixel, on the boundary 5 * kCellPitch of Monday's
    // strip.
    const int center = five->mapTo(&form, five->rect().center()).x();
    const int boundary = Grid("Mon")->mapTo(&form, QPoint(5 * THourStrip::kCellPitch, 0)).x();
    EXPECT_NEAR(center, boundary, 1);
}

TEST_F(DailyTimeLimitsDialog, SelectedHoursAreDrawnInTheAllowedColour) {
    Open();
    const QImage strip = Grid("Mon")->grab().toImage();
    // Colours match when each channel differs by at most 3, allowing for shading in the grabbed
    // image.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3;
    };
    const QColor allowed(80, 195, 94);
    const QColor window = Grid("Mon")->palette().color(QPalette::Base);
    // Columns 8, 12 and 18 lie inside Monday's 8..18; columns 0, 7, 19 and 23 lie outside it and
    // show the base colour.
    for (int c : {8, 12, 18})
        EXPECT_TRUE(near(strip.pixelColor(c * THourStrip::kCellPitch + 10, 10), allowed)) << c;
    for (int c : {0, 7, 19, 23})
        EXPECT_TRUE(near(strip.pixelColor(c * THourStrip::kCellPitch + 10, 10), window)) << c;
    const QImage legend = Child<QLineEdit>(form, "EditAllowed")->grab().toImage();
    // The Allowed legend field is drawn in the same colour as the selected cells.
    EXPECT_TRUE(near(legend.pixelColor(8, 8), allowed));
}

}  // namespace
