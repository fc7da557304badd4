// The main window on the offscreen platform: its menus, tool bar, popup, columns and status bar,
// the user list with its bars and row pictures, the enabling of the user actions, the
// double-click, the administrator check and the tries to reach the service.

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <vector>

#include "components/ActnPopupCtrl.h"
#include "components/KyProgressBar.h"
#include "manager/AdjustBonusTime.h"
#include "manager/HH.h"
#include "manager/MainPictures.h"
#include "manager/UserListModel.h"
#include "manager/tests/MainFixture.h"
#include "pipes/PipeClient.h"
#include "testsupport/Deadlines.h"

namespace zub::test {
namespace {

using Texts = std::vector<std::string>;

// Flattens a menu's or bar's actions into their texts in order, writing "-" for each separator, so
// a whole menu can be compared with one list, mnemonic ampersands included.
Texts EntriesOf(const QList<QAction*>& Actions) {
    Texts texts;
    for (QAction* a : Actions)
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return texts;
}

// Only direct children of the window are searched, so an action made inside a menu or another
// widget is not found; a missing name throws with that name, which ends the test with a message
// instead of dereferencing null.
QAction* ActionOf(TMainForm& Form, const char* Name) {
    QAction* action = Form.findChild<QAction*>(Name, Qt::FindDirectChildrenOnly);
    if (!action)
        throw std::runtime_error(std::string("no action ") + Name);
    return action;
}

class MainWindow : public MainFixture {
  protected:
    // Counts how many of the four user actions are enabled and expects all or none of them; a
    // mixed count, such as 2, fails the check with that number printed, and only a count of 4
    // returns true.
    bool UserActionsEnabled() {
        int enabled = 0;
        for (const char* name : {"AMEditDailyTimeLimits", "AMEditDetailedTimeUsage",
                                 "AMEditIncreaseTodaysLimit", "AMEditDecreaseTodaysLimit"})
            enabled += ActionOf(Form(), name)->isEnabled();
        EXPECT_TRUE(enabled == 0 || enabled == 4) << enabled;
        return enabled == 4;
    }
};

TEST_F(MainWindow, MenusToolBarAndPopupOfferTheActionsInOrder) {
    TMainForm& form = Form();
    EXPECT_EQ(form.windowTitle(), "Kestrova");
    const QList<QAction*> menus = form.menuBar()->actions();
    EXPECT_EQ(EntriesOf(menus), (Texts{"&File", "&Users", "&Tools", "&Help"}));
    // One list per top-level menu, in the same order as the menu bar, so entries[i] belongs to
    // menus[i].
    const std::vector<Texts> entries = {
        {"&Exit"},
        {"&Daily time limits...", "De&tailed time usage...", "-", "&Increase bonus time...",
         "D&ecrease bonus time..."},
        {"&Refresh user data", "&Time usage report...", "-", "&Preferences...", "&View logfile..."},
        {"&Help", "-", "&About..."}};
    // The count of 4 rests on the menu bar check just above.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(EntriesOf(menus[i]->menu()->actions()), entries[size_t(i)]) << i;

    auto* toolBar = Child<QToolBar>(form, "ActionToolBar");
    EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    Texts tools;
    // The tool bar is compared by object names rather than texts, so captions do not matter here.
    for (QAction* a : toolBar->actions())
        tools.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
    EXPECT_EQ(tools, (Texts{"AMEditDailyTimeLimits", "AMEditDetailedTimeUsage", "-",
                            "AMEditIncreaseTodaysLimit", "AMEditDecreaseTodaysLimit", "-",
                            "AMEditRefresh", "AMToolsUsageReport"}));

    // Each popup item is written as its own name and the action it runs, or its caption when it
    // runs none, which is how the separator shows as "=-".
    TMenuItem& popup = form.PopupActionMenuMain().Items();
    Texts items;
    for (int i = 0; i < popup.Count(); ++i)
        items.push_back(popup.Items(i)->objectName().toStdString() + "=" +
                        (popup.Items(i)->Action()
                             ? popup.Items(i)->Action()->objectName().toStdString()
                             : popup.Items(i)->Caption().toStdString()));
    EXPECT_EQ(items,
              (Texts{"PopupMenuEditUserLimits=AMEditDailyTimeLimits",
                     "PopupMenuEditUsageDetails=AMEditDetailedTimeUsage", "PopupMenuSeparator1=-",
                     "PopupMenuIncreaseTodaysLimit=AMEditIncreaseTodaysLimit",
                     "PopupMenuDecreaseTodaysLimit=AMEditDecreaseTodaysLimit"}));
}

TEST_F(MainWindow, EachActionHasItsPictureAndOnlyHelpAShortcut) {
    TMainForm& form = Form();
    // Pairs each pictured action with its index into the window's picture strip.
    const struct {
        const char* name;
        int picture;
    } pictured[] = {{"AMEditDailyTimeLimits", piDailyTimeLimits},
                    {"AMEditDetailedTimeUsage", piDetailedTimeUsage},
                    {"AMEditIncreaseTodaysLimit", piIncreaseBonus},
                    {"AMEditDecreaseTodaysLimit", piDecreaseBonus},
                    {"AMEditRefresh", piRefresh},
                    {"AMToolsUsageReport", piUsageReport},
                    {"AMToolsPreferences", piPreferences},
                    {"AMToolsLog", piLogfile},
                    {"AMHelpHelp", piHelp},
                    {"AMHelpAbout", piAbout}};
    // The strip must have its full size before any index from the table is used on it.
    ASSERT_EQ(form.Pictures().size(), kMainPictureCount);
    for (const auto& p : pictured) {
        // The icon is drawn at 16 by 16 and both sides are brought to ARGB32, so a difference in
        // pixel format alone does not fail the comparison.
        const QImage shown = ActionOf(form, p.name)
                                 ->icon()
                                 .pixmap(16, 16)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(shown, form.Pictures()[p.picture].convertToFormat(QImage::Format_ARGB32))
            << p.name;
        EXPECT_TRUE(ActionOf(form, p.name)->toolTip() == ActionOf(form, p.name)->iconText());
    }
    // Exit is the one action checked to carry no picture.
    EXPECT_TRUE(ActionOf(form, "AMFileExit")->icon().isNull());
    EXPECT_EQ(ActionOf(form, "AMHelpHelp")->shortcut(), QKeySequence(Qt::Key_F1));
    // Every other direct child action, not just the pictured ones, must have no shortcut at all.
    for (QAction* a : form.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (a != ActionOf(form, "AMHelpHelp")) {
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->objectName().toStdString();
        }
    }
    // The row pictures are four distinct discs.
    for (int a : {piPlentyLeft, piLittleLeft, piNothingLeft}) {
        for (int b : {piLittleLeft, piNothingLeft, piNoControl}) {
            if (a < b) {
                EXPECT_NE(form.Pictures()[a], form.Pictures()[b]);
            }
        }
    }
    // Every picture in the strip, row pictures included, is 16 by 16 and has an alpha channel.
    for (const QImage& picture : form.Pictures()) {
        EXPECT_EQ(picture.size(), QSize(16, 16));
        EXPECT_TRUE(picture.hasAlphaChannel());
    }
}

// The conversion refuses a strip with a null picture: the window keeps the strip as it was,
// tells nothing and goes on.
TEST_F(MainWindow, AStripTheConversionRefusesIsKeptAsItWasAndTheWindowGoesOn) {
    AddAccount("anna");
    // 60 minutes of limit, no bonus and 20 of usage, so the remaining column should read 60 - 20 =
    // 40 minutes.
    StoreUser("anna", 60, 0, 0, 20);
    QList<QImage> strip = MainPictures();
    // A null image at the help index is what the conversion refuses.
    strip[piHelp] = QImage();
    const TMainPicturesStandIn standIn(strip);
    TMainForm& form = Shown();
    ASSERT_EQ(form.Pictures().size(), strip.size());
    // Format and pixels are checked separately, so a strip converted to another format would show
    // even where the pixels agree.
    for (qsizetype i = 0; i < strip.size(); ++i) {
        EXPECT_EQ(form.Pictures()[i].format(), strip[i].format()) << i;
        EXPECT_EQ(form.Pictures()[i], strip[i]) << i;
    }
    EXPECT_TRUE(ActionOf(form, "AMHelpHelp")->icon().isNull());
    EXPECT_FALSE(ActionOf(form, "AMHelpAbout")->icon().isNull());
    ASSERT_EQ(form.ListViewUsers()->topLevelItemCount(), 1);
    EXPECT_EQ(Cell(0, 4), " 00:40");
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(terminated, 0);
}

// The bars show no hints: no tool button, no item of the menu bar or of its menus, and no entry
// of the list's popup shows a tooltip when the pointer rests on it.
TEST_F(MainWindow, NoBarOrMenuEntryShowsAHint) {
    TMainForm& form = Shown();
    // The tip shown for the entry, or ""; a tip shown is taken down at once, so that each entry is
    // seen on its own.
    const auto hint = [](QWidget* Widget, const QRect& Entry) {
        // A tooltip request at the centre of the entry, with the matching global position, is what
        // a resting pointer would send.
        QHelpEvent rest(QEvent::ToolTip, Entry.center(), Widget->mapToGlobal(Entry.center()));
        QCoreApplication::sendEvent(Widget, &rest);
        // No visible tip means the entry has no hint, written as an empty string.
        if (!QToolTip::isVisible())
            return std::string();
        const std::string text = QToolTip::text().toStdString();
        // The tip label is a top-level widget of its own; hiding it here keeps a tip from one
        // entry from being counted for the next.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->inherits("QTipLabel"))
                top->hide();
        }
        return text;
    };
    // Checks every non-separator entry of a menu; Where names the menu in a failure message.
    const auto entriesOf = [&](QMenu* Menu, const std::string& Where) {
        for (QAction* entry : Menu->actions()) {
            if (!entry->isSeparator()) {
                EXPECT_EQ(hint(Menu, Menu->actionGeometry(entry)), "")
                    << Where << " " << entry->text().toStdString();
            }
        }
    };

