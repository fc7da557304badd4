// The popup menu through the Qt objects it builds: the entries of each kind of item, lazy
// sub-menus, the blocking Popup with a real click, the observed action manager and colour map,
// and the failure message.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <memory>

#include "components/ActnPopupCtrl.h"
#include "components/XPColorMapEx.h"
#include "testsupport/Deadlines.h"

namespace {

void SendMouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// A left click on the entry, as the user gives it.
void ClickEntry(QMenu& menu, QAction* entry) {
    const QPoint at = menu.actionGeometry(entry).center();
    SendMouse(menu, QEvent::MouseMove, at, Qt::NoButton);
    SendMouse(menu, QEvent::MouseButtonPress, at, Qt::LeftButton);
    SendMouse(menu, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void FreeDeferred() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(Popup, EntriesOfEachKindAndALazySubmenu) {
    TPopupActionBarEx popup;
    int popups = 0;
    popup.OnPopup = [&](TPopupActionBarEx* Sender) {
        EXPECT_EQ(Sender, &popup);
        ++popups;
    };
    QPixmap red(16, 16);
    red.fill(Qt::red);
    const QIcon icon(red);
    popup.SetImages({QIcon(), icon});

    QAction alpha("Alpha");
    popup.Items().Add(&alpha);
    popup.Items().Add("-");
    TMenuItem* plain = popup.Items().Add("&Plain");
    int plainClicks = 0;
    plain->OnClick = [&](TMenuItem* Sender) {
        EXPECT_EQ(Sender, plain);
        ++plainClicks;
    };
    plain->Tag = 42;
    plain->ImageIndex = 1;
    plain->HelpContext = 7;
    plain->SetShortCut(QKeySequence("Ctrl+P"));
    plain->SetChecked(true);
    TMenuItem* parent = popup.Items().Add("Sub");
    parent->Add("One");
    int parentClicks = 0;
    parent->OnClick = [&](TMenuItem* Sender) {
        ++parentClicks;
        if (Sender->Count() == 1)
            Sender->Add("Two");  // filled just before it is shown
    };

    popup.popup(QPoint(10, 10));  // as a tray host shows it
    EXPECT_EQ(popups, 1);
    const QList<QAction*> entries = popup.actions();
    ASSERT_EQ(entries.size(), 4);
    // The item with an action shows the action itself; only the third item gets a wrapper.
    EXPECT_EQ(entries[0], &alpha);
    EXPECT_EQ(popup.SourceItemOf(entries[0]), popup.Items().Items(0));
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(qobject_cast<TMenuAction*>(entries[1]), nullptr);
    auto* wrapper = qobject_cast<TMenuAction*>(entries[2]);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->SourceItem(), plain);
    EXPECT_EQ(wrapper->text(), QString("&Plain"));
    EXPECT_EQ(wrapper->Tag, 42);
    EXPECT_EQ(wrapper->ImageIndex, 1);
    EXPECT_EQ(wrapper->HelpContext, 7);
    EXPECT_EQ(wrapper->shortcut(), QKeySequence("Ctrl+P"));
    EXPECT_TRUE(wrapper->isChecked());
    EXPECT_EQ(wrapper->icon().cacheKey(), icon.cacheKey());
    EXPECT_EQ(qobject_cast<TMenuAction*>(entries[3]), nullptr);

    wrapper->trigger();
    EXPECT_EQ(plainClicks, 1);
    EXPECT_TRUE(wrapper->Execute());
    EXPECT_EQ(plainClicks, 2);

    // The sub-menu holds one placeholder until it opens; then the item's OnClick runs once and
    // its children's entries replace the placeholder.
    QMenu* submenu = entries[3]->menu();
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(entries[3]->text(), QString("Sub"));
    ASSERT_EQ(submenu->actions().size(), 1);
    EXPECT_EQ(popup.SourceItemOf(submenu->actions()[0]), nullptr);
    EXPECT_EQ(parentClicks, 0);
    submenu->popup(QPoint(80, 10));
    EXPECT_EQ(parentClicks, 1);
    ASSERT_EQ(submenu->actions().size(), 2);
    EXPECT_EQ(popup.SourceItemOf(submenu->actions()[0]), parent->Items(0));
    EXPECT_EQ(submenu->actions()[1]->text(), QString("Two"));
    submenu->hide();
    submenu->popup(QPoint(80, 10));
    EXPECT_EQ(parentClicks, 1);
    EXPECT_EQ(submenu->actions().size(), 2);
    submenu->hide();
    popup.hide();

    // The next opening builds afresh; the entries of the earlier one are freed.
    const QPointer<QAction> oldWrapper = wrapper;
    const QPointer<QMenu> oldSubmenu = submenu;
    popup.popup(QPoint(10, 10));
    EXPECT_EQ(popups, 2);
    ASSERT_EQ(popup.actions().size(), 4);
    ASSERT_NE(popup.actions()[3]->menu(), nullptr);
    EXPECT_EQ(popup.actions()[3]->menu()->actions().size(), 1);
    FreeDeferred();
    EXPECT_TRUE(oldWrapper.isNull());
    EXPECT_TRUE(oldSubmenu.isNull());
    EXPECT_EQ(popup.actions()[0], &alpha);  // the application's action is never freed
    popup.hide();
}

TEST(Popup, EdgeItems) {
    TPopupActionBarEx popup;
    TMenuItem* hidden = popup.Items().Add("Hidden");
    hidden->SetVisible(false);
    hidden->Add("Child");
    popup.Items().Add("");
    auto gone = std::make_unique<QAction>("Gone");
    TMenuItem* orphan = popup.Items().Add(gone.get());
    orphan->SetCaption("Orphan");
    EXPECT_EQ(orphan->Caption(), QString("Gone"));
    gone.reset();
    EXPECT_EQ(orphan->Action(), nullptr);
    // An action parented to the popup is the application's all the same.
    auto* owned = new QAction("Owned", &popup);
    popup.Items().Add(owned);

    popup.popup(QPoint(0, 0));
    const QList<QAction*> entries = popup.actions();
    ASSERT_EQ(entries.size(), 4);
    // Invisible with children and no action: a wrapper, not a sub-menu, and invisible.
    auto* wrapper = qobject_cast<TMenuAction*>(entries[0]);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_FALSE(wrapper->isVisible());
    EXPECT_EQ(wrapper->menu(), nullptr);
    // An empty caption without an action: no wrapper.
    EXPECT_EQ(qobject_cast<TMenuAction*>(entries[1]), nullptr);
    EXPECT_TRUE(entries[1]->text().isEmpty());
    EXPECT_FALSE(entries[1]->isSeparator());
    // A freed action leaves the item without one: it gets a wrapper with its own caption.
    auto* orphanEntry = qobject_cast<TMenuAction*>(entries[2]);
    ASSERT_NE(orphanEntry, nullptr);
    EXPECT_EQ(orphanEntry->text(), QString("Orphan"));
    EXPECT_TRUE(orphanEntry->Execute());  // no OnClick: does nothing, still true
    EXPECT_EQ(entries[3], owned);
    popup.hide();
    popup.popup(QPoint(0, 0));
    FreeDeferred();
    EXPECT_EQ(popup.actions().size(), 4);
    EXPECT_EQ(popup.actions()[3], owned);
    popup.hide();
}

TEST(Popup, PopupReturnsWhenClosedAndACheckableActionFlipsOncePerClick) {
    TPopupActionBarEx popup;
    QAction reminders("Show reminder dialogs");
    reminders.setCheckable(true);
    reminders.setChecked(true);
    int triggered = 0;
    bool lastState = true;
    QObject::connect(&reminders, &QAction::triggered, [&](bool Checked) {
        ++triggered;
        lastState = Checked;
    });
    popup.Items().Add(&reminders);

    for (const bool expected : {false, true}) {
        bool clicked = false, timedOut = false;
        QTimer::singleShot(0, &popup, [&] {
            ASSERT_TRUE(popup.isVisible());
            popup.Popup(0, 0);  // while it shows: returns at once, changes nothing
            EXPECT_TRUE(popup.isVisible());
            ClickEntry(popup, &reminders);
            clicked = true;
        });
        // A menu that does not close fails the test here instead of hanging it; the watchdog goes
        // with the round, so it can never fire into a later one.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &popup, [&] {
            timedOut = true;
            popup.hide();
        });
        watchdog.start(zub::test::kWaitDeadline);
        popup.Popup(20, 20);
        ASSERT_FALSE(timedOut);
        EXPECT_TRUE(clicked);
        EXPECT_FALSE(popup.isVisible());
        EXPECT_EQ(reminders.isChecked(), expected);
        EXPECT_EQ(lastState, expected);
        EXPECT_EQ(triggered, expected ? 2 : 1);
    }
}

