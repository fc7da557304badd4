// The tray icon in a real tray host: Xvfb with trayer, Qt on its xcb platform. The icon's window
// must be embedded in the host for a user under control, and for nobody else; the reminder switch
// of its menu goes through the per-user hive and back; menu and tooltip keep working while the
// reminder dialog is up, and the dialog's title bar stays empty.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <QWindow>
#include <functional>
#include <optional>

#include "components/ActnPopupCtrl.h"
#include "testsupport/qt/XWindows.h"
#include "testsupport/qt/XvfbDisplay.h"
#include "testsupport/qt/XvfbTestMain.h"
#include "tray/AgentApplication.h"
#include "tray/Main.h"
#include "tray/tests/MainFormTesting.h"

namespace zub::test {
namespace {

XvfbDisplay* display = nullptr;

// The screen's bottom left corner, where no window of the tests lies.
QPoint Nowhere() {
    return QGuiApplication::primaryScreen()->geometry().bottomLeft();
}

int EmbeddedIcons() {
    return EmbeddedTrayIcons();
}

QWidget* IconWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return widget;
    return nullptr;
}

bool Exposed(QWidget& widget) {
    return widget.isVisible() && widget.windowHandle() && widget.windowHandle()->isExposed();
}

// Moves the server's pointer to Inside of the widget's window, wherever the server has put it.
bool PointAt(QWidget& widget, QPoint Inside) {
    const std::optional<QPoint> at = ScreenPosition(widget);
    return at && MovePointer(*at + Inside);
}

// Brings the server's pointer onto the middle of the icon from outside it, and waits until Qt has
// seen it enter. The tray host may still be moving an icon it has just taken in: the pointer
// follows it.
bool PointerOntoIcon(QWidget& icon) {
    if (!MovePointer(Nowhere()) || !QtPumpUntil([&] { return !icon.underMouse(); }))
        return false;
    return QtPumpUntil([&] {
        if (icon.underMouse())
            return true;
        PointAt(icon, icon.rect().center());
        return false;
    });
}

// All input here comes from the X server, as a person's does: only such input meets Qt's
// modality checks.
class XvfbTrayTest : public MainFormGround {
  protected:
    void SetUp() override {
        if (!display->Missing().empty())
            GTEST_SKIP() << display->Missing();
    }
    void TearDown() override {
        QToolTip::hideText();
        form.reset();
    }

    // Right-clicks the icon and chooses the only entry of the menu that opens.
    void ClickReminderSwitch() {
        QWidget* icon = IconWindow();
        ASSERT_NE(icon, nullptr);
        ASSERT_TRUE(PointerOntoIcon(*icon));
        // The host may move the icon after the pointer came, away from under it: the press goes
        // where the icon is then.
        ASSERT_TRUE(QtPumpUntil([&] { return ClickWindow(*icon, icon->rect().center(), 3); }));
        QMenu* menu = form->PopupActionMenuTrayIcon;
        ASSERT_TRUE(QtPumpUntil([&] { return Exposed(*menu); }));
        ASSERT_EQ(menu->actions().size(), 1);
        QAction* entry = menu->actions().front();
        EXPECT_EQ(entry->text(), "Show reminder dialogs");
        // The entry lights up under the pointer before the left button chooses it.
        ASSERT_TRUE(PointAt(*menu, menu->actionGeometry(entry).center()));
        ASSERT_TRUE(QtPumpUntil([&] { return menu->activeAction() == entry; }));
        ASSERT_TRUE(ClickPointer(1));
        ASSERT_TRUE(QtPumpUntil([&] { return !menu->isVisible(); }));
    }

    // Takes the pointer off the icon and back onto it; the tooltip that then shows, or an empty
    // text when none shows by the deadline.
    static QString HoverIcon() {
        QToolTip::hideText();
        QWidget* icon = IconWindow();
        if (!icon || !PointerOntoIcon(*icon))
            return {};
        // The tooltip needs a pointer that rests on the icon: should the host move the icon away
        // from under it, the pointer follows.
        const bool shown = QtPumpUntil([&] {
            if (!icon->underMouse())
                PointAt(*icon, icon->rect().center());
            return QToolTip::isVisible();
        });
        if (!shown)
            return {};
        return QToolTip::text();
    }

