/*
 * Builds and runs the manager's main window. The constructor reads the preferences, converts the
 * pictures into icons and makes the actions, then hangs them on the menu, tool bar and list popup.
 * It lays out the list and status bar and starts trying to reach the service over the pipe, the
 * later tries coming from a timer. Showing the window checks administrator rights and fills the
 * list from the user records. Each list item keeps the address of its record, which SelectedUser
 * reads back. Each record owns a progress bar that is parented to the list's viewport and placed
 * over the last column.
 */
#include "manager/Main.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <vector>

#include "components/ActnPopupCtrl.h"
#include "components/KyProgressBar.h"
#include "components/VistaSupport.h"
#include "components/XPColorMapEx.h"
#include "manager/About.h"
#include "manager/AdjustBonusTime.h"
#include "manager/DailyTimeLimits.h"
#include "manager/DetailedTimeUsage.h"
#include "manager/HH.h"
#include "manager/LogViewer.h"
#include "manager/MainPictures.h"
#include "manager/MessageDlg.h"
#include "manager/UsageReport.h"
#include "manager/UserListModel.h"
#include "pipes/PipeClient.h"
#include "pipes/PipeStreams.h"
#include "platform/core/Clock.h"
#include "platform/qtloop/QtDispatcherPump.h"
#include "shared/WindowsUsers.h"
#include "shared/WindowsUsersGui.h"

namespace {

constexpr char kProgramTitle[] = "Kestrova";
constexpr TColor kBarColor1 = 0xF0CAA6;
constexpr TColor kBarColor2 = 0x800000;  // navy
constexpr int kStatusPanel1Width = 50;
// The storage icons sit this far from the status bar's right edge; on a 582-pixel bar they land at
// x 546.
constexpr int kStorageIconFromRight = 36;

// The bars show no hints: the filter eats the tooltip events of the widgets it watches, since a
// tool button would show its action's text as one.
class TNoHints : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Returns true for a tooltip event, which swallows it; every other event goes to the base
    // filter, which lets it pass.
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        return Event->type() == QEvent::ToolTip || QObject::eventFilter(Watched, Event);
    }
};

// The deleter handed to each record's ProgressBarPtr in RebuildUserList, so a bar made with new is
// freed with delete.
void FreeBar(TKyProgressBar* Bar) {
    delete Bar;
}

// The label is a child of the status bar but is not added to its layout, so its position is set by
// hand, first in CreateStatusBar and then in FormResize.
QLabel* StorageIcon(QWidget* Parent, const char* Name, const QImage& Picture, const char* Hint) {
    auto* icon = new QLabel(Parent);
    icon->setObjectName(Name);
    icon->setPixmap(QPixmap::fromImage(Picture));
    icon->setFixedSize(16, 16);
    icon->setToolTip(Hint);
    return icon;
}

}  // namespace

