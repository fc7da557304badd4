// The bonus dialog on the offscreen platform: the amount kept from showing to showing, the
// amounts of the radio buttons, the direction icons and the caller's question text.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <stdexcept>

#include "components/VistaSupport.h"
#include "manager/AdjustBonusTime.h"
#include "manager/tests/DialogTesting.h"
#include "testsupport/Deadlines.h"

namespace {

class AdjustBonusTimeDialog : public testing::Test {
  protected:
    ~AdjustBonusTimeDialog() override { form.reject(); }
    QRadioButton* Radio(const char* Name) { return Child<QRadioButton>(form, Name); }
    void Close(const char* Button) {
        Child<QPushButton>(form, Button)->click();
        ASSERT_FALSE(form.isVisible());
    }
    QImage Shown() { return Child<QLabel>(form, "Image")->pixmap().toImage(); }

    TAdjustBonusTimeForm form;
};

TEST_F(AdjustBonusTimeDialog, TheChoiceOfTheLastShowingIsOfferedAgainAfterOkAndCancel) {
    form.open();
    EXPECT_EQ(form.GetSelectedMinutes(), 60);
    EXPECT_TRUE(Radio("rb1h")->isChecked());
    Radio("rb4h")->click();
    Close("ButtonOK");
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.GetSelectedMinutes(), 240);

    form.setWindowTitle("Decrease bonus time");
    form.ShowIcon(1);
    form.open();
    EXPECT_EQ(form.GetSelectedMinutes(), 240);
    Radio("rb15m")->click();
    Close("ButtonCancel");
    EXPECT_EQ(form.result(), QDialog::Rejected);

    form.open();
    EXPECT_EQ(form.GetSelectedMinutes(), 15);
    EXPECT_TRUE(Radio("rb15m")->isChecked());
}

// At every showing the keyboard starts on the amount checked, so that Space keeps it, however
// the last showing left the focus.
TEST_F(AdjustBonusTimeDialog, TheKeyboardStartsOnTheCheckedAmountAtEveryShowing) {
    const struct {
        const char* checked;  // the amount the showing opens with
        const char* picked;   // picked with the mouse before the showing ends
        const char* closedBy;
    } showings[] = {{"rb1h", "rb4h", "ButtonOK"},
                    {"rb4h", "rb30m", "ButtonCancel"},
                    {"rb30m", "rb15m", "ButtonOK"},
                    {"rb15m", "rb2h", "ButtonOK"},
                    {"rb2h", "rb2h", "ButtonCancel"}};
    for (const auto& showing : showings) {
        form.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form, int(zub::test::kWaitDeadline.count())));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), showing.checked);
        const int32_t minutes = form.GetSelectedMinutes();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(form.GetSelectedMinutes(), minutes) << showing.checked;
        // On the round button: the rest of the row is no part of it.
        QRadioButton* picked = Radio(showing.picked);
        QTest::mouseClick(picked, Qt::LeftButton, {}, QPoint(8, picked->height() / 2));
        ASSERT_TRUE(picked->isChecked());
        QTest::mouseClick(Child<QPushButton>(form, showing.closedBy), Qt::LeftButton);
        ASSERT_FALSE(form.isVisible());
    }
}

TEST_F(AdjustBonusTimeDialog, EachButtonGivesItsAmountAndNoneCheckedGivesZero) {
    const struct {
        const char* name;
        const char* text;
        int32_t minutes;
    } amounts[] = {{"rb15m", "15 minutes", 15},
                   {"rb30m", "30 minutes", 30},
                   {"rb1h", "1 hour", 60},
                   {"rb2h", "2 hours", 120},
                   {"rb4h", "4 hours", 240}};
    for (const auto& a : amounts) {
        Radio(a.name)->click();
        EXPECT_EQ(Radio(a.name)->text(), a.text);
        EXPECT_EQ(form.GetSelectedMinutes(), a.minutes) << a.name;
    }
    // Only code can clear a radio group; the dialog then answers 0.
    for (const auto& a : amounts) {
        Radio(a.name)->setAutoExclusive(false);
        Radio(a.name)->setChecked(false);
    }
    EXPECT_EQ(form.GetSelectedMinutes(), 0);
}

TEST_F(AdjustBonusTimeDialog, ShowIconSwitchesBetweenTheTwoDirectionsAndIgnoresOtherIndexes) {
    form.ShowIcon(0);
    const QImage increase = Shown();
    ASSERT_FALSE(increase.isNull());
    EXPECT_EQ(increase.size(), QSize(32, 32));
    form.ShowIcon(1);
    const QImage decrease = Shown();
    ASSERT_FALSE(decrease.isNull());
    EXPECT_NE(increase, decrease);
    form.ShowIcon(0);
    EXPECT_EQ(Shown(), increase);
    for (int other : {-1, 2, 99}) {
        form.ShowIcon(other);
        EXPECT_EQ(Shown(), increase) << other;
    }
}

TEST_F(AdjustBonusTimeDialog, TheQuestionIsPlainWrappedTextInTheCallersWidth) {
    EXPECT_EQ(form.windowTitle(), "Adjust today's limit");
    EXPECT_EQ(form.font().family(), DefaultUIFontName());
    EXPECT_EQ(form.size(), QSize(252, 221));
    QLabel* info = form.LabelInfo();
    ASSERT_NE(info, nullptr);
    info->setText(
        "Increase today's bonus time for user <b>bob</b> with the selected amount of "
        "time:");
    info->resize(180, info->height());
    EXPECT_EQ(info->textFormat(), Qt::PlainText);
    EXPECT_TRUE(info->wordWrap());
    // Wrapped into the caller's width, the text still fits the label's height.
    EXPECT_LE(info->heightForWidth(180), info->height());
    form.TimeLimit = 90;
    form.open();
    EXPECT_EQ(form.TimeLimit, 90);
}

}  // namespace