    auto* toolBar = Child<QToolBar>(form, "ActionToolBar");
    int buttons = 0;
    for (QAction* action : toolBar->actions()) {
        if (action->isSeparator())
            continue;
        QWidget* button = toolBar->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        ++buttons;
        EXPECT_EQ(hint(button, button->rect()), "") << action->objectName().toStdString();
    }
    // Eight tool bar actions minus the two separators leave six buttons.
    EXPECT_EQ(buttons, 6);

    QMenuBar* bar = form.menuBar();
    for (QAction* menu : bar->actions()) {
        EXPECT_EQ(hint(bar, bar->actionGeometry(menu)), "") << menu->text().toStdString();
        entriesOf(menu->menu(), menu->text().toStdString());
    }

    TPopupActionBarEx& popup = form.PopupActionMenuMain();
    // The popup must be on screen for its entries to have geometry, so it is shown before the
    // check and hidden after it.
    popup.popup(form.mapToGlobal(QPoint(40, 80)));
    // Five entries, the separator included, as the popup item list in the first test shows.
    ASSERT_EQ(popup.actions().size(), 5);
    entriesOf(&popup, "popup");
    popup.hide();
}

TEST_F(MainWindow, FiveFixedColumnsThatCannotBeResized) {
    QTreeWidget* list = Form().ListViewUsers();
    const QHeaderView* header = list->header();
    ASSERT_EQ(list->columnCount(), 5);
    const char* titles[] = {"User", "Time limit", "Bonus time", "Time usage", "Time remaining"};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list->headerItem()->text(c).toStdString(), titles[c]);
        EXPECT_EQ(header->sectionSize(c), TMainForm::kColumnWidths[c]);
        EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Fixed);
    }
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    // Fixed columns go with a window that cannot be maximized.
    EXPECT_FALSE(Form().windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(MainWindow, TheListShowsEveryAccountWithItsColumnsPictureAndBar) {
    for (const char* name : {"anna", "ben", "carl", "dora"})
        AddAccount(name);
    // Argument order is limit, bonus, bonus day, usage: 60 + 30 - 30 leaves 60, and bonus counts
    // only when its day is today.
    StoreUser("anna", 60, 30, kDayOfYear, 30);   // 60 remaining of the scale 90
    StoreUser("ben", 60, 0, 0, 31);              // 29 remaining
    StoreUser("carl", 60, -30, kDayOfYear, 45);  // nothing remaining
    StoreUser("dora", 600, 0, 0, 75, false);     // not under control
    TMainForm& form = Shown();
    QTreeWidget* list = form.ListViewUsers();
    ASSERT_EQ(list->topLevelItemCount(), 4);
    const Texts rows[] = {{"anna", " 01:00", " 00:30", " 00:30", " 01:00"},
                          {"ben", " 01:00", " 00:00", " 00:31", " 00:29"},
                          {"carl", " 01:00", "-00:30", " 00:45", " 00:00"},
                          {"dora", " -", " -", " 01:15", " -"}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(Cell(r, c), rows[r][size_t(c)]) << r << "," << c;
    const int pictures[] = {piPlentyLeft, piLittleLeft, piNothingLeft, piNoControl};
    // Bar positions are remaining time as a percentage of the scale 90: 60 of 90 gives 67 and 29
    // of 90 gives 32; -1 marks dora, whose bar must be hidden.
    const int positions[] = {67, 32, 0, -1};
    for (int r = 0; r < 4; ++r) {
        // Row r and user r are taken to be the same user, so the list keeps the order of the
        // users.
        TZubUser& user = form.Users().GetItem(r);
        EXPECT_EQ(list->topLevelItem(r)->icon(0).pixmap(16, 16).toImage().convertToFormat(
                      QImage::Format_ARGB32),
                  form.Pictures()[pictures[r]].convertToFormat(QImage::Format_ARGB32))
            << r;
        ASSERT_TRUE(user.ProgressBar) << r;
        TKyProgressBar* bar = user.ProgressBar.get();
        if (positions[r] < 0) {
            EXPECT_FALSE(bar->isVisibleTo(list->viewport()));
            continue;
        }
        EXPECT_TRUE(bar->isVisibleTo(list->viewport()));
        EXPECT_EQ(bar->parentWidget(), list->viewport());
        EXPECT_EQ(bar->Position(), positions[r]);
        EXPECT_FALSE(bar->ShowPosText());
        EXPECT_EQ(bar->BarColor1(), TColor(0xF0CAA6));
        EXPECT_EQ(bar->BarColor2(), TColor(0x800000));
        EXPECT_EQ(bar->BarColorStyle(), cs2Colors);
        const QRect row = list->visualItemRect(list->topLevelItem(r));
        // Each bar sits at x 494 and is inset 4 pixels at top and bottom of its row, so a row 20
        // high at top 0 gives QRect(494, 4, 36, 12).
        EXPECT_EQ(bar->geometry(), QRect(494, row.top() + 4, 36, row.height() - 8)) << r;
    }
}

TEST_F(MainWindow, BarsAreMadeOnceAndKeptByTheirUsersAcrossRefreshes) {
    AddAccount("anna");
    StoreUser("anna", 60, 0, 0, 15);
    TMainForm& form = Shown();
    TKyProgressBar* bar = form.Users().GetItem(0).ProgressBar.get();
    ASSERT_NE(bar, nullptr);
    // 60 - 15 leaves 45 of 60, which is 75 percent.
    EXPECT_EQ(bar->Position(), 75);
    StoreUser("anna", 120, 0, 0, 15);
    form.AMEditRefreshExecute();
    // The refresh must update the same bar rather than make a new one; the viewport count below
    // would show a second bar left behind.
    EXPECT_EQ(form.Users().GetItem(0).ProgressBar.get(), bar);
    EXPECT_EQ(bar->Position(), 88);  // 105 of 120
    EXPECT_EQ(form.ListViewUsers()->viewport()->findChildren<TKyProgressBar*>().size(), 1);
    // The window goes with its list view and the users with their bars, each freed once (the
    // sanitizer build sees a second delete).
    form.close();
    // this-> is needed because the local form shadows the fixture's member; resetting it frees the
    // window while the test still runs.
    this->form.reset();
}

TEST_F(MainWindow, RefreshKeepsTheSelectedRowAndTheActionsFollowTheSelection) {
    for (const char* name : {"anna", "ben", "carl"}) {
        AddAccount(name);
        StoreUser(name, 60);
    }
    TMainForm& form = Shown();
    // Nothing is selected when the window first shows, so the user actions start disabled.
    EXPECT_FALSE(UserActionsEnabled());
    Select(2);
    EXPECT_TRUE(UserActionsEnabled());
    form.AMEditRefreshExecute();
    // The refresh reselects the row that was selected before, here row 2.
    ASSERT_EQ(form.ListViewUsers()->selectedItems().size(), 1);
    EXPECT_EQ(form.ListViewUsers()->indexOfTopLevelItem(form.ListViewUsers()->selectedItems()[0]),
              2);
    EXPECT_TRUE(UserActionsEnabled());
    // Clearing the selection disables the actions, and a refresh with nothing selected selects
    // nothing.
    form.ListViewUsers()->clearSelection();
    EXPECT_FALSE(UserActionsEnabled());
    form.AMEditRefreshExecute();
    EXPECT_TRUE(form.ListViewUsers()->selectedItems().isEmpty());
    EXPECT_FALSE(UserActionsEnabled());
}

TEST_F(MainWindow, AFailedReadIsToldAndTheListShowsWhatWasRead) {
    AddAccount("anna");
    AddAccount("ben");
    // ben has an account but no stored values, so reading him fails while anna is still read and
    // both rows are listed.
    StoreUser("anna", 60);  // ben was never stored
    TMainForm& form = Shown();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, ReadFailedText(false));
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtInformation);
    EXPECT_EQ(form.ListViewUsers()->topLevelItemCount(), 2);
    EXPECT_EQ(Cell(0, 1), " 01:00");
}

