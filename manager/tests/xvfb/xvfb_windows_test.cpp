// The manager's windows on a real X server (Xvfb without a window manager), Qt on its xcb
// platform: the caption that each window hands the window manager (_NET_WM_NAME) is exactly its
// own, for the main window, every dialog and every kind of message box.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <optional>
#include <string>

#include "manager/MessageDlg.h"
#include "manager/tests/MainFixture.h"
#include "testsupport/Deadlines.h"
#include "testsupport/qt/XWindows.h"
#include "testsupport/qt/XvfbDisplay.h"
#include "testsupport/qt/XvfbTestMain.h"

namespace zub::test {
namespace {

XvfbDisplay* display = nullptr;

std::string Caption(QWidget& Window) {
    return NetWmName(Window).value_or("<no _NET_WM_NAME>");
}

class XvfbWindows : public MainFixture {
  protected:
    void SetUp() override {
        if (!display->Missing().empty())
            GTEST_SKIP() << display->Missing();
    }
};

TEST_F(XvfbWindows, TheMainWindowAndEveryDialogShowTheirOwnCaptions) {
    AddAccount("anna");
    StoreUser("anna", 60, 0, 0, 20);
    TMainForm& form = Shown();
    EXPECT_EQ(Caption(form), "Kestrova");
    EXPECT_EQ(QGuiApplication::applicationName(), "Kestrova");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Kestrova");

    const struct {
        void (TMainForm::*Execute)();
        const char* Caption;
    } dialogs[] = {
        {&TMainForm::AMEditDailyTimeLimitsExecute, "Daily time limits"},
        {&TMainForm::AMEditDetailedTimeUsageExecute, "Detailed time usage"},
        {&TMainForm::AMEditIncreaseTodaysLimitExecute, "Increase bonus time"},
        {&TMainForm::AMEditDecreaseTodaysLimitExecute, "Decrease bonus time"},
        {&TMainForm::AMToolsPreferencesExecute, "Preferences"},
        {&TMainForm::AMHelpAboutExecute, "About Kestrova"},
    };
    for (const auto& dialog : dialogs) {
        Select(0);
        std::string shown = "<not shown>";
        script.push_back([&](QDialog& Dialog) { shown = Caption(Dialog); });
        (form.*dialog.Execute)();
        EXPECT_EQ(shown, dialog.Caption);
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

// A real box, answered as soon as it is up; one still up at the deadline fails the test.
std::string CaptionOfBox(TMsgDlgType Type, TMsgDlgButtons Buttons) {
    std::string caption = "<not shown>";
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        caption = Caption(*box);
        box->done(QMessageBox::No);
    });
    answer.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        caption = "<not answered>";
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(-1);
    });
    watchdog.start(kWaitDeadline);
    MessageDlg(QString("Text"), Type, Buttons);
    return caption;
}

TEST(XvfbMessageBoxes, EveryKindOfBoxShowsItsOwnTitle) {
    if (!display->Missing().empty())
        GTEST_SKIP() << display->Missing();
    TempDir dir;
    ScopedStores stores{dir};
    // The window names the application as the program does; it is never shown, so it reads
    // no accounts.
    const TMainForm form;
    const struct {
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
        const char* Title;
    } kinds[] = {
        {TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, "Warning"},
        {TMsgDlgType::mtError, TMsgDlgButtons::mbOK, "Error"},
        {TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK, "Information"},
        {TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo, "Confirm"},
        {TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo, "Warning"},
    };
    for (const auto& kind : kinds)
        EXPECT_EQ(CaptionOfBox(kind.Type, kind.Buttons), kind.Title);
}

}  // namespace
}  // namespace zub::test

int main(int argc, char** argv) {
    return zub::test::RunTestsOnXvfb(argc, argv, zub::test::XvfbDisplay::Tray::None,
                                     zub::test::display);
}
