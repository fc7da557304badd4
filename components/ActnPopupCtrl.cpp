/*
 * Shows a tree of TMenuItem as the entries of a QMenu, building them afresh at each opening. Popup
 * and a host that shows the menu itself both emit aboutToShow: Popup runs Prepare before exec and
 * sets FPreparedByPopup, so OpenedByHost builds only when Popup did not. Prepare runs OnPopup,
 * applies style and colour map, frees the previous opening's objects and builds the top level.
 * Each sub-menu stays a placeholder until its own aboutToShow reaches FillSubmenu. FBuilt,
 * FEntryItems and FSubmenus hold one opening's objects and are emptied together by FreeEntries.
 */
#include "components/ActnPopupCtrl.h"

#include <QAction>
#include <QMetaObject>
#include <QStyle>
#include <QtGlobal>
#include <exception>

namespace {

// Handlers run from Qt's event loop here, which no exception may cross.
template <typename Handler>
void RunHandler(const char* What, Handler&& Run) {
    // Any exception is logged through qWarning with What as its prefix, and the handler's work
    // stops there.
    try {
        Run();
    } catch (const std::exception& e) {
        qWarning("%s raised: %s", What, e.what());
    } catch (...) {
        qWarning("%s raised an exception", What);
    }
}

void RemoveEntries(QMenu& Menu) {
    // removeAction, not clear(): clear() deletes the actions the menu is parent of, and an
    // application may have made its own actions children of the popup.
    for (QAction* entry : Menu.actions())
        Menu.removeAction(entry);
}

}  // namespace

TMenuItem::TMenuItem(const QString& Caption) : FCaption(Caption) {}

TMenuItem::TMenuItem(QAction* Action) : FAction(Action) {}

TMenuItem::~TMenuItem() = default;

QString TMenuItem::Caption() const {
    return FAction ? FAction->text() : FCaption;
}

bool TMenuItem::Visible() const {
    return FAction ? FAction->isVisible() : FVisible;
}

bool TMenuItem::Enabled() const {
    return FAction ? FAction->isEnabled() : FEnabled;
}

bool TMenuItem::Checked() const {
    return FAction ? FAction->isChecked() : FChecked;
}

QKeySequence TMenuItem::ShortCut() const {
    return FAction ? FAction->shortcut() : FShortCut;
}

// Takes ownership and sets the child's parent; the returned pointer lives as long as the child
// stays in FItems.
TMenuItem* TMenuItem::Add(std::unique_ptr<TMenuItem> Item) {
    Item->FParent = this;
    FItems.push_back(std::move(Item));
    return FItems.back().get();
}

TMenuItem* TMenuItem::Add(const QString& Caption) {
    return Add(std::make_unique<TMenuItem>(Caption));
}

TMenuItem* TMenuItem::Add(QAction* Action) {
    return Add(std::make_unique<TMenuItem>(Action));
}

// Index must lie in [0, Count()); erasing destroys that child and its whole subtree.
void TMenuItem::Delete(int Index) {
    FItems.erase(FItems.begin() + Index);
}

void TMenuItem::Clear() {
    FItems.clear();
}

TMenuAction::TMenuAction(QObject* Owner, TMenuItem* MenuItem)
    : QAction(Owner), FSourceItem(MenuItem) {
    // The handler goes through RunHandler, so an OnClick that throws is logged instead of leaving
    // the slot.
    connect(this, &QAction::triggered, this,
            [this] { RunHandler("A menu item's OnClick", [this] { Execute(); }); });
}

bool TMenuAction::Execute() {
    // FSourceItem is a QPointer: if the item was destroyed after the entries were built, nothing
    // runs.
    if (FSourceItem && FSourceItem->OnClick)
        FSourceItem->OnClick(FSourceItem);
    return true;
}

TPopupActionBarEx::TPopupActionBarEx(QWidget* parent) : QMenu(parent) {
    // FInternalManager is the parent of every wrapping action, placeholder and empty entry, so
    // those are not children of the menu.
    FInternalManager = new QObject(this);
    FInternalManager->setObjectName(QStringLiteral("InternalManager"));
    // aboutToShow comes both from Popup's exec and from a host's own show; OpenedByHost tells the
    // two apart.
    connect(this, &QMenu::aboutToShow, this, &TPopupActionBarEx::OpenedByHost);
}