TEST_F(MainWindow, DoubleClickOpensTheEditorOrTheUsageAsThePreferencesSay) {
    AddAccount("anna");
    StoreUser("anna", 60, 0, 0, 20);
    TMainForm& form = Shown();
    QTreeWidget* list = form.ListViewUsers();
    const QPoint onRow = list->visualItemRect(list->topLevelItem(0)).center();
    // 100 pixels below the only row lies empty space.
    const QPoint below = onRow + QPoint(0, 100);

    // On empty space with nothing selected: nothing opens.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below);
    EXPECT_TRUE(shownDialogs.empty());

    script.push_back(Click("ButtonCancel"));
    // A single click selects the row first; the double-click then opens the limits editor, which
    // the script cancels.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onRow);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onRow);
    // The preference is set straight on the window's record, so the next double-click opens the
    // usage details instead.
    form.Prefs().DoubleClickIsTimeUsage = true;
    script.push_back(Click("ButtonOK"));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onRow);
    EXPECT_EQ(shownDialogs, (Texts{"DailyTimeLimitsForm", "DetailedTimeUsageForm"}));
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(MainWindow, TheStatusBarShowsWhereUserDataIsStoredAndItsIconStaysAtTheRight) {
    TMainForm& form = Shown();
    auto* local = Child<QLabel>(form, "ImageLocalRegistry");
    auto* remote = Child<QLabel>(form, "ImageRemoteRegistry");
    EXPECT_EQ(Child<QLabel>(form, "StatusPanel0")->text(),
              "Time limit + Bonus time - Time usage = Time remaining");
    EXPECT_TRUE(local->isVisibleTo(&form));
    EXPECT_FALSE(remote->isVisibleTo(&form));
    EXPECT_EQ(local->toolTip(), "User data is stored locally");
    EXPECT_EQ(remote->toolTip(), "User data is stored on a network computer");
    form.Prefs().UseRemoteRegistry = true;
    // Changing the record directly does not move the icons; UpdateStatusBar has to be called.
    form.UpdateStatusBar();
    EXPECT_FALSE(local->isVisibleTo(&form));
    EXPECT_TRUE(remote->isVisibleTo(&form));
    // At each width the icon stays 36 pixels from the bar's right edge and panel 1, 50 wide, ends
    // within 8 pixels of it: at 582 the icon x is the bar width minus 36.
    for (int width : {582, 900, 400}) {
        form.resize(width, 302);
        QStatusBar* bar = form.statusBar();
        EXPECT_EQ(remote->x(), bar->width() - 36) << width;
        EXPECT_EQ(local->x(), bar->width() - 36) << width;
        auto* panel1 = Child<QWidget>(form, "StatusPanel1");
        EXPECT_EQ(panel1->width(), 50);
        EXPECT_GE(panel1->x() + 50, bar->width() - 8) << width;
    }
}

