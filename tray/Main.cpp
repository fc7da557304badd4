/*
 * Sets up the tray agent's hidden form and carries out what the notices decide. The constructor
 * reads the user record and preferences, then builds the tray icon, its balloon, the reminder menu
 * and the pipe client. Connection tries run on a single-shot timer: a counted batch at start-up,
 * then uncounted tries after that and after each disconnect. Each pipe message is read into a
 * string and passed to TServiceNotices. TServiceNotices calls back through the INoticeEffects
 * methods implemented here. The tooltip is rebuilt from a fresh read of the user record on each
 * refresh, and whenever the pointer reaches an XEmbed icon.
 */
#include "tray/Main.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>

#include "components/ActnPopupCtrl.h"
#include "components/VistaSupport.h"
#include "components/XPColorMapEx.h"
#include "platform/core/Clock.h"
#include "platform/qtloop/QtDispatcherPump.h"
#include "shared/WindowsUsers.h"
#include "shared/ZubShared.h"
#include "tray/TrayIcons.h"
#include "tray/TrayTooltip.h"
#include "tray/ZubMessageDialog.h"

namespace zub {

TMainForm::TMainForm(TZubMessageDialogForm& Dialog, TMainFormOptions Options, QWidget* Parent)
    : QWidget(Parent), dialog_(Dialog), options_(std::move(Options)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("ZUBapp"));
    // The name is filled in before FUser and FNotices copy it, so both serve the same account.
    if (options_.Username.empty())
        options_.Username = GetCurrentUserName();
    sound_ = options_.Sound;
    // Whichever branch runs, sound_ is non-null afterwards: either the injected sound or one owned
    // through ownSound_.
    if (!sound_) {
        ownSound_ = std::make_unique<CanberraNotifySound>();
        sound_ = ownSound_.get();
    }

    FUser = std::make_unique<TZubUser>();
    FUser->Username = options_.Username;
    FUser->LoadFromRegistry(false, "", true);
    // The cast selects the privately inherited INoticeEffects base, so the notices call back into
    // this form. FNotices must exist before the next two reads, because they fill its Prefs() and
    // its reminder switch.
    FNotices =
        std::make_unique<TServiceNotices>(static_cast<INoticeEffects&>(*this), options_.Username);
    ReadPrefs(FNotices->Prefs());
    ReadShowReminderDialogs(FNotices->ShowReminderDialogs);
    ApplyDefaultUIFont(*this);