TEST(Popup, ObservesItsActionManagerAndColorMap) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    ASSERT_NE(fusion, nullptr);
    TPopupActionBarEx popup;
    popup.Items().Add("Item");
    auto manager = std::make_unique<QWidget>();
    manager->setStyle(fusion.get());
    auto map = std::make_unique<TXPColorMapEx>();
    map->LoadStoredColors();

    popup.SetActionManager(manager.get());
    popup.popup(QPoint(0, 0));
    EXPECT_EQ(popup.style(), fusion.get());
    EXPECT_TRUE(popup.styleSheet().isEmpty());
    popup.hide();
    popup.SetColorMap(map.get());
    EXPECT_EQ(popup.ColorMap(), map.get());
    popup.popup(QPoint(0, 0));
    EXPECT_EQ(popup.styleSheet(), map->StyleSheet());
    popup.hide();

    // Freed: the properties clear themselves and the next popup falls back.
    manager.reset();
    map.reset();
    EXPECT_EQ(popup.ActionManager(), nullptr);
    EXPECT_EQ(popup.ColorMap(), nullptr);
    popup.popup(QPoint(0, 0));
    EXPECT_EQ(popup.style(), QApplication::style());
    EXPECT_TRUE(popup.styleSheet().isEmpty());
    EXPECT_EQ(popup.actions().size(), 1);
    popup.hide();

    EXPECT_TRUE(popup.Shadows());
    EXPECT_FALSE(popup.windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    popup.SetShadows(false);
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    popup.SetShadows(true);
    EXPECT_FALSE(popup.windowFlags().testFlag(Qt::NoDropShadowWindowHint));
}

TEST(Popup, WithoutItsInternalManagerItShowsNothing) {
    TPopupActionBarEx popup;
    popup.setObjectName("PopupActionMenuTrayIcon");
    int popups = 0;
    popup.OnPopup = [&](TPopupActionBarEx*) { ++popups; };
    popup.Items().Add("Item");
    delete popup.InternalManager();
    try {
        popup.Popup(0, 0);
        ADD_FAILURE() << "no EActionBarError";
    } catch (const EActionBarError& e) {
        EXPECT_STREQ(e.what(),
                     "PopupActionMenuTrayIcon ActionManager property has not been assigned");
    }
    EXPECT_EQ(popups, 1);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_TRUE(popup.actions().isEmpty());

    // Opened by a host instead: no exception crosses the event loop, and the menu closes again.
    popup.popup(QPoint(0, 0));
    EXPECT_EQ(popups, 2);
    EXPECT_TRUE(popup.actions().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_FALSE(popup.isVisible());
}

}  // namespace
