/*
 * Builds the four-page preferences dialog in code and carries values between its controls and the
 * host's zub::TZubPrefs. FormShow copies the host's prefs into the controls each time the program
 * shows the dialog, and any toggle or text change after that enables Apply through ControlChanged.
 * OK and Apply both gather the controls in SavePreferences and pass them to StorePreferences, and
 * OK then closes the dialog. Checking the remote-registry box enables its name edit and Test
 * button, while checking the no-logoff box needs a Yes to a warning.
 */
#include "manager/Preferences.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <algorithm>

#include "components/VistaSupport.h"
#include "manager/MessageDlg.h"
#include "manager/PreferencesModel.h"

namespace {

// Check boxes, edits and their labels start at x 56, right of the 32-pixel page picture at x 12;
// controls default to 440 wide.
constexpr int kControlX = 56;
constexpr int kControlWidth = 440;

// A page with its picture at the top left; the controls go to the right of it.
QWidget* MakePage(QTabWidget* Pages, const char* Name, const char* Title, const char* ImageName,
                  const char* Picture) {
    auto* page = new QWidget;
    page->setObjectName(Name);
    auto* image = new QLabel(page);
    image->setObjectName(ImageName);
    image->setGeometry(12, 12, 32, 32);
    // Loads from the Qt resource system, so the dialogs resource must be registered, which the
    // constructor does first.
    image->setPixmap(QPixmap(QStringLiteral(":/manager/dialogs/") + Picture));
    Pages->addTab(page, Title);
    return page;
}

QCheckBox* MakeCheckBox(QWidget* Page, const char* Name, const char* Text, int Y) {
    auto* box = new QCheckBox(Text, Page);
    box->setObjectName(Name);
    box->setGeometry(kControlX, Y, kControlWidth, 20);
    return box;
}

// An edit under its label, which wraps when the font is too wide for one line. Y moves below
// the edit.
QLineEdit* MakeEdit(QWidget* Page, const char* Name, const char* LabelName, const char* Label,
                    int& Y, int Width = kControlWidth) {
    // For example, Y 44 with a label 16 high puts the label on rows 44 to 59 (a QRect's bottom is
    // top + height - 1), the edit on 61 to 81, and Y at 88.
    auto* label = new QLabel(Label, Page);
    label->setObjectName(LabelName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // The label is 12 pixels wider than a full-width control; its height follows the wrapped text
    // but is at least 16.
    const int labelWidth = kControlWidth + 12;
    label->setGeometry(kControlX, Y, labelWidth, std::max(16, label->heightForWidth(labelWidth)));
    auto* edit = new QLineEdit(Page);
    edit->setObjectName(Name);
    edit->setGeometry(kControlX, label->geometry().bottom() + 2, Width, 21);
    Y = edit->geometry().bottom() + 7;
    return edit;
}

QPushButton* MakeButton(QWidget* Parent, const char* Name, const char* Text, int X, int Y) {
    auto* button = new QPushButton(Text, Parent);
    button->setObjectName(Name);
    button->setGeometry(X, Y, 75, 25);
    return button;
}

QString Text(const std::string& Value) {
    return QString::fromStdString(Value);
}

std::string Text(const QLineEdit* Edit) {
    return Edit->text().toStdString();
}

// Restores the normal cursor when it goes, unless it was restored before.
class TBusyCursor {
  public:
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { Restore(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
    // Restores at most once: after a first call, both a second call and the destructor do nothing.
    void Restore() {
        if (busy_)
            QApplication::restoreOverrideCursor();
        busy_ = false;
    }

  private:
    bool busy_ = true;
};

}  // namespace

TPreferencesForm::TPreferencesForm(TPreferencesHost& Host, QWidget* Parent)
    : TManagerDialog(Parent), host_(Host) {
    // The pictures live in the manager's library; a static library needs them registered.
    static const bool pictures = [] {
        Q_INIT_RESOURCE(dialogs);
        return true;
    }();
    (void)pictures;
    setObjectName("PreferencesForm");
    setWindowTitle("Preferences");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(537, 258);
    ApplyDefaultUIFont(*this);

    PageControl_ = new QTabWidget(this);
    PageControl_->setObjectName("PageControl");
    PageControl_->setGeometry(8, 8, 521, 205);

    QWidget* general =
        MakePage(PageControl_, "TabSheetGeneral", "General", "ImageGeneral", "prefs-general.png");
    CheckBoxUse24HourClock =
        MakeCheckBox(general, "CheckBoxUse24HourClock", "Display time in 24-hour clock format", 14);
    CheckBoxDoubleClickIsTimeUsage = MakeCheckBox(general, "CheckBoxDoubleClickIsTimeUsage",
                                                  "Double-click opens Detailed Time Usage", 38);
    CheckBoxRptTimeUsagePerComputer =
        MakeCheckBox(general, "CheckBoxRptTimeUsagePerComputer",
                     "Include time usage per computer in Time Usage Report", 62);

    QWidget* network =
        MakePage(PageControl_, "TabSheetNetwork", "Network", "ImageNetwork", "prefs-network.png");
    CheckBoxUseRemoteRegistry =
        MakeCheckBox(network, "CheckBoxUseRemoteRegistry",
                     "Use a network computer for storing user data (remote registry)", 14);
    // The edit is 250 wide, ending at x 306 and leaving room for the Test button at x 316.
    int y = 44;
    EditRemoteRegistry = MakeEdit(network, "EditRemoteRegistry", "LabelNetworkComputer",
                                  "Name of network computer (example: \\\\fileserver):", y, 250);
    // Disabled to match the unchecked remote box; CheckBoxUseRemoteRegistryClick changes them only
    // when the box toggles.
    EditRemoteRegistry->setEnabled(false);
    // Starting 2 pixels above the edit, the 25-high button is centred on the 21-high edit.
    ButtonTest =
        MakeButton(network, "ButtonTest", "Test", kControlX + 260, EditRemoteRegistry->y() - 2);
    ButtonTest->setEnabled(false);

    QWidget* messages = MakePage(PageControl_, "TabSheetMessages", "Messages", "ImageMessages",
                                 "prefs-messages.png");
    // The messages page starts near the top, since three label-and-edit pairs stack there.
    y = 6;
    EditNotAllowedText = MakeEdit(messages, "EditNotAllowedText", "LabelNotAllowedMsg",
                                  "Message when the user is not allowed to use the computer:", y);
    EditWarningText = MakeEdit(
        messages, "EditWarningText", "LabelWarningMsg",
        "Message when the time limit has almost ended (%d represents the nr of minutes):", y);
    EditReachedLimitText = MakeEdit(messages, "EditReachedLimitText", "LabelLogoffMsg",
                                    "Message when the time limit has ended:", y);
    // Right-aligned with the full-width edits (56 + 440 - 75 = 421) and 3 pixels under the last
    // edit, since Y is already 7 below it.
    QPushButton* defaults =
        MakeButton(messages, "ButtonDefault", "Default", kControlX + kControlWidth - 75, y - 4);

    QWidget* advanced = MakePage(PageControl_, "TabSheetAdvanced", "Advanced", "ImageAdvanced",
                                 "prefs-advanced.png");
    CheckBoxUseDebugLogging =
        MakeCheckBox(advanced, "CheckBoxUseDebugLogging", "Enable debug logging", 14);
    CheckBoxDoNotForceLogoff =
        MakeCheckBox(advanced, "CheckBoxDoNotForceLogoff",
                     "Do not logoff users, only show the warning message", 38);

    QPushButton* ok = MakeButton(this, "ButtonOK", "&OK", 292, 224);
    ok->setDefault(true);
    QPushButton* cancel = MakeButton(this, "ButtonCancel", "&Cancel", 373, 224);
    ButtonApply = MakeButton(this, "ButtonApply", "&Apply", 454, 224);
    ButtonApply->setEnabled(false);

    // The help works through its shortcut only: no control shows the action.
    auto* help = new QAction("Help", this);
    help->setObjectName("AMHelpHelp");
    help->setShortcut(Qt::Key_F1);
    help->setShortcutContext(Qt::WindowShortcut);
    addAction(help);
    // F1 anywhere in this dialog's window asks the host for help.
    connect(help, &QAction::triggered, this, [this] { host_.ShowHelp(); });

    // Check boxes report through toggled, not clicked: setting a state from code runs the
    // handler whenever the state changes, as a click would; loading relies on it.
    for (QCheckBox* box : {CheckBoxUse24HourClock, CheckBoxDoubleClickIsTimeUsage,
                           CheckBoxRptTimeUsagePerComputer, CheckBoxUseDebugLogging})
        connect(box, &QCheckBox::toggled, this, &TPreferencesForm::ControlChanged);
    connect(CheckBoxUseRemoteRegistry, &QCheckBox::toggled, this,
            &TPreferencesForm::CheckBoxUseRemoteRegistryClick);
    connect(CheckBoxDoNotForceLogoff, &QCheckBox::toggled, this,
            &TPreferencesForm::CheckBoxDoNotForceLogoffClick);
    for (QLineEdit* edit :
         {EditRemoteRegistry, EditNotAllowedText, EditWarningText, EditReachedLimitText})
        connect(edit, &QLineEdit::textChanged, this, &TPreferencesForm::ControlChanged);
    connect(ButtonTest, &QPushButton::clicked, this, &TPreferencesForm::ButtonTestClick);
    connect(defaults, &QPushButton::clicked, this, &TPreferencesForm::ButtonDefaultClick);
    connect(ok, &QPushButton::clicked, this, &TPreferencesForm::ButtonOKClick);
    // Cancel saves nothing, but values already stored through Apply remain.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonApply, &QPushButton::clicked, this, &TPreferencesForm::ButtonApplyClick);
}

QTabWidget* TPreferencesForm::PageControl() const {
    return PageControl_;
}

// setChecked and setText signal only on a real change, and any such signal enables Apply, so Apply
// is cleared last, after all controls are loaded.
void TPreferencesForm::FormShow() {
    const zub::TZubPrefs& prefs = host_.Prefs();
    CheckBoxUse24HourClock->setChecked(prefs.Use24HourClock);
    CheckBoxDoubleClickIsTimeUsage->setChecked(prefs.DoubleClickIsTimeUsage);
    CheckBoxRptTimeUsagePerComputer->setChecked(prefs.RptTimeUsagePerComputer);
    CheckBoxUseRemoteRegistry->setChecked(prefs.UseRemoteRegistry);
    EditRemoteRegistry->setText(Text(prefs.RemoteRegistry));
    EditNotAllowedText->setText(Text(prefs.MsgNotAllowedText));
    EditWarningText->setText(Text(prefs.MsgWarningText));
    EditReachedLimitText->setText(Text(prefs.MsgReachedLimitText));
    CheckBoxUseDebugLogging->setChecked(prefs.UseDebugLogging);
    // Checking it from here asks the question as the dialog opens.
    CheckBoxDoNotForceLogoff->setChecked(prefs.DoNotForceLogoff);
    ButtonApply->setEnabled(false);
}

void TPreferencesForm::ControlChanged() {
    ButtonApply->setEnabled(true);
}

// Also runs when FormShow loads a different state, keeping the edit and Test button in step with
// the box.
void TPreferencesForm::CheckBoxUseRemoteRegistryClick() {
    const bool on = CheckBoxUseRemoteRegistry->isChecked();
    EditRemoteRegistry->setEnabled(on);
    ButtonTest->setEnabled(on);
    ControlChanged();
}

// Only checking the box asks. A No answer clears it, and clearing re-enters this handler, so
// ControlChanged runs twice and enables Apply both times.
void TPreferencesForm::CheckBoxDoNotForceLogoffClick() {
    if (CheckBoxDoNotForceLogoff->isChecked() &&
        MessageDlg(QString(kPreferencesNoLogoffQuestion), TMsgDlgType::mtWarning,
                   TMsgDlgButtons::mbYesNo, this) == mrNo) {
        // Runs this handler once more, which asks nothing for a clear box.
        CheckBoxDoNotForceLogoff->setChecked(false);
    }
    ControlChanged();
}

// An empty name warns and returns before the busy cursor is set or the test runs.
void TPreferencesForm::ButtonTestClick() {
    const std::string name = Text(EditRemoteRegistry);
    if (name.empty()) {
        MessageDlg(QString(kRemoteTestEmptyName), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK,
                   this);
        return;
    }
    // On failure this object's destructor restores the cursor, after the warning box closes.
    TBusyCursor busy;
    const TRemoteTestResult result = TestRemoteRegistry(name);
    // A failure is shown while the cursor is still busy; success after it is back to normal.
    if (result == TRemoteTestResult::Ok) {
        busy.Restore();
        MessageDlg(RemoteTestMessage(result, name), TMsgDlgType::mtInformation,
                   TMsgDlgButtons::mbOK, this);
        return;
    }
    MessageDlg(RemoteTestMessage(result, name), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, this);
}

// Closing the question counts as No. Only the three message edits are reset, and their textChanged
// signals enable Apply where a text differs.
void TPreferencesForm::ButtonDefaultClick() {
    if (MessageDlg(QString(kPreferencesDefaultQuestion), TMsgDlgType::mtConfirmation,
                   TMsgDlgButtons::mbYesNo, this) != mrYes)
        return;
    EditNotAllowedText->setText(zub::DefaultMsgNotAllowedText);
    EditWarningText->setText(zub::DefaultMsgWarningText);
    EditReachedLimitText->setText(zub::DefaultMsgReachedLimitText);
}

// Saves even when Apply is disabled, then closes with accept.
void TPreferencesForm::ButtonOKClick() {
    SavePreferences();
    accept();
}

void TPreferencesForm::ButtonApplyClick() {
    SavePreferences();
    ButtonApply->setEnabled(false);
}

// Builds a fresh TZubPrefs from the controls alone and hands it, with the host's current prefs, to
// StorePreferences.
void TPreferencesForm::SavePreferences() {
    zub::TZubPrefs controls;
    controls.Use24HourClock = CheckBoxUse24HourClock->isChecked();
    controls.DoubleClickIsTimeUsage = CheckBoxDoubleClickIsTimeUsage->isChecked();
    controls.RptTimeUsagePerComputer = CheckBoxRptTimeUsagePerComputer->isChecked();
    controls.UseRemoteRegistry = CheckBoxUseRemoteRegistry->isChecked();
    controls.RemoteRegistry = Text(EditRemoteRegistry);
    controls.MsgNotAllowedText = Text(EditNotAllowedText);
    controls.MsgWarningText = Text(EditWarningText);
    controls.MsgReachedLimitText = Text(EditReachedLimitText);
    controls.UseDebugLogging = CheckBoxUseDebugLogging->isChecked();
    controls.DoNotForceLogoff = CheckBoxDoNotForceLogoff->isChecked();
    // The changed flag is set before storing and whatever StorePreferences reports.
    host_.SetPreferencesHaveBeenChanged(true);
    if (StorePreferences(controls, host_.Prefs()))
        MessageDlg(QString(kPreferencesRemoteNote), TMsgDlgType::mtInformation,
                   TMsgDlgButtons::mbOK, this);
}
