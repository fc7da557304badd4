// The reminder dialog: its countdown, driven tick by tick, the ways of closing it that it refuses
// and accepts, a minimise, a new showing, how it shows its text, and the waits for it to close.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <functional>

#include "testsupport/Deadlines.h"
#include "tray/ZubMessageDialog.h"

namespace zub {
namespace {

// Sends a full keystroke, press then release, synchronously; the dialog's key handling has
// finished before this returns.
void PressKey(QWidget& Target, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, Key, Modifiers);
    QApplication::sendEvent(&Target, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Modifiers);
    QApplication::sendEvent(&Target, &release);
}

// Goes through the button's mouse handlers at its centre, unlike click(). The release carries
// NoButton because no button is held after it.
void ClickWithMouse(QPushButton& Button) {
    const QPointF inside(Button.width() / 2.0, Button.height() / 2.0);
    const QPointF global = Button.mapToGlobal(inside);
    QMouseEvent press(QEvent::MouseButtonPress, inside, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&Button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&Button, &release);
}

// Every way the user can try to close the dialog, one at a time; true when it closed.
enum class Way { Enter, Click, MouseClick, CloseButton, Escape };

// Each attempt runs synchronously, so whether the dialog is still visible afterwards tells whether
// it accepted that way out.
bool TryToClose(TZubMessageDialogForm& Dialog, Way How) {
    switch (How) {
        case Way::Enter:
            PressKey(Dialog, Qt::Key_Return);
            break;
        case Way::Click:
            Dialog.ButtonOK->click();
            break;
        case Way::MouseClick:
            ClickWithMouse(*Dialog.ButtonOK);
            break;
        case Way::CloseButton:  // the title bar's button and Alt+F4 both ask the window to close
            Dialog.close();
            break;
        case Way::Escape:
            PressKey(Dialog, Qt::Key_Escape);
            break;
    }
    return !Dialog.isVisible();
}

// Gives each way a readable name for SCOPED_TRACE; the final return is reached only for a value
// outside the enum.
const char* NameOf(Way How) {
    switch (How) {
        case Way::Enter:
            return "Enter";
        case Way::Click:
            return "click";
        case Way::MouseClick:
            return "mouse click";
        case Way::CloseButton:
            return "close button";
        case Way::Escape:
            return "Escape";
    }
    return "";
}

// A single dialog serves every showing within a test, which lets tests check that a new showing
// resets what the last one left behind.
class ReminderDialog : public ::testing::Test {
  protected:
    void Open() {
        dialog.LabelMessage->setText("You have 10 minutes left before your time limit ends.");
        // Sets result to -1 so that a later Accepted proves this showing set it, not an earlier
        // showing in the same loop.
        dialog.setResult(-1);
        // open() shows the dialog without blocking, so the test can drive the countdown itself.
        dialog.open();
        ASSERT_TRUE(dialog.isVisible());
    }
    // Each call stands for one second of the 1000 ms countdown timer, so no test has to wait in
    // real time.
    void Tick(int Times) {
        for (int i = 0; i < Times; ++i)
            dialog.CountdownTimerTick();
    }

