// The detailed-usage dialog: the rows made from the caller's "computer=minutes" lines, and the
// dialog rebuilding them at each showing.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <stdexcept>

#include "manager/DetailedTimeUsage.h"
#include "manager/DetailedTimeUsageModel.h"

namespace {

using Lines = std::vector<std::string>;
using Rows = std::vector<TUsageRow>;

// Each row takes the part before the first "=" as the name, keeps only values that convert as a
// whole to more than 0 minutes, and shows them as " HH:MM" with a leading space. For example, 90
// gives " 01:30" and 6000 gives " 100:00", so the hours are not cut to two digits. "+2" converts
// to 2, while "0x10", "12x" and an out-of-range 99999999999 do not. "=15" keeps its row with an
// empty name.
TEST(DetailedTimeUsageRows, LinesWithMinutesAboveZeroGiveRowsInOrder) {
    EXPECT_EQ(UsageRows({"PC1=90", "PC2=0", "PC3=abc", "PC4=5"}),
              (Rows{{"PC1", " 01:30"}, {"PC4", " 00:05"}}));
    // What does not convert as a whole counts as 0; the name ends at the first "=".
    EXPECT_EQ(UsageRows({"PC5=-3", "PC6=", "noequals", "a=b=7", "PC7=12x", "PC8=99999999999", "=15",
                         "PC9=6000", "PC10=+2", "PC11=0x10"}),
              (Rows{{"", " 00:15"}, {"PC9", " 100:00"}, {"PC10", " 00:02"}}));
    // No lines give no rows, not a placeholder row.
    EXPECT_TRUE(UsageRows({}).empty());
    EXPECT_EQ(UsageHeading("alice"), "Today's time usage per computer for user alice:");
}

// Each test gets a fresh dialog as a member. The helpers look its widgets up by object name.
class DetailedTimeUsageDialog : public testing::Test {
  protected:
    // Closes the dialog in case a test stops while it is still shown, for example when an
    // assertion in ShowAndClose fails.
    ~DetailedTimeUsageDialog() override { form.reject(); }

    // The rows as the list shows them.
    Rows Shown() {
        // The method throws instead of asserting, because gtest's ASSERT macros only work in
        // functions that return void.
        auto* list = form.findChild<QTreeWidget*>("ListViewUsageDetails");
        if (!list)
            throw std::runtime_error("no list");
        Rows rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.push_back({list->topLevelItem(i)->text(0).toStdString(),
                            list->topLevelItem(i)->text(1).toStdString()});
        return rows;
    }
    QString Heading() { return form.findChild<QLabel*>("LabelTop")->text(); }
    // open() shows the dialog without a local event loop, so the test goes on while it is up.
    // Pressing OK must then hide it. A failed ASSERT here only returns from this helper.
    void ShowAndClose() {
        form.open();
        ASSERT_TRUE(form.isVisible());
        form.findChild<QPushButton*>("ButtonOK")->click();
        ASSERT_FALSE(form.isVisible());
    }

    TDetailedTimeUsageForm form;
};

// The fixed layout is checked first. Three showings follow, each checking that the heading and
// rows are rebuilt from the fields set just before it.
TEST_F(DetailedTimeUsageDialog, EachShowingShowsOnlyTheCurrentUsersRows) {
    EXPECT_EQ(form.windowTitle(), "Detailed time usage");
    auto* list = form.findChild<QTreeWidget*>("ListViewUsageDetails");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->headerItem()->text(0), "Computer");
    EXPECT_EQ(list->headerItem()->text(1), "Time usage");
    EXPECT_EQ(list->columnWidth(0), 140);

    Lines alice{"PC1=90", "PC2=0", "PC3=abc", "PC4=5"};
    // The form keeps a pointer to the caller's vector, so the vector must outlive the showing.
    form.TimeUsageList = &alice;
    form.UserName = "alice";
    ShowAndClose();
    EXPECT_EQ(Heading(), "Today's time usage per computer for user alice:");
    EXPECT_EQ(Shown(), (Rows{{"PC1", " 01:30"}, {"PC4", " 00:05"}}));

    Lines bob{"LAPTOP=61"};
    form.TimeUsageList = &bob;
    // The name carries markup to show that the label's plain-text format prints the tags
    // literally.
    form.UserName = "<b>bob</b>";
    ShowAndClose();
    EXPECT_EQ(Heading(), "Today's time usage per computer for user <b>bob</b>:");
    EXPECT_EQ(form.findChild<QLabel*>("LabelTop")->textFormat(), Qt::PlainText);
    EXPECT_EQ(Shown(), (Rows{{"LAPTOP", " 01:01"}}));
    EXPECT_EQ(bob, Lines{"LAPTOP=61"});  // the caller's list is left as it was

    // Without a list the previous showing stays.
    form.TimeUsageList = nullptr;
    // With no list, even the new user name is not taken. Both heading and rows stay as bob's.
    form.UserName = "carol";
    ShowAndClose();
    EXPECT_EQ(Heading(), "Today's time usage per computer for user <b>bob</b>:");
    EXPECT_EQ(Shown(), (Rows{{"LAPTOP", " 01:01"}}));
}

}  // namespace
