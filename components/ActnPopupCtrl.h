#pragma once

// A popup menu that keeps the classic tree of menu items (TMenuItem) and shows it as a QMenu in
// the look of a colour map, building its entries afresh each time it opens and each sub-menu only
// when that opens.
//
// Usage:
//   auto* popup = new TPopupActionBarEx(this);
//   popup->setObjectName("PopupActionMenuMain");
//   popup->SetActionManager(this);                  // the widget whose style the popup takes
//   popup->SetColorMap(colorMap);                   // TXPColorMapEx, or none
//   popup->Items().Add(actionDailyTimeLimits);      // an item bound to an action
//   popup->Items().Add("-");                        // a separator
//   popup->Popup(pos.x(), pos.y());                 // screen point; returns when it has closed
// or, for a tray icon, whose host shows the menu itself:
//   trayIcon->setContextMenu(popup);                // entries are built when the host opens it
//
// The entries of one opening (the Qt objects it builds):
//   - an item with visible children: a sub-menu entry whose menu holds one placeholder until it
//     opens; then the item's OnClick runs once (so the application can fill its children) and
//     the placeholder gives way to the children's entries;
//   - an item without an action, with a caption other than "" and "-": a TMenuAction that wraps
//     it (caption, check mark, icon from Images[ImageIndex], shortcut, enabled, visible, Tag and
//     HelpContext copied); triggering it runs the item's OnClick;
//   - an item with an action: that QAction itself, as it stands (text, check mark, icon, enabled,
//     visible come from the action, as an item bound to an action takes them in the original);
//     a checkable action flips exactly once per click (Qt toggles it; connect to
//     triggered(bool checked) and take the new state from there, never flip it again);
//   - "-": a separator; an empty caption without an action: an empty entry that does nothing.
// Only ampersands in the captions give access keys.
//
// ActionManager and ColorMap are observed, not owned: when either is destroyed the property
// clears itself, and later popups take the application's style and no colour map. Shadows adds or
// removes Qt's NoDropShadowWindowHint. The entries and wrapping actions of one opening are freed
// when the next one is built, or with the popup.

#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "components/XPColorMapEx.h"

class QAction;

// Raised by Popup when it has nothing to bind its entries to: the text is "<Name> ActionManager
// property has not been assigned".
class EActionBarError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One item of the menu tree; an item owns its children. While Action is set, Caption, Visible,
// Enabled, Checked and ShortCut read the action's (the item's own values apply again once the
// action is gone or unset).
class TMenuItem : public QObject {
    Q_OBJECT

  public:
    explicit TMenuItem(const QString& Caption = QString());
    explicit TMenuItem(QAction* Action);
    ~TMenuItem() override;

    QString Caption() const;
    void SetCaption(const QString& Value) { FCaption = Value; }
    QAction* Action() const { return FAction; }
    void SetAction(QAction* Value) { FAction = Value; }
    bool Visible() const;
    void SetVisible(bool Value) { FVisible = Value; }
    bool Enabled() const;
    void SetEnabled(bool Value) { FEnabled = Value; }
    bool Checked() const;
    void SetChecked(bool Value) { FChecked = Value; }
    QKeySequence ShortCut() const;
    void SetShortCut(const QKeySequence& Value) { FShortCut = Value; }

    int32_t ImageIndex = -1;
    int32_t HelpContext = 0;
    intptr_t Tag = 0;
    // Runs when a wrapping action of the item is triggered, and before the item's sub-menu fills.
    std::function<void(TMenuItem* Sender)> OnClick;

    int Count() const { return int(FItems.size()); }
    TMenuItem* Items(int Index) const { return FItems.at(size_t(Index)).get(); }
    TMenuItem* Parent() const { return FParent; }
    TMenuItem* Add(std::unique_ptr<TMenuItem> Item);
    TMenuItem* Add(const QString& Caption);
    TMenuItem* Add(QAction* Action);
    void Delete(int Index);
    void Clear();

  private:
    QString FCaption;
    QPointer<QAction> FAction;
    bool FVisible = true;
    bool FEnabled = true;
    bool FChecked = false;
    QKeySequence FShortCut;
    TMenuItem* FParent = nullptr;
    std::vector<std::unique_ptr<TMenuItem>> FItems;
};

// The action that stands for an item without an action of its own.
class TMenuAction : public QAction {
    Q_OBJECT

  public:
    TMenuAction(QObject* Owner, TMenuItem* MenuItem);

    TMenuItem* SourceItem() const { return FSourceItem; }
    // Runs the item's OnClick with the item as Sender when it has one; true in every case.
    bool Execute();

    intptr_t Tag = 0;
    int32_t ImageIndex = -1;
    int32_t HelpContext = 0;

  private:
    QPointer<TMenuItem> FSourceItem;
};

class TPopupActionBarEx : public QMenu {
    Q_OBJECT

  public:
    explicit TPopupActionBarEx(QWidget* parent = nullptr);
    ~TPopupActionBarEx() override;

    // The root of the item tree.
    TMenuItem& Items() { return FItems; }
    const QList<QIcon>& Images() const { return FImages; }
    void SetImages(const QList<QIcon>& Value) { FImages = Value; }
    // Runs each time the popup opens, before its entries are built.
    std::function<void(TPopupActionBarEx* Sender)> OnPopup;

    QWidget* ActionManager() const { return FActionManager; }
    void SetActionManager(QWidget* Value);
    TXPColorMapEx* ColorMap() const { return FColorMap; }
    void SetColorMap(TXPColorMapEx* Value);
    bool Shadows() const { return FShadows; }
    void SetShadows(bool Value);

    // Shows the menu at the screen point (X, Y) and returns when it has closed, after the chosen
    // entry has run. Does nothing while the popup is showing. Raises EActionBarError, showing
    // nothing, when the internal manager is gone.
    void Popup(int X, int Y);

    // The holder of the wrapping actions and the other entries this popup builds; it belongs to
    // the popup.
    QObject* InternalManager() const { return FInternalManager; }
    // The item an entry of the present opening stands for, or nullptr.
    TMenuItem* SourceItemOf(const QAction* Entry) const;

  private:
    void Prepare();
    void OpenedByHost();
    void FreeEntries();
    void BuildClientItems(QMenu* Menu, TMenuItem* MenuItem);
    void FillSubmenu(QMenu* Submenu);
    void ApplyStyle();
    void ApplyShadow();

    struct Submenu {
        QPointer<TMenuItem> item;
        bool filled = false;
    };

    TMenuItem FItems;
    QList<QIcon> FImages;
    QPointer<QWidget> FActionManager;
    QPointer<TXPColorMapEx> FColorMap;
    bool FShadows = true;
    QPointer<QObject> FInternalManager;
    QPointer<QStyle> FAppliedStyle;
    bool FShowing = false;
    bool FPreparedByPopup = false;
    std::unordered_map<const QAction*, QPointer<TMenuItem>> FEntryItems;
    std::unordered_map<const QMenu*, Submenu> FSubmenus;
    std::vector<QPointer<QObject>> FBuilt;
};