    TrayIcon = new QSystemTrayIcon(ZubProductIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    IBalloonTarget* balloon = options_.Balloon;
    // The same rule applies as for the sound: an injected target is used but not owned; otherwise
    // the form owns the one that MakeBalloonTarget chooses.
    if (!balloon) {
        ownBalloonTarget_ = MakeBalloonTarget(*TrayIcon);
        balloon = ownBalloonTarget_.get();
    }
    FBalloonHint = std::make_unique<TBalloonHint>(*balloon);

    ActionShowReminderDialogs = new QAction(QStringLiteral("Show reminder dialogs"), this);
    ActionShowReminderDialogs->setObjectName(QStringLiteral("ActionShowReminderDialogs"));
    ActionShowReminderDialogs->setCheckable(true);
    // The menu's check mark starts from the stored switch that was read into FNotices just above.
    ActionShowReminderDialogs->setChecked(FNotices->ShowReminderDialogs);
    // triggered() carries the state Qt has already flipped: one click, one flip.
    connect(ActionShowReminderDialogs, &QAction::triggered, this,
            &TMainForm::ActionShowReminderDialogsExecute);

    XPColorMapEx = new TXPColorMapEx(this);
    XPColorMapEx->setObjectName(QStringLiteral("XPColorMapEx"));
    XPColorMapEx->LoadStoredColors();
    PopupActionMenuTrayIcon = new TPopupActionBarEx(this);
    PopupActionMenuTrayIcon->setObjectName(QStringLiteral("PopupActionMenuTrayIcon"));
    PopupActionMenuTrayIcon->SetActionManager(this);
    PopupActionMenuTrayIcon->SetColorMap(XPColorMapEx);
    PopupActionMenuTrayIcon->Items()
        .Add(ActionShowReminderDialogs)
        ->setObjectName(QStringLiteral("MenutItemActionShowPopupdialogs"));
    TrayIcon->setContextMenu(PopupActionMenuTrayIcon);
    // The XEmbed icon is a widget of this process: its pointer entering and its tooltip request
    // reach the application's event filter. A StatusNotifierItem host reports neither.
    qApp->installEventFilter(this);

    // The tooltip is set before ShowIconByControl decides from ZubControl whether the icon is
    // shown at all.
    RefreshTooltip();
    ShowIconByControl();

    FPump = new QtDispatcherPump(this);
    FPipeClient = std::make_unique<TPipeClient>();
    FPipeClient->SetPipeName(ServicePipeName);
    FPipeClient->OnPipeMessage = [this](TObject* Sender, uint32_t Pipe, TStream& Stream) {
        PipeClientPipeMessage(Sender, Pipe, Stream);
    };
    // The service stopped, restarts or dropped the agent: wait for it again, as at the start. The
    // client raises nothing while it is destroyed, so the form's destruction starts no try.
    FPipeClient->OnPipeDisconnect = [this](TObject*, uint32_t) {
        FConnectTimer.start(options_.ConnectIntervalMs);
    };
    // The timer is single-shot, so it only fires when TryConnect or the disconnect handler
    // restarts it; it stays idle while connected.
    FConnectTimer.setSingleShot(true);
    connect(&FConnectTimer, &QTimer::timeout, this, &TMainForm::TryConnect);
    // The first try runs at once instead of waiting one interval.
    TryConnect();
}

TMainForm::~TMainForm() {
    // The filter is removed first so that no Enter event reaches a half-destroyed form, and the
    // timer is stopped so that TryConnect cannot run. The pipe client goes before the balloon and
    // the user record, so no message handler reaches them after they are freed.
    qApp->removeEventFilter(this);
    FConnectTimer.stop();
    FPipeClient.reset();
    FBalloonHint.reset();
    FUser.reset();
}

bool TMainForm::UnderControl() const {
    return FUser->ZubControl && !IsLeftOutForCaseClash(FUser->Username);
}

void TMainForm::ShowIconByControl() {
    TrayIcon->setVisible(UnderControl());
}

// Only start tries are counted. With 11 attempts, tries 1 to 11 count, and if the 11th fails the
// timer still restarts and the signal reports false. A connection on try 1 skips the reload
// because the constructor has just read everything. A connection on try 3, or any try after the
// start tries have ended, reloads.
void TMainForm::TryConnect() {
    if (!FStartTriesEnded)
        ++FConnectAttempts;
    if (FPipeClient->Connect(0, true)) {
        // While the agent waited for the service, the manager may have changed the user or the
        // preferences, and no "41, All" reached the agent.
        if (FConnectAttempts > 1 || FStartTriesEnded) {
            ReloadUserAndPrefs();
            RefreshTooltip();
        }
        EndStartTries(true);
        return;
    }
    // The timer restarts even after the last start try, so the agent keeps trying at the same
    // interval indefinitely.
    FConnectTimer.start(options_.ConnectIntervalMs);
    if (FConnectAttempts >= options_.ConnectAttempts)
        EndStartTries(false);
}

void TMainForm::EndStartTries(bool Connected) {
    // This guard makes ConnectAttemptsEnded fire only once, whichever path ends the start tries
    // first.
    if (FStartTriesEnded)
        return;
    FStartTriesEnded = true;
    emit ConnectAttemptsEnded(Connected);
}

void TMainForm::ActionShowReminderDialogsExecute(bool Checked) {
    FNotices->ShowReminderDialogs = Checked;
    // After a click, Qt has already set this state. The call matters when the method is invoked
    // directly; the write's result is ignored.
    ActionShowReminderDialogs->setChecked(Checked);
    (void)WriteShowReminderDialogs(Checked);
}

void TMainForm::PipeClientPipeMessage(TObject*, uint32_t, TStream& Stream) {
    const int64_t size = Stream.Size();
    // An empty stream, or one that reports no size, is dropped.
    if (size <= 0)
        return;
    std::string text(static_cast<size_t>(size), '\0');
    Stream.SetPosition(0);
    // The read starts from position 0 whatever the stream's position was, and the text is
    // shortened to the bytes actually read.
    text.resize(static_cast<size_t>(Stream.Read(text.data(), size)));
    HandleServiceMessage(text);
}

void TMainForm::HandleServiceMessage(const std::string& Text) {
    FNotices->HandleServiceMessage(Text);
}

void TMainForm::TrayIconMouseEnter() {
    // The time is taken once, and the user record is read again on every call, so the tooltip
    // reflects the stored record at that moment.
    const LocalTime now = CurrentClock().Local();
    FUser->LoadFromRegistry(false, "", true);
    TrayIcon->setToolTip(QString::fromStdString(
        TrayTooltip(TodaysValuesOf(*FUser), FNotices->LastTimeUsage(), FNotices->Prefs(), now)));
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
    // This matches pointer entry or a tooltip request on the widget of class QSystemTrayIconSys.
    // The event is always passed on to the base filter and never consumed.
    if ((Event->type() == QEvent::Enter || Event->type() == QEvent::ToolTip) &&
        Watched->isWidgetType() &&
        qstrcmp(Watched->metaObject()->className(), "QSystemTrayIconSys") == 0) {
        TrayIconMouseEnter();
    }
    return QWidget::eventFilter(Watched, Event);
}

void TMainForm::ShowBalloon(const std::string& Title, const std::string& Text) {
    FBalloonHint->Show(QString::fromStdString(Title), QString::fromStdString(Text),
                       QSystemTrayIcon::Information);
}

void TMainForm::PlayNotifySound() {
    sound_->Play();
}

void TMainForm::ShowReminderDialog(const std::string& Text) {
    dialog_.LabelMessage->setText(QString::fromStdString(Text));
    dialog_.ShowAndWait();
}

void TMainForm::Logoff() {
    (void)ExitWindowsWithPrivilege(EWX_LOGOFF);
}

void TMainForm::ReloadUserAndPrefs() {
    FUser->LoadFromRegistry(false, "", true);
    ReadPrefs(FNotices->Prefs());
    // The control flag may have changed with the reload, so the icon's visibility is decided
    // again.
    ShowIconByControl();
}

void TMainForm::RefreshTooltip() {
    // This reuses the pointer-entry path, so every refresh also reads the user record again.
    TrayIconMouseEnter();
}

}  // namespace zub