TEST_F(MainWindow, WithoutAdministratorRightsTheBoxIsShownAndTheProgramEnds) {
    AddAccount("anna");
    StoreUser("anna", 60);
    // Set before Shown(), because the administrator check runs when the window is shown; the list
    // and users stay empty and the program is ended once.
    admin = false;
    TMainForm& form = Shown();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text,
              "You need Administrator privileges to access the user administration. The "
              "program will now exit.");
    EXPECT_EQ(boxes.Boxes()[0].Type, TMsgDlgType::mtInformation);
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(form.ListViewUsers()->topLevelItemCount(), 0);
    EXPECT_EQ(form.Users().Count(), 0);
}

TEST_F(MainWindow, TheExitActionEndsTheProgram) {
    Form().findChild<QAction*>("AMFileExit")->trigger();
    EXPECT_EQ(terminated, 1);
}

TEST_F(MainWindow, TheToolsAndHelpActionsReachTheirCommands) {
    AddAccount("anna");
    StoreUser("anna", 60, 0, 0, 20);
    // Both variables point at the temp dir, so anything the actions open lands under it.
    ScopedEnv programFiles("PROGRAMFILES", dir.Path());
    ScopedEnv temp("TEMP", dir.Path());
    // Records what would be opened instead of opening it.
    TShellOpenRecorder shell;
    TMainForm& form = Shown();

    ActionOf(form, "AMHelpHelp")->trigger();
    ASSERT_EQ(shell.Opened().size(), 1u);
    EXPECT_TRUE(shell.Opened()[0].toLocalFile().endsWith("/ZUBHelp.html"));

    // The preferences' F1 is the main window's help.
    static_cast<TPreferencesHost&>(form).ShowHelp();
    EXPECT_EQ(shell.Opened().size(), 2u);

    ActionOf(form, "AMToolsUsageReport")->trigger();
    ASSERT_EQ(shell.Opened().size(), 3u);
    // The report opened lies under the temp dir that both variables point at.
    EXPECT_TRUE(shell.Opened()[2].toLocalFile().startsWith(QString::fromStdString(dir.Path())));

    ActionOf(form, "AMToolsLog")->trigger();
    // No log file exists in the temp dir, so the action tells so in a box instead of opening one.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].Text, "Logfile does not exist (yet).");

    script.push_back(Click("ButtonOK"));
    ActionOf(form, "AMHelpAbout")->trigger();
    EXPECT_EQ(shownDialogs, (Texts{"AboutForm"}));
}