// CreateDialogs runs after FormCreate, so the dialogs are given preferences that ReadPrefs has
// already filled. The seams are set before either, ready for FormShow.
TMainForm::TMainForm(QWidget* Parent) : QMainWindow(Parent) {
    setObjectName("MainForm");
    setWindowTitle("MainForm");
    IsAdminCheck = [] { return zub::IsAdmin(); };
    ShowModal = [](QDialog& Dialog) { return Dialog.exec(); };
    // Queued, so the quit runs only after the event being handled returns; a call from FormShow
    // lets the show finish first.
    Terminate = [] {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    FormCreate();
    CreateDialogs();
}

// FormDestroy frees the pipe client and then the users inside the destructor body, ahead of the
// dialogs, which go with the other members. The list view is a child widget and is deleted later
// by the base class, so the bars the users own still have their parent when they are freed.
TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::FormCreate() {
    // No display name: the platform would append it to every other window's caption; without
    // one the display name reads as the application's name.
    QApplication::setApplicationName(kProgramTitle);
    setWindowTitle(kProgramTitle);
    setWindowIcon(QIcon(QPixmap::fromImage(ProgramPicture())));
    // CustomizeWindowHint makes only the listed hints apply, so the window gets no maximize
    // button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    zub::ReadPrefs(FPrefs);

    ImageListMain32b = MainPictures();
    try {
        zub::ConvertTo32BitImageList(&ImageListMain32b);
    } catch (const zub::EInvalidOperation&) {
        // The list is left as it was; the window shows its pictures unconverted.
    }
    // icons_ keeps the pictures' order, so a picture index such as piRefresh or a row's ImageIndex
    // selects the matching icon; at() throws on an index out of range.
    for (const QImage& picture : ImageListMain32b)
        icons_.append(QIcon(QPixmap::fromImage(picture)));

    FUsers = std::make_unique<zub::TZubUsers>();

    pump_ = new zub::QtDispatcherPump(this);
    FPipeClient = std::make_unique<zub::TPipeClient>();
    FPipeClient->SetPipeName(zub::ServicePipeName);
    // The lambda captures this; FormDestroy frees the client before the window goes, so no message
    // can reach a destroyed window.
    FPipeClient->OnPipeMessage = [this](zub::TObject* Sender, uint32_t Pipe, zub::TStream& Stream) {
        PipeClientPipeMessage(Sender, Pipe, Stream);
    };

    // Order matters: the actions must exist before the menus and list use them, and CreateMenus
    // makes XPColorMapEx, which CreateList hands to the popup.
    CreateActions();
    CreateMenus();
    CreateList();
    CreateStatusBar();
    ApplyDefaultUIFont(*this);
    menuBar()->setFont(font());

    // Centres the window in the screen's free area. For a 1920x1040 area at 0,0, its centre
    // (959,519) minus the rect's centre (290,150) gives the position (669,369). Without a primary
    // screen the position is left as it is.
    resize(582, 302);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // The service may still be starting: the tries go on in the background, so the window
    // never waits for them.
    connectTimer_ = new QTimer(this);
    connectTimer_->setInterval(kDefaultConnectRetryMs);
    connect(connectTimer_, &QTimer::timeout, this, &TMainForm::ConnectTry);
    // The first try is made at once. The timer is started only by ConnectTry, and only if this try
    // fails.
    ConnectTry();
}

// Each call made while not connected counts as one try. The timer stops on success or at the
// limit, and an already connected client stops it without counting. With 7 tries and 5000 ms, the
// constructor makes try 1 and the timer makes tries 2 to 7, the last about 30 seconds after start.
void TMainForm::ConnectTry() {
    if (FPipeClient->IsConnected()) {
        connectTimer_->stop();
        return;
    }
    ++connectTries_;
    if (FPipeClient->Connect(0, true) || connectTries_ >= kConnectTries)
        connectTimer_->stop();
    else if (!connectTimer_->isActive())
        connectTimer_->start();
}

void TMainForm::SetConnectRetryInterval(int Milliseconds) {
    connectTimer_->setInterval(Milliseconds);
}

// The actions are made from a table. A Picture of -1 means no icon; any other value indexes
// icons_, which FormCreate has already filled. Each action's address is written into its member
// through the Action pointer.
void TMainForm::CreateActions() {
    struct Def {
        QAction** Action;
        const char* Name;
        const char* Category;
        const char* Caption;
        int Picture;
        void (TMainForm::*Execute)();
    };
    const Def defs[] = {
        {&AMFileExit, "AMFileExit", "File", "&Exit", -1, &TMainForm::AMFileExitExecute},
        {&AMEditDailyTimeLimits, "AMEditDailyTimeLimits", "Users", "&Daily time limits...",
         piDailyTimeLimits, &TMainForm::AMEditDailyTimeLimitsExecute},
        {&AMEditDetailedTimeUsage, "AMEditDetailedTimeUsage", "Users", "De&tailed time usage...",
         piDetailedTimeUsage, &TMainForm::AMEditDetailedTimeUsageExecute},
        {&AMEditIncreaseTodaysLimit, "AMEditIncreaseTodaysLimit", "Users",
         "&Increase bonus time...", piIncreaseBonus, &TMainForm::AMEditIncreaseTodaysLimitExecute},
        {&AMEditDecreaseTodaysLimit, "AMEditDecreaseTodaysLimit", "Users",
         "D&ecrease bonus time...", piDecreaseBonus, &TMainForm::AMEditDecreaseTodaysLimitExecute},
        {&AMEditRefresh, "AMEditRefresh", "Tools", "&Refresh user data", piRefresh,
         &TMainForm::AMEditRefreshExecute},
        {&AMToolsUsageReport, "AMToolsUsageReport", "Tools", "&Time usage report...", piUsageReport,
         &TMainForm::AMToolsUsageReportExecute},
        {&AMToolsPreferences, "AMToolsPreferences", "Tools", "&Preferences...", piPreferences,
         &TMainForm::AMToolsPreferencesExecute},
        {&AMToolsLog, "AMToolsLog", "Tools", "&View logfile...", piLogfile,
         &TMainForm::AMToolsLogExecute},
        {&AMHelpHelp, "AMHelpHelp", "Help", "&Help", piHelp, &TMainForm::AMHelpHelpExecute},
        {&AMHelpAbout, "AMHelpAbout", "Help", "&About...", piAbout, &TMainForm::AMHelpAboutExecute},
    };
    for (const Def& def : defs) {
        auto* action = new QAction(def.Caption, this);
        action->setObjectName(def.Name);
        action->setProperty("Category", def.Category);
        if (def.Picture >= 0)
            action->setIcon(icons_.at(def.Picture));
        connect(action, &QAction::triggered, this, def.Execute);
        *def.Action = action;
    }
    // The action is also added to the window, so F1 works wherever the focus lies, not only
    // through the Help menu.
    AMHelpHelp->setShortcut(Qt::Key_F1);
    AMHelpHelp->setShortcutContext(Qt::ApplicationShortcut);
    addAction(AMHelpHelp);
}

void TMainForm::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("ActionMainMenuBar");
    QMenu* file = bar->addMenu("&File");
    file->addAction(AMFileExit);
    QMenu* users = bar->addMenu("&Users");
    users->addAction(AMEditDailyTimeLimits);
    users->addAction(AMEditDetailedTimeUsage);
    users->addSeparator();
    users->addAction(AMEditIncreaseTodaysLimit);
    users->addAction(AMEditDecreaseTodaysLimit);
    QMenu* tools = bar->addMenu("&Tools");
    tools->addAction(AMEditRefresh);
    tools->addAction(AMToolsUsageReport);
    tools->addSeparator();
    tools->addAction(AMToolsPreferences);
    tools->addAction(AMToolsLog);
    QMenu* help = bar->addMenu("&Help");
    help->addAction(AMHelpHelp);
    help->addSeparator();
    help->addAction(AMHelpAbout);

    // The tool bar carries a subset of the actions; File, Preferences, the log and Help are
    // reached only from the menus.
    ActionToolBar = addToolBar("ActionToolBar");
    ActionToolBar->setObjectName("ActionToolBar");
    ActionToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ActionToolBar->setMovable(false);
    ActionToolBar->setFloatable(false);
    ActionToolBar->setMinimumHeight(26);
    ActionToolBar->setIconSize(QSize(16, 16));
    ActionToolBar->addAction(AMEditDailyTimeLimits);
    ActionToolBar->addAction(AMEditDetailedTimeUsage);
    ActionToolBar->addSeparator();
    ActionToolBar->addAction(AMEditIncreaseTodaysLimit);
    ActionToolBar->addAction(AMEditDecreaseTodaysLimit);
    ActionToolBar->addSeparator();
    ActionToolBar->addAction(AMEditRefresh);
    ActionToolBar->addAction(AMToolsUsageReport);

    auto* noHints = new TNoHints(this);
    bar->installEventFilter(noHints);
    ActionToolBar->installEventFilter(noHints);
    // The filter reaches only the tool buttons that exist at this point, so every tool-bar action
    // must be added above this loop.
    for (QWidget* button : ActionToolBar->findChildren<QWidget*>())
        button->installEventFilter(noHints);

    XPColorMapEx = new TXPColorMapEx(this);
    XPColorMapEx->setObjectName("XPColorMapEx");
    // The colour map is loaded and attached here, before CreateList passes it to the popup.
    XPColorMapEx->LoadStoredColors();
    XPColorMapEx->Attach(bar);
    XPColorMapEx->Attach(ActionToolBar);
}