    TZubMessageDialogForm dialog;
};

// Traced: the button reads OK (30) and is disabled, and after tick n it reads OK (30-n). Tick 30
// leaves OK (0) still on screen; tick 31 closes the dialog as Accepted and stops the timer.
TEST_F(ReminderDialog, CountsDownAndClosesItselfOneSecondAfterZero) {
    Open();
    EXPECT_EQ(dialog.ButtonOK->text(), "OK (30)");
    EXPECT_FALSE(dialog.ButtonOK->isEnabled());
    EXPECT_TRUE(dialog.CountdownTimer()->isActive());
    EXPECT_EQ(dialog.CountdownTimer()->interval(), 1000);
    EXPECT_FALSE(dialog.CanClose());
    for (int second = 1; second <= 30; ++second) {
        SCOPED_TRACE(second);
        Tick(1);
        EXPECT_EQ(dialog.ButtonOK->text(), QString("OK (%1)").arg(30 - second));
        // OK becomes enabled exactly at tick 5, that is OK (25); at OK (26) it is still disabled.
        EXPECT_EQ(dialog.ButtonOK->isEnabled(), second >= 5);
        EXPECT_TRUE(dialog.isVisible());
    }
    Tick(1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.CanClose());
    EXPECT_FALSE(dialog.CountdownTimer()->isActive());
}

// Each way is tried once at each of seconds 0 to 4, and every attempt is refused.
TEST_F(ReminderDialog, RefusesEveryWayOutDuringItsFirstFiveSeconds) {
    for (Way how : {Way::Enter, Way::Click, Way::MouseClick, Way::CloseButton, Way::Escape}) {
        SCOPED_TRACE(NameOf(how));
        Open();
        for (int second = 0; second < 5; ++second) {
            EXPECT_FALSE(TryToClose(dialog, how)) << "at second " << second;
            Tick(1);
        }
        // Closes the dialog through the OK slot so that the next way starts from a fresh Open.
        dialog.ButtonOKClick();
        EXPECT_FALSE(dialog.isVisible());
    }
}

// After five ticks OK is enabled; Enter reaches it as the default button, and every one of these
// three ways closes the dialog at once as Accepted and stops the timer.
TEST_F(ReminderDialog, FromOKTwentyFiveEnterAndClicksCloseAtOnce) {
    for (Way how : {Way::Enter, Way::Click, Way::MouseClick}) {
        SCOPED_TRACE(NameOf(how));
        Open();
        Tick(5);
        ASSERT_EQ(dialog.ButtonOK->text(), "OK (25)");
        EXPECT_TRUE(TryToClose(dialog, how));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_FALSE(dialog.CountdownTimer()->isActive());
    }
}

// At second 20, with OK enabled, the close button and Escape are still refused. Eleven more ticks
// make 31 in all, and the countdown closes the dialog.
TEST_F(ReminderDialog, CloseButtonAndEscapeStayRefusedUntilOKOrTheEnd) {
    for (Way how : {Way::CloseButton, Way::Escape}) {
        SCOPED_TRACE(NameOf(how));
        Open();
        Tick(20);
        EXPECT_FALSE(TryToClose(dialog, how));
        Tick(11);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// Closed early at OK (18), the next Open must bring back 30, a disabled OK and a refused close,
// and it must keep the label text.
TEST_F(ReminderDialog, EachShowingStartsAgainAtThirty) {
    Open();
    Tick(12);
    dialog.ButtonOKClick();
    ASSERT_FALSE(dialog.isVisible());
    Open();
    EXPECT_EQ(dialog.Countdown(), 30);
    EXPECT_EQ(dialog.ButtonOK->text(), "OK (30)");
    EXPECT_FALSE(dialog.ButtonOK->isEnabled());
    EXPECT_FALSE(dialog.CanClose());
    EXPECT_FALSE(TryToClose(dialog, Way::CloseButton));
    EXPECT_EQ(dialog.LabelMessage->text(), "You have 10 minutes left before your time limit ends.");
}

// With PlainText, the tags and the entity show literally, and text() returns the markup unchanged.
TEST_F(ReminderDialog, ShowsItsTextAsPlainTextWrappedInTheLabel) {
    const QString markup = "<b>10</b> minutes <a href='x'>left</a> &amp; counting";
    dialog.LabelMessage->setText(markup);
    dialog.open();
    EXPECT_EQ(dialog.LabelMessage->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.LabelMessage->text(), markup);
    dialog.ButtonOKClick();

    dialog.LabelMessage->setText(
        "You have reached your time limit for today. Press OK to logoff, or wait a moment.");
    dialog.open();
    // The long message wraps inside a label fixed at (92,16) and 259 wide, while the dialog keeps
    // its fixed 379x126.
    EXPECT_EQ(dialog.LabelMessage->geometry().topLeft(), QPoint(92, 16));
    EXPECT_EQ(dialog.LabelMessage->width(), 259);
    EXPECT_GT(dialog.LabelMessage->height(), 16);  // more than one line
    EXPECT_EQ(dialog.size(), QSize(379, 126));
}

TEST_F(ReminderDialog, StaysOnTopWithoutTitleOrSizeButtons) {
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    // Equal minimum and maximum sizes make the window non-resizable.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_TRUE(dialog.ButtonOK->isDefault());
    EXPECT_EQ(dialog.LabelMessage->font().pointSize(), 10);
    EXPECT_EQ(dialog.ButtonOK->font().pointSize(), 10);
    EXPECT_EQ(dialog.font().pointSize(), 8);
    EXPECT_FALSE(dialog.ImageZub->pixmap().isNull());
}

TEST_F(ReminderDialog, MinimisingAndRestoringNeitherRestartsNorStopsTheCountdown) {
    // The window system's show event at the restore is no new showing: OK stays usable, and the
    // dialog still closes 31 seconds after it opened.
    for (bool byOK : {true, false}) {
        SCOPED_TRACE(byOK ? "closed by OK" : "left to the countdown");
        Open();
        Tick(10);
        // After ten ticks the count is 20 and OK is enabled. A restore that restarted the
        // countdown would show OK (30) with a disabled OK.
        dialog.setWindowState(Qt::WindowMinimized);
        dialog.setWindowState(Qt::WindowNoState);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.Countdown(), 20);
        EXPECT_EQ(dialog.ButtonOK->text(), "OK (20)");
        EXPECT_TRUE(dialog.ButtonOK->isEnabled());
        EXPECT_TRUE(dialog.CountdownTimer()->isActive());
        if (byOK) {
            EXPECT_TRUE(TryToClose(dialog, Way::Click));
            continue;
        }
        // Twenty more ticks reach OK (0) with the dialog still shown; the 31st tick closes it.
        Tick(20);
        EXPECT_TRUE(dialog.isVisible());
        Tick(1);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

// The two ways to show the dialog and wait for it: QDialog's modal exec(), and the agent's
// ShowAndWait(), which leaves the other windows usable.
enum class Wait { Exec, ShowAndWait };

// Runs each wait test once with exec() and once with ShowAndWait().
class WaitingForTheDialog : public ReminderDialog, public ::testing::WithParamInterface<Wait> {
  protected:
    // Shows the dialog the parameter's way; whileShown runs in its event loop. A watchdog
    // closes it at the deadline, so that a wait that does not end fails the test.
    int ShowAndRun(const std::function<void()>& whileShown) {
        return ShowAndRun(GetParam(), whileShown);
    }
    int ShowAndRun(Wait how, const std::function<void()>& whileShown) {
        // Queued with a zero delay, so whileShown runs only once exec() or ShowAndWait() is
        // spinning its loop. Both calls block until the dialog closes.
        QTimer::singleShot(0, &dialog, whileShown);
        // The watchdog is local, so it is destroyed when the wait returns and cannot fire into a
        // later test.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &dialog, [this] {
            timedOut = true;
            dialog.ButtonOKClick();
        });
        watchdog.start(std::chrono::duration_cast<std::chrono::milliseconds>(test::kWaitDeadline));
        // Returns the dialog's result, so tests can check that the countdown ended as Accepted.
        return how == Wait::Exec ? dialog.exec() : dialog.ShowAndWait();
    }

    bool timedOut = false;
};

TEST_P(WaitingForTheDialog, ReturnsAcceptedWhenTheCountdownEnds) {
    dialog.LabelMessage->setText("You are not allowed to access the computer at this time.");
    // The test plays the clock: once the loop runs, it ticks through the whole countdown.
    const int result = ShowAndRun([this] { Tick(31); });
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_P(WaitingForTheDialog, GoesOnThroughAMinimiseAndEndsWhenTheDialogIsHidden) {
    bool shownAfterRestore = false;
    ShowAndRun([&] {
        dialog.setWindowState(Qt::WindowMinimized);
        // Lets the window-state change be delivered before the restore and before visibility is
        // read.
        QApplication::processEvents();
        dialog.setWindowState(Qt::WindowNoState);
        QApplication::processEvents();
        shownAfterRestore = dialog.isVisible();
        dialog.hide();
    });
    EXPECT_FALSE(timedOut);
    EXPECT_TRUE(shownAfterRestore);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_P(WaitingForTheDialog, OnlyExecBlocksTheOtherWindows) {
    // For ShowAndWait, one showing through exec() comes first, so that any modality it leaves
    // behind would show up in the checks below.
    const bool exec = GetParam() == Wait::Exec;
    // A showing through exec() first: ShowAndWait() stays without modality all the same.
    if (!exec)
        ShowAndRun(Wait::Exec, [this] { dialog.ButtonOKClick(); });
    // Starts at the opposite of the expected value, so a whileShown that never ran fails the check
    // on modal.
    bool modal = !exec;
    QWidget* blocking = nullptr;
    ShowAndRun([&] {
        modal = dialog.isModal();
        blocking = QApplication::activeModalWidget();
        Tick(31);
    });
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(modal, exec);
    EXPECT_EQ(blocking, exec ? &dialog : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, WaitingForTheDialog,
                         ::testing::Values(Wait::Exec, Wait::ShowAndWait),
                         [](const ::testing::TestParamInfo<Wait>& info) {
                             // Names the test instances Exec and ShowAndWait instead of their
                             // numeric indices.
                             return info.param == Wait::Exec ? "Exec" : "ShowAndWait";
                         });

}  // namespace
}  // namespace zub