TPopupActionBarEx::~TPopupActionBarEx() {
    // The sub-menus' signals reach this object: free what was built while it is still whole.
    for (const QPointer<QObject>& built : FBuilt)
        delete built.data();
    // Runs after FBuilt so that anything still parented to the manager goes with it; a null
    // QPointer makes this delete do nothing.
    delete FInternalManager.data();
}

void TPopupActionBarEx::SetActionManager(QWidget* Value) {
    if (Value != FActionManager)
        FActionManager = Value;
}

void TPopupActionBarEx::SetColorMap(TXPColorMapEx* Value) {
    if (Value != FColorMap)
        FColorMap = Value;
}

void TPopupActionBarEx::SetShadows(bool Value) {
    FShadows = Value;
    ApplyShadow();
}

void TPopupActionBarEx::ApplyShadow() {
    // Changing the window flags of a shown window would hide it; the next opening applies them.
    const bool noShadow = !FShadows;
    // With FShadows true, noShadow is false, so a set hint is cleared; nothing is touched when the
    // flag already matches.
    if (!isVisible() && windowFlags().testFlag(Qt::NoDropShadowWindowHint) != noShadow)
        setWindowFlag(Qt::NoDropShadowWindowHint, noShadow);
}

void TPopupActionBarEx::ApplyStyle() {
    // The style of the action manager when it has one of its own, else the application's.
    QStyle* wanted = nullptr;
    // A style-sheet style on the action manager is passed over, so the popup keeps the
    // application's style and takes only the colour map's sheet.
    if (FActionManager && FActionManager->testAttribute(Qt::WA_SetStyle) &&
        !FActionManager->style()->inherits("QStyleSheetStyle"))
        wanted = FActionManager->style();
    // setStyle(nullptr) returns to the application's style; FAppliedStyle avoids setting the same
    // style again at each opening.
    if (wanted != FAppliedStyle.data()) {
        setStyle(wanted);
        FAppliedStyle = wanted;
    }
    setStyleSheet(FColorMap ? FColorMap->StyleSheet() : QString());
}

TMenuItem* TPopupActionBarEx::SourceItemOf(const QAction* Entry) const {
    const auto it = FEntryItems.find(Entry);
    // FreeEntries empties this map, so entries of an earlier opening give nullptr, as does an item
    // destroyed since.
    return it == FEntryItems.end() ? nullptr : it->second.data();
}

void TPopupActionBarEx::Popup(int X, int Y) {
    // FShowing stops a handler run inside exec's nested loop from opening the popup again.
    if (FShowing || isVisible())
        return;
    // If Prepare throws, neither flag has been set yet, so a later Popup or host show works as
    // usual.
    Prepare();
    ApplyShadow();
    const QPointer<TPopupActionBarEx> self(this);
    FShowing = true;
    FPreparedByPopup = true;
    exec(QPoint(X, Y));
    // A handler run during exec may have destroyed the popup; then no member may be touched.
    if (!self)
        return;
    FShowing = false;
    FPreparedByPopup = false;
}