void TMainForm::CreateList() {
    ListViewUsers_ = new QTreeWidget(this);
    ListViewUsers_->setObjectName("ListViewUsers");
    ListViewUsers_->setColumnCount(5);
    ListViewUsers_->setHeaderLabels(
        {"User", "Time limit", "Bonus time", "Time usage", "Time remaining"});
    ListViewUsers_->setRootIsDecorated(false);
    ListViewUsers_->setItemsExpandable(false);
    ListViewUsers_->setUniformRowHeights(true);
    ListViewUsers_->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewUsers_->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewUsers_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewUsers_->setIconSize(QSize(16, 16));
    ListViewUsers_->setAllColumnsShowFocus(true);
    QHeaderView* header = ListViewUsers_->header();
    header->setSectionsMovable(false);
    // The last section does not stretch, so the section sizes PlaceBar adds up stay equal to
    // kColumnWidths.
    header->setStretchLastSection(false);
    // A minimum of 0 lets any width in kColumnWidths be applied without being raised.
    header->setMinimumSectionSize(0);
    for (int column = 0; column < 5; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, kColumnWidths[column]);
    }
    setCentralWidget(ListViewUsers_);
    connect(ListViewUsers_, &QTreeWidget::itemSelectionChanged, this,
            &TMainForm::ListViewUsersSelectItem);
    connect(ListViewUsers_, &QTreeWidget::itemDoubleClicked, this,
            &TMainForm::ListViewUsersDblClick);

    PopupActionMenuMain_ = new TPopupActionBarEx(this);
    PopupActionMenuMain_->setObjectName("PopupActionMenuMain");
    PopupActionMenuMain_->SetActionManager(this);
    PopupActionMenuMain_->SetColorMap(XPColorMapEx);
    PopupActionMenuMain_->SetImages(icons_);
    TMenuItem& items = PopupActionMenuMain_->Items();
    items.Add(AMEditDailyTimeLimits)->setObjectName("PopupMenuEditUserLimits");
    items.Add(AMEditDetailedTimeUsage)->setObjectName("PopupMenuEditUsageDetails");
    items.Add("-")->setObjectName("PopupMenuSeparator1");
    items.Add(AMEditIncreaseTodaysLimit)->setObjectName("PopupMenuIncreaseTodaysLimit");
    items.Add(AMEditDecreaseTodaysLimit)->setObjectName("PopupMenuDecreaseTodaysLimit");
    ListViewUsers_->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area such as the tree view, the requested position is in viewport coordinates,
    // hence the viewport's mapToGlobal.
    connect(ListViewUsers_, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
        const QPoint global = ListViewUsers_->viewport()->mapToGlobal(At);
        PopupActionMenuMain_->Popup(global.x(), global.y());
    });
}

