// The bonus dialog on the offscreen platform: the amount kept from showing to showing, the
// amounts of the radio buttons, the direction icons and the caller's question text.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <stdexcept>

#include "components/VistaSupport.h"
#include "manager/AdjustBonusTime.h"
#include "manager/tests/DialogTesting.h"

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
