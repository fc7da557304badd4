// The tray icon in a real tray host: Xvfb with trayer, Qt on its xcb platform. The icon's window
// must be embedded in the host for a user under control, and for nobody else; the reminder switch
// of its menu goes through the per-user hive and back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <memory>

#include "components/ActnPopupCtrl.h"
#include "platform/registry/Registry.h"
#include "platform/sessions/OwnSession.h"
#include "shared/ZubShared.h"
#include "testsupport/qt/XWindows.h"
#include "testsupport/qt/XvfbDisplay.h"
#include "tray/Main.h"
#include "tray/tests/MainFormTesting.h"

namespace zub::test {
namespace {

XvfbDisplay* display = nullptr;

int EmbeddedIcons() {
    return EmbeddedTrayIcons();
}

class XvfbTrayTest : public MainFormGround {
  protected:
    void SetUp() override {
        if (!display->Missing().empty())
            GTEST_SKIP() << display->Missing();
    }
    void TearDown() override { form.reset(); }

    void Start(const std::string& user) {
        TMainFormOptions options;
        options.Username = user;
        options.ConnectAttempts = 1;
        options.Sound = &sound;
        options.Balloon = &balloon;
        form = std::make_unique<TMainForm>(dialog, options);
    }

    // Opens the icon's menu as a right click on the icon does and chooses its only entry.
    void ClickReminderSwitch() {
        QWidget* icon = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
                icon = widget;
        ASSERT_NE(icon, nullptr);
        const QPointF local(icon->width() / 2.0, icon->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, local, icon->mapToGlobal(local),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(icon, &press);
        QMenu* menu = form->PopupActionMenuTrayIcon;
        ASSERT_TRUE(QtPumpUntil([&] { return menu->isVisible(); }));
        ASSERT_EQ(menu->actions().size(), 1);
        QAction* entry = menu->actions().front();
        EXPECT_EQ(entry->text(), "Show reminder dialogs");
        // Choose the entry as the keyboard does: highlight it, then Enter.
        menu->setActiveAction(entry);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(menu, &enter);
        ASSERT_TRUE(QtPumpUntil([&] { return !menu->isVisible(); }));
    }

    static int32_t StoredSwitch() {
        registry::Registry reg(registry::Access::ReadOnly);
        reg.SetRootKey(registry::RootKey::CurrentUser);
        int32_t value = -1;
        if (reg.OpenKeyReadOnly(PreferencesKeyPath))
            reg.ReadInteger(ShowReminderDialogsValueName, value);
        return value;
    }

    std::unique_ptr<TMainForm> form;
};

TEST_F(XvfbTrayTest, TheHostShowsTheIconOnlyForAUserUnderControl) {
    Start("mum");
    QtPumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(EmbeddedIcons(), 0);
    form.reset();

    Start("kid");
    EXPECT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
    EXPECT_TRUE(form->TrayIcon->geometry().isValid());
    form.reset();
    EXPECT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 0; }));
}

TEST_F(XvfbTrayTest, TheReminderSwitchOfTheMenuRoundTripsThroughTheUserHive) {
    Start("kid");
    ASSERT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
    EXPECT_TRUE(form->ActionShowReminderDialogs->isChecked());
    ClickReminderSwitch();
    EXPECT_FALSE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_EQ(StoredSwitch(), 0);
    form.reset();

    Start("kid");
    ASSERT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
    EXPECT_FALSE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_FALSE(form->Notices().ShowReminderDialogs);
    ClickReminderSwitch();
    EXPECT_TRUE(form->ActionShowReminderDialogs->isChecked());
    EXPECT_EQ(StoredSwitch(), 1);
}

TEST_F(XvfbTrayTest, ThePointerOnTheIconRefreshesTheTooltip) {
    Start("kid");
    ASSERT_TRUE(QtPumpUntil([] { return EmbeddedIcons() == 1; }));
    EXPECT_EQ(form->TrayIcon->toolTip().left(21), "Time remaining: 02:00");
    // The manager changes the limit; the icon learns it when the pointer comes.
    StoreUser("kid", true, 90);
    QWidget* icon = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
            icon = widget;
    ASSERT_NE(icon, nullptr);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), icon->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(icon, &enter);
    EXPECT_EQ(form->TrayIcon->toolTip().left(21), "Time remaining: 01:30");
}

}  // namespace
}  // namespace zub::test

// The X server and the tray host must run before the QApplication connects to the display.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    zub::test::TempDir runtime;
    chmod(runtime.Path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    zub::test::XvfbDisplay tray(zub::test::XvfbDisplay::Tray::Host);
    zub::test::display = &tray;
    if (!tray.Missing().empty()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication app(argc, argv);
        return RUN_ALL_TESTS();
    }
    QApplication app(argc, argv);
    if (!zub::test::QtPumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        tray.SetMissing("trayer did not offer a system tray on the X server");
    return RUN_ALL_TESTS();
}