void TMainForm::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    bar->setSizeGripEnabled(false);
    StatusPanel0 = new QLabel(bar);
    StatusPanel0->setObjectName("StatusPanel0");
    // Stretch 1 gives the text panel all the width not taken by the permanent 50-pixel panel on
    // the right.
    bar->addWidget(StatusPanel0, 1);
    StatusPanel1 = new QWidget(bar);
    StatusPanel1->setObjectName("StatusPanel1");
    StatusPanel1->setFixedWidth(kStatusPanel1Width);
    bar->addPermanentWidget(StatusPanel1);
    ImageLocalRegistry = StorageIcon(bar, "ImageLocalRegistry", LocalRegistryPicture(),
                                     "User data is stored locally");
    ImageRemoteRegistry = StorageIcon(bar, "ImageRemoteRegistry", RemoteRegistryPicture(),
                                      "User data is stored on a network computer");
    // This is only a first position; FormResize puts both icons at their place from the bar's
    // width. The two icons share one spot, and UpdateStatusBar shows one of them.
    ImageLocalRegistry->move(0, 2);
    ImageRemoteRegistry->move(0, 2);
    ImageLocalRegistry->hide();
    ImageRemoteRegistry->hide();
}

// Each dialog is owned by a unique_ptr and also has the window as its Qt parent. The unique_ptr
// deletes it first, which takes it out of the window's children.
void TMainForm::CreateDialogs() {
    DailyTimeLimitsForm_ = std::make_unique<TDailyTimeLimitsForm>(FPrefs, this);
    AdjustBonusTimeForm_ = std::make_unique<TAdjustBonusTimeForm>(this);
    PreferencesForm_ = std::make_unique<TPreferencesForm>(*this, this);
    AboutForm_ = std::make_unique<TAboutForm>(this);
    DetailedTimeUsageForm_ = std::make_unique<TDetailedTimeUsageForm>(this);
}

void TMainForm::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    // Only shows caused from code, such as show(), run FormShow; shows coming from the window
    // system do not.
    if (!Event->spontaneous())
        FormShow();
}