void TPopupActionBarEx::OpenedByHost() {
    // The flag is consumed here, so the next host show builds again.
    if (FPreparedByPopup) {
        FPreparedByPopup = false;
        return;
    }
    // Shown by someone else (a tray host, QMenu::popup): build here, and show nothing on failure.
    try {
        Prepare();
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        FreeEntries();
        // Queued, so the hide runs after the show that emitted aboutToShow has finished, and the
        // menu shows nothing.
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
}

void TPopupActionBarEx::Prepare() {
    // OnPopup runs first so the application can change the items, images or properties this
    // opening uses; if the check below throws, the previous entries stay.
    if (OnPopup)
        OnPopup(this);
    if (!FInternalManager)
        throw EActionBarError(
            (objectName() + QStringLiteral(" ActionManager property has not been assigned"))
                .toStdString());
    ApplyStyle();
    FreeEntries();
    BuildClientItems(this, &FItems);
}

void TPopupActionBarEx::FreeEntries() {
    RemoveEntries(*this);
    // Later, not now: the entry that is being triggered may be among them.
    for (const QPointer<QObject>& built : FBuilt)
        if (built)
            built->deleteLater();
    // With the maps emptied, a queued aboutToShow of an old sub-menu finds no FSubmenus entry and
    // FillSubmenu returns.
    FBuilt.clear();
    FEntryItems.clear();
    FSubmenus.clear();
}

void TPopupActionBarEx::BuildClientItems(QMenu* Menu, TMenuItem* MenuItem) {
    const auto image = [this](int32_t index) {
        // ImageIndex -1, or 3 with two images, gives an empty icon.
        return index >= 0 && index < FImages.size() ? FImages.at(index) : QIcon();
    };
    for (int i = 0; i < MenuItem->Count(); ++i) {
        TMenuItem* item = MenuItem->Items(i);
        const QString caption = item->Caption();
        QAction* entry = nullptr;
        // An item whose children are hidden builds as a plain entry in one of the branches below.
        if (item->Count() > 0 && item->Visible()) {
            // A placeholder makes it a sub-menu; the real entries come when it opens.
            auto* submenu = new QMenu(caption, Menu);
            // Parented to the manager, not to the sub-menu, so RemoveEntries in FillSubmenu only
            // detaches it and FreeEntries frees it.
            auto* placeholder = new QAction(FInternalManager);
            submenu->addAction(placeholder);
            FBuilt.emplace_back(submenu);
            FBuilt.emplace_back(placeholder);
            FSubmenus[submenu] = Submenu{item, false};
            connect(submenu, &QMenu::aboutToShow, this, [this, submenu] { FillSubmenu(submenu); });
            entry = submenu->menuAction();
            entry->setIcon(item->Action() ? item->Action()->icon() : image(item->ImageIndex));
            entry->setEnabled(item->Enabled());
            entry->setShortcut(item->ShortCut());
        } else if (!item->Action() && !caption.isEmpty() && caption != QLatin1String("-")) {
            auto* action = new TMenuAction(FInternalManager, item);
            FBuilt.emplace_back(action);
            action->Tag = item->Tag;
            action->ImageIndex = item->ImageIndex;
            action->HelpContext = item->HelpContext;
            action->setVisible(item->Visible());
            // Only a checked item becomes checkable, so an unchecked one shows no check box.
            action->setCheckable(item->Checked());
            action->setChecked(item->Checked());
            action->setText(caption);
            action->setShortcut(item->ShortCut());
            action->setEnabled(item->Enabled());
            action->setIcon(image(item->ImageIndex));
            entry = action;
        } else if (item->Action()) {
            // The application's action goes in as it is and never enters FBuilt, so the popup
            // never frees it.
            entry = item->Action();
        } else {
            entry = new QAction(FInternalManager);
            FBuilt.emplace_back(entry);
            entry->setSeparator(caption == QLatin1String("-"));
            entry->setVisible(item->Visible());
            entry->setEnabled(item->Enabled());
        }
        Menu->addAction(entry);
        // Every kind of entry is recorded, including an application's shared action.
        FEntryItems[entry] = item;
    }
}

void TPopupActionBarEx::FillSubmenu(QMenu* Submenu) {
    const auto it = FSubmenus.find(Submenu);
    if (it == FSubmenus.end() || it->second.filled)
        return;
    // Marked filled before OnClick, so an aboutToShow arising inside the handler does not fill
    // twice.
    it->second.filled = true;
    const QPointer<TMenuItem> source = it->second.item;
    if (!source)
        return;
    const QPointer<TPopupActionBarEx> self(this);
    // The item's own click first, so that the application can fill its children now.
    if (source->OnClick)
        RunHandler("A menu item's OnClick", [&] { source->OnClick(source); });
    // it is not used past OnClick: the handler may change FSubmenus, so the sub-menu is looked up
    // again; nested sub-menus built below add their own entries.
    if (!self || !source || FSubmenus.find(Submenu) == FSubmenus.end())
        return;
    RemoveEntries(*Submenu);
    BuildClientItems(Submenu, source);
}