    // Sends a warning through the pipe and runs whileShown in the reminder dialog it opens, once
    // the dialog is on the screen; the dialog closes after it.
    void WhileReminderShown(const std::function<void()>& whileShown) {
        StartConnected();
        ASSERT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
        bool ran = false;
        hand.whileShown = [&] {
            // Its countdown would close the dialog by itself; here the test closes it.
            dialog.CountdownTimer()->stop();
            ASSERT_TRUE(QtPumpUntil([&] { return Exposed(dialog); }));
            whileShown();
            EXPECT_TRUE(dialog.isVisible());
            ran = true;
        };
        service.Send("20, kid");
        ASSERT_TRUE(QtPumpUntil([&] { return hand.shown.size() == 1 && !dialog.isVisible(); }));
        EXPECT_TRUE(ran);
    }
};

TEST_F(XvfbTrayTest, TheHostShowsTheIconOnlyForAUserUnderControl) {
    Start("mum", 1);
    QtPumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(EmbeddedIcons(), 0);
    form.reset();

    Start("kid", 1);
    EXPECT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
    EXPECT_TRUE(form->TrayIcon->geometry().isValid());
    form.reset();
    EXPECT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 0; }));
}

TEST_F(XvfbTrayTest, TheReminderSwitchOfTheMenuRoundTripsThroughTheUserHive) {
    Start("kid", 1);
    ASSERT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
    EXPECT_TRUE(form->ActionShowReminderDialogs->isChecked());
    ASSERT_NO_FATAL_FAILURE(ClickReminderSwitch());
    EXPECT_FALSE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_EQ(StoredReminderSwitch(), 0);
    form.reset();

    Start("kid", 1);
    ASSERT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
    EXPECT_FALSE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_FALSE(form->Notices().ShowReminderDialogs);
    ASSERT_NO_FATAL_FAILURE(ClickReminderSwitch());
    EXPECT_TRUE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_EQ(StoredReminderSwitch(), 1);
}

TEST_F(XvfbTrayTest, ThePointerOnTheIconRefreshesTheTooltip) {
    Start("kid", 1);
    ASSERT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
    EXPECT_EQ(form->TrayIcon->toolTip().left(21), "Time remaining: 02:00");
    // The manager changes the limit; the icon learns it when the pointer comes.
    StoreUser("kid", true, 90);
    EXPECT_EQ(HoverIcon().left(21), "Time remaining: 01:30");
}

TEST_F(XvfbTrayTest, WhileTheReminderDialogIsUpTheIconServesItsMenuAndTooltip) {
    WhileReminderShown([&] {
        EXPECT_NO_FATAL_FAILURE(ClickReminderSwitch());
        EXPECT_FALSE(form->ActionShowReminderDialogs->isChecked());
        EXPECT_EQ(StoredReminderSwitch(), 0);
        StoreUser("kid", true, 90);
        EXPECT_EQ(HoverIcon().left(21), "Time remaining: 01:30");
    });
}

TEST_F(XvfbTrayTest, TheReminderDialogIsCentredOnTheDesktop) {
    WhileReminderShown([&] {
        const QRect desktop = dialog.screen()->availableGeometry();
        const std::optional<QPoint> at = ScreenPosition(dialog);
        ASSERT_TRUE(at.has_value());
        const QPoint centre = *at + QPoint(dialog.width() / 2, dialog.height() / 2);
        EXPECT_LE((centre - desktop.center()).manhattanLength(), 2)
            << "centre " << centre.x() << "," << centre.y() << " on a desktop centred at "
            << desktop.center().x() << "," << desktop.center().y();
    });
}

TEST_F(XvfbTrayTest, TheReminderDialogsTitleBarIsEmpty) {
    WhileReminderShown([&] {
        EXPECT_EQ(NetWmName(dialog).value_or(""), "");
        EXPECT_EQ(WindowTextProperty(dialog, "WM_NAME").value_or(""), "");
    });
}

}  // namespace
}  // namespace zub::test

int main(int argc, char** argv) {
    return zub::test::RunTestsOnXvfb(
        argc, argv, zub::test::XvfbDisplay::Tray::Host, zub::test::display,
        [](QApplication& app, zub::test::XvfbDisplay& xvfb) {
            zub::SetUpAgentApplication(app);
            if (!zub::test::QtPumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
                xvfb.SetMissing("trayer did not offer a system tray on the X server");
        });
}