void TMainForm::FormShow() {
    // Terminate only queues the quit, so the return that follows is needed to skip the list fill.
    if (!IsAdminCheck()) {
        MessageDlg(std::string("You need Administrator privileges to access the user "
                               "administration. The program will now exit."),
                   TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK, this);
        Terminate();
        return;
    }
    // The actions start disabled; RebuildUserList enables them again only when a row stays
    // selected.
    SetUserActionsEnabled(false);
    RefreshUserList();
    UpdateStatusBar();
}

void TMainForm::resizeEvent(QResizeEvent* Event) {
    QMainWindow::resizeEvent(Event);
    FormResize();
}

void TMainForm::FormResize() {
    const int width = statusBar()->width();
    ImageLocalRegistry->move(width - kStorageIconFromRight, 2);
    ImageRemoteRegistry->move(width - kStorageIconFromRight, 2);
}

void TMainForm::FormDestroy() {
    FPipeClient.reset();
    FUsers.reset();
}

void TMainForm::AMFileExitExecute() {
    Terminate();
}

// Only these four actions need a selected user; the others stay enabled.
void TMainForm::SetUserActionsEnabled(bool Enabled) {
    for (QAction* action : {AMEditDailyTimeLimits, AMEditDetailedTimeUsage,
                            AMEditIncreaseTodaysLimit, AMEditDecreaseTodaysLimit})
        action->setEnabled(Enabled);
}

// The list allows a single selection, so first() is the selected row. Its data holds the record's
// address, taken at the last RebuildUserList; RefreshUserList rebuilds the list right after each
// reload.
zub::TZubUser* TMainForm::SelectedUser() const {
    const QList<QTreeWidgetItem*> selected = ListViewUsers_->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    return reinterpret_cast<zub::TZubUser*>(
        selected.first()->data(0, Qt::UserRole).value<quintptr>());
}

void TMainForm::ListViewUsersSelectItem() {
    SetUserActionsEnabled(false);
    if (SelectedUser())
        SetUserActionsEnabled(true);
}

// The preference decides which dialog a double click opens; the keyboard and menus reach both.
void TMainForm::ListViewUsersDblClick() {
    if (FPrefs.DoubleClickIsTimeUsage)
        AMEditDetailedTimeUsageExecute();
    else
        AMEditDailyTimeLimitsExecute();
}

// An empty message is ignored. The stream is read from position 0, whatever position the writer
// left.
void TMainForm::PipeClientPipeMessage(zub::TObject*, uint32_t, zub::TStream& Stream) {
    if (Stream.Size() <= 0)
        return;
    Stream.SetPosition(0);
    HandleServiceMessage(Stream.ReadString());
}

void TMainForm::HandleServiceMessage(const std::string&) {}

// The message is written only when the client is, or becomes, connected; otherwise it is dropped,
// with no queue or retry.
void TMainForm::SendPipeMessage(const std::string& Text) {
    if (FPipeClient->IsConnected() || FPipeClient->Connect(0, true))
        FPipeClient->Write(Text.data(), int64_t(Text.size()));
}

void TMainForm::RefreshUserList() {
    // A failed reload is reported, but the list is rebuilt anyway, so it shows what the records
    // now hold.
    if (!FUsers->ReloadFromRegistry(FPrefs.UseRemoteRegistry, FPrefs.RemoteRegistry))
        MessageDlg(ReadFailedText(FPrefs.UseRemoteRegistry), TMsgDlgType::mtInformation,
                   TMsgDlgButtons::mbOK, this);
    RebuildUserList();
}