// The dialog's own modal loop, answered from a timer as a person would answer it.
TEST_F(MainWindow, WithoutTheSeamTheDialogRunsItsOwnModalLoop) {
    AddAccount("anna");
    StoreUser("anna", 60);
    TMainForm& form = Form();
    // The real exec() replaces the scripted showing, so the dialog runs its own loop and the
    // scripted answers are not used.
    form.ShowModal = [](QDialog& Dialog) { return Dialog.exec(); };
    // FormShow is called directly to load the users without showing the window.
    form.FormShow();
    Select(0);
    TAdjustBonusTimeForm& bonus = form.AdjustBonusTimeForm();
    QTimer answer;
    answer.setInterval(10);
    // Every 10 ms the timer answers the dialog once it is visible, choosing 2 hours and OK.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (bonus.isVisible()) {
            Child<QRadioButton>(bonus, "rb2h")->click();
            Child<QAbstractButton>(bonus, "ButtonOK")->click();
        }
    });
    answer.start();
    // A dialog still open at the deadline is rejected, so a missed answer fails the checks instead
    // of hanging the test.
    QTimer::singleShot(kWaitDeadline, &bonus, &QDialog::reject);
    form.AMEditIncreaseTodaysLimitExecute();
    // Two hours are stored as 120 minutes and shown as " 02:00".
    EXPECT_EQ(Stored("anna", "BonusTime"), 120);
    EXPECT_EQ(Cell(0, 2), " 02:00");
}

TEST_F(MainWindow, SevenTriesToReachTheServiceOnATimerThenNoMore) {
    TMainForm& form = Form();
    // One try is made when the window is made; the retry interval is then cut to 5 ms so the
    // remaining six come quickly.
    EXPECT_EQ(form.ConnectTriesMade(), 1);
    form.SetConnectRetryInterval(5);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return form.ConnectTriesMade() == 7; }, int(kWaitDeadline.count())));
    // Waiting 50 ms more shows that no eighth try follows; no server is started in this test, so
    // the client never connects.
    QTest::qWait(50);
    EXPECT_EQ(form.ConnectTriesMade(), 7);
    EXPECT_FALSE(form.PipeClient().IsConnected());
}

}  // namespace
}  // namespace zub::test