// The selection is kept by row index, since the old items are deleted. If row 3 was selected and
// the list now has 3 rows (0 to 2), nothing is selected afterwards.
void TMainForm::RebuildUserList() {
    const QList<QTreeWidgetItem*> selected = ListViewUsers_->selectedItems();
    const int selectedIndex =
        selected.isEmpty() ? -1 : ListViewUsers_->indexOfTopLevelItem(selected.first());

    // Repainting is held off while every row is replaced.
    ListViewUsers_->setUpdatesEnabled(false);
    {
        // The blocker keeps clear() from raising selection changes while the items are deleted;
        // the signals come back when the block ends.
        const QSignalBlocker quiet(ListViewUsers_);
        ListViewUsers_->clear();
    }
    // Row i is taken to describe record i: the item data and the bars below both use GetItem(i).
    const std::vector<TUserRow> rows = UserRows(*FUsers);
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const TUserRow& row = rows[i];
        auto* item = new QTreeWidgetItem(QStringList{
            QString::fromStdString(row.Username), QString::fromStdString(row.TimeLimit),
            QString::fromStdString(row.BonusTime), QString::fromStdString(row.TimeUsage),
            QString::fromStdString(row.TimeRemaining)});
        item->setIcon(0, icons_.at(row.ImageIndex));
        item->setData(
            0, Qt::UserRole,
            QVariant::fromValue(reinterpret_cast<quintptr>(&FUsers->GetItem(int32_t(i)))));
        items.append(item);
    }
    ListViewUsers_->addTopLevelItems(items);
    // The bars are placed in a second pass, after the items are in the view, because PlaceBar
    // needs visualItemRect, which has no geometry for items outside the view.
    for (size_t i = 0; i < rows.size(); ++i) {
        zub::TZubUser& user = FUsers->GetItem(int32_t(i));
        // A bar is made once per record and kept across rebuilds; records that have no row showing
        // a bar keep theirs hidden.
        if (!user.ProgressBar)
            user.ProgressBar = zub::TZubUser::ProgressBarPtr(new TKyProgressBar, &FreeBar);
        if (rows[i].ShowBar)
            PlaceBar(user, int(i), rows[i].BarPosition);
        else
            user.ProgressBar->hide();
    }
    ListViewUsers_->setUpdatesEnabled(true);

    if (selectedIndex >= 0 && selectedIndex < ListViewUsers_->topLevelItemCount()) {
        QTreeWidgetItem* item = ListViewUsers_->topLevelItem(selectedIndex);
        ListViewUsers_->setCurrentItem(item);
        item->setSelected(true);
    }
    // Clearing the rows with the signals blocked raised no selection change: bring the actions
    // in line with what is selected now.
    ListViewUsersSelectItem();
}

// The bar begins 54 pixels into the last column and ends 10 pixels before its right edge. With the
// default widths, left = row left + 440 + 54 = 494 and right = 494 + 100 - 64 = 530, a bar 36
// pixels wide, 4 pixels in from the row's top and bottom.
void TMainForm::PlaceBar(zub::TZubUser& User, int Row, int32_t Position) {
    TKyProgressBar* bar = User.ProgressBar.get();
    const QRect rect = ListViewUsers_->visualItemRect(ListViewUsers_->topLevelItem(Row));
    const QHeaderView* header = ListViewUsers_->header();
    const int left = rect.left() + header->sectionSize(0) + header->sectionSize(1) +
                     header->sectionSize(2) + header->sectionSize(3) + 54;
    const int right = left + header->sectionSize(4) - 64;
    // The first placement gives a parentless bar the viewport as its parent. Changing a widget's
    // parent hides it, which is one reason for the show() at the end.
    if (bar->parentWidget() != ListViewUsers_->viewport())
        bar->setParent(ListViewUsers_->viewport());
    bar->setGeometry(left, rect.top() + 4, right - left, rect.height() - 8);
    // The look is set again at every placement, so each bar is drawn the same way whenever it is
    // placed.
    bar->SetShowPosText(false);
    bar->SetPosition(Position);
    bar->SetBarColor1(kBarColor1);
    bar->SetBarColor2(kBarColor2);
    bar->SetBarColorStyle(cs2Colors);
    bar->show();
}

void TMainForm::UpdateStatusBar() {
    // Exactly one storage icon is visible, chosen by the remote-storage preference.
    ImageLocalRegistry->setVisible(!FPrefs.UseRemoteRegistry);
    ImageRemoteRegistry->setVisible(FPrefs.UseRemoteRegistry);
    StatusPanel0->setText(kStatusFormula);
}

// Every modal dialog goes through the ShowModal seam, so tests can answer it.
int TMainForm::RunModal(QDialog& Dialog) {
    return ShowModal(Dialog);
}

void TMainForm::AMToolsUsageReportExecute() {
    RunUsageReport(this, *FUsers, FPrefs);
}

void TMainForm::AMToolsLogExecute() {
    ViewServiceLog(this);
}

// The global ShowHelp is named with ::, since the member ShowHelp() that overrides the host's
// would hide it.
void TMainForm::AMHelpHelpExecute() {
    ::ShowHelp(this);
}

void TMainForm::AMHelpAboutExecute() {
    RunModal(*AboutForm_);
}
