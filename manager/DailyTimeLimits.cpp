/*
 * Builds the daily-time-limits dialog entirely in code: a check box that enables or disables the
 * panel of seven weekday rows (a label, an hour strip and a limit list each), two hour scales of
 * which only one is shown, a colour legend, the three preset buttons, and OK and Cancel. At each
 * showing, FormShow picks the scale and fills the widgets from the working copy through
 * ScheduleOf. Any user edit enables OK. OK writes the widgets back into the working copy through
 * StoreSchedule and accepts. A preset asks first, then resets the working copy and reloads the
 * widgets from it.
 */
#include "manager/DailyTimeLimits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "components/VistaSupport.h"
#include "manager/DailyTimeLimitsModel.h"
#include "manager/HourStrip.h"
#include "manager/MessageDlg.h"

namespace {

const QColor kAllowedColor(80, 195, 94);
// Used both as the day labels' texts and as the suffix of each row's object names ("sgMon",
// "cbMon"); index 0 is Monday, matching TWeekSchedule::Days.
const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// The day labels' names, Monday first, as the form has always called them.
const char* const kDayLabelNames[7] = {"Label32", "Label31", "Label30", "Label29",
                                       "Label28", "Label26", "Label27"};

// Layout inside PanelUserData: the day labels, then the grids, then the limit lists.
constexpr int kGridX = 36;
// Row d starts at 46 + 26 * d in the panel, so Sunday (d = 6) starts at 202.
constexpr int kFirstRowY = 46;
constexpr int kRowPitch = 26;
// The limit lists start 24 cell pitches right of the grids' left edge, plus a 13-pixel gap.
constexpr int kComboX = kGridX + 24 * THourStrip::kCellPitch + 13;
constexpr int kScaleX = kGridX - 10;  // the hour scales start half a label before column 0

// Plain text, so an "&" or markup in Text shows as typed; the label belongs to Parent, which
// deletes it.
QLabel* MakeLabel(QWidget* Parent, const char* Name, const QString& Text, QRect Geometry,
                  Qt::Alignment Align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(Text, Parent);
    label->setObjectName(Name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Align);
    label->setGeometry(Geometry);
    return label;
}

// Every button gets the same 75 x 25 size; only the position varies.
QPushButton* MakeButton(QWidget* Parent, const char* Name, const QString& Text, int X, int Y) {
    auto* button = new QPushButton(Text, Parent);
    button->setObjectName(Name);
    button->setGeometry(X, Y, 75, 25);
    return button;
}

// A disabled, empty 17 x 17 edit painted in Color: one entry of the legend.
QLineEdit* MakeLegendEdit(QWidget* Parent, const char* Name, const QColor& Color, int X, int Y) {
    auto* edit = new QLineEdit(Parent);
    edit->setObjectName(Name);
    edit->setGeometry(X, Y, 17, 17);
    // A disabled edit is painted with the Disabled colour group, so the colour is set in all three
    // groups; otherwise the disabled edit would not show Color.
    QPalette pal = edit->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, Color);
    edit->setPalette(pal);
    edit->setEnabled(false);
    return edit;
}

// 25 labels, one over each column boundary of the grids, in a borderless panel.
QWidget* MakeScale(QWidget* Parent, const char* Name, bool TwelveHour) {
    auto* panel = new QWidget(Parent);
    panel->setObjectName(Name);
    const int numbersY = TwelveHour ? 14 : 16;
    panel->setGeometry(kScaleX, 0, 24 * THourStrip::kCellPitch + 21, numbersY + 14);
    for (int n = 0; n <= 24; ++n) {
        // For the 12-hour scale, n = 0 gives 12, n = 13 gives 1, and n = 24 gives 12 again.
        const int hour = TwelveHour ? (n % 12 == 0 ? 12 : n % 12) : n;
        const int center = 10 + n * THourStrip::kCellPitch;
        // The label is created unnamed and renamed from the panel's name, for example
        // "Panel24hrHour5".
        MakeLabel(panel, "", QString::number(hour), QRect(center - 10, numbersY, 20, 14),
                  Qt::AlignCenter)
            ->setObjectName(QStringLiteral("%1Hour%2").arg(Name).arg(n));
    }
    if (TwelveHour) {
        const int half = 12 * THourStrip::kCellPitch;
        // Each caption spans 12 columns, starting at boundary 0 and boundary 12 respectively.
        MakeLabel(panel, "LabelAM", "a.m.", QRect(10, 0, half, 14), Qt::AlignCenter);
        MakeLabel(panel, "LabelPM", "p.m.", QRect(10 + half, 0, half, 14), Qt::AlignCenter);
    }
    return panel;
}

}  // namespace

// The working copy starts as an empty record; callers fill it through ZubUser() before showing the
// dialog. Every widget below is parented to the form, which deletes it.
TDailyTimeLimitsForm::TDailyTimeLimitsForm(const zub::TZubPrefs& Prefs, QWidget* Parent)
    : TManagerDialog(Parent), prefs_(Prefs), FZubUser(std::make_unique<zub::TZubUser>()) {
    setObjectName("DailyTimeLimitsForm");
    setWindowTitle("Daily time limits");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(635, 367);
    ApplyDefaultUIFont(*this);

    CheckBoxActivateUser = new QCheckBox("Activate computer time limit for user:", this);
    CheckBoxActivateUser->setObjectName("CheckBoxActivateUser");
    CheckBoxActivateUser->setGeometry(16, 12, 600, 20);

    PanelUserData = new QWidget(this);
    PanelUserData->setObjectName("PanelUserData");
    // 46 + 7 * 26 = 228 pixels high: the headings plus seven rows.
    PanelUserData->setGeometry(16, 40, 604, kFirstRowY + 7 * kRowPitch);

    // The two headings keep the font they were designed with.
    QFont heading("Tahoma");
    heading.setPixelSize(11);
    heading.setBold(true);
    MakeLabel(
        PanelUserData, "Label33",
        "Period of time during which access to the computer is allowed:", QRect(kGridX, 0, 480, 14))
        ->setFont(heading);
    MakeLabel(PanelUserData, "Label25", "Time limit:", QRect(kComboX, 0, 75, 14))->setFont(heading);
    MakeLabel(PanelUserData, "Label34", "(hh:mm)", QRect(kComboX, 16, 75, 14));
    // Both scales are built here; FormShow positions them and shows only the one that matches the
    // clock preference.
    Panel24hr = MakeScale(PanelUserData, "Panel24hr", false);
    Panel12hr = MakeScale(PanelUserData, "Panel12hr", true);

    for (int d = 0; d < 7; ++d) {
        const int y = kFirstRowY + d * kRowPitch;
        MakeLabel(PanelUserData, kDayLabelNames[d], kDayNames[d], QRect(0, y, 30, 21),
                  Qt::AlignRight | Qt::AlignVCenter);
        auto* grid = new THourStrip(PanelUserData);
        grid->setObjectName(QStringLiteral("sg") + kDayNames[d]);
        grid->move(kGridX, y);
        grid->SetAllowedColor(kAllowedColor);
        // The strip emits Clicked on a left-button release after a press, and on each key that
        // moves the current cell.
        connect(grid, &THourStrip::Clicked, this, &TDailyTimeLimitsForm::ControlChanged);
        grids_[d] = grid;

        auto* combo = new QComboBox(PanelUserData);
        combo->setObjectName(QStringLiteral("cb") + kDayNames[d]);
        combo->setGeometry(kComboX, y, 61, 21);
        // The items are added in kLimitChoices order, so a combo index equals a choice index,
        // which LimitIndexToMinutes and LimitMinutesToIndex rely on.
        for (const TLimitChoice& choice : kLimitChoices)
            combo->addItem(choice.Text);
        // All 13 items are visible without scrolling.
        combo->setMaxVisibleItems(static_cast<int>(kLimitChoices.size()));
        combo->setCurrentIndex(kOtherLimitIndex);
        // activated, not currentIndexChanged: only a pick by the user counts as a change.
        connect(combo, &QComboBox::activated, this, &TDailyTimeLimitsForm::ControlChanged);
        combos_[d] = combo;
    }

    // geometry().bottom() is top + height - 1 = 40 + 228 - 1 = 267, so the legend sits at y 273.
    const int legendY = PanelUserData->geometry().bottom() + 6;
    MakeLegendEdit(this, "EditAllowed", kAllowedColor, 52, legendY);
    LabelAllowed = MakeLabel(this, "LabelAllowed", "Allowed", QRect(74, legendY, 60, 17));
    // The "Blocked" sample takes the form's Base colour, the colour the strips fill unselected
    // cells with from their own palette.
    MakeLegendEdit(this, "EditBlocked", palette().color(QPalette::Active, QPalette::Base), 140,
                   legendY);
    LabelBlocked = MakeLabel(this, "LabelBlocked", "Blocked", QRect(162, legendY, 60, 17));

    presets_[zub::spStrict] = MakeButton(this, "ButtonStrict", "Strict", 16, 330);
    presets_[zub::spDefault] = MakeButton(this, "ButtonDefault", "Default", 97, 330);
    presets_[zub::spLenient] = MakeButton(this, "ButtonLenient", "Lenient", 178, 330);
    // Each lambda captures its own profile, so one handler serves all three buttons.
    for (auto profile : {zub::spStrict, zub::spDefault, zub::spLenient})
        connect(presets_[profile], &QPushButton::clicked, this,
                [this, profile] { PresetClick(profile); });

    ButtonOK = MakeButton(this, "ButtonOK", "&OK", 464, 330);
    ButtonOK->setDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, &TDailyTimeLimitsForm::ButtonOKClick);
    QPushButton* cancel = MakeButton(this, "ButtonCancel", "&Cancel", 545, 330);
    // Cancel rejects without SaveToUser, so the working copy keeps what was loaded into it, or
    // what a preset put there.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // toggled, not clicked: setting the state from code runs the handler whenever the state
    // changes, as a click would; loading and the presets rely on it.
    connect(CheckBoxActivateUser, &QCheckBox::toggled, this,
            &TDailyTimeLimitsForm::CheckBoxActivateUserClick);
}

TDailyTimeLimitsForm::~TDailyTimeLimitsForm() = default;

// A reference into the record the form owns, valid for as long as the form exists.
zub::TZubUser& TDailyTimeLimitsForm::ZubUser() {
    return *FZubUser;
}

int32_t TDailyTimeLimitsForm::IndexToMinutes(int32_t Index) {
    return LimitIndexToMinutes(Index);
}

int32_t TDailyTimeLimitsForm::MinutesToIndex(int32_t Minutes) {
    return LimitMinutesToIndex(Minutes);
}

// The two moves bring both scales' number rows to y 30 (16 + 14 and 14 + 16), just above the first
// row at y 46.
void TDailyTimeLimitsForm::FormShow() {
    Panel12hr->move(Panel12hr->x(), 16);
    Panel24hr->move(Panel24hr->x(), 14);
    Panel24hr->setVisible(prefs_.Use24HourClock);
    Panel12hr->setVisible(!prefs_.Use24HourClock);
    // Order matters. Loading sets the check box, but toggled fires only when the state changes, so
    // the enable step is run explicitly. That step also enables OK, so OK is disabled last,
    // leaving it off until the user changes something.
    LoadFromUser();
    CheckBoxActivateUserClick();
    ButtonOK->setEnabled(false);
}

void TDailyTimeLimitsForm::CheckBoxActivateUserClick() {
    const bool on = CheckBoxActivateUser->isChecked();
    // The direct children are the headings, day labels, strips, limit lists and both scale panels.
    for (QWidget* child : PanelUserData->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setEnabled(on);
    for (QWidget* panel : {Panel24hr, Panel12hr}) {
        for (QLabel* label : panel->findChildren<QLabel*>())
            label->setEnabled(on);
    }
    for (QPushButton* preset : presets_)
        preset->setEnabled(on);
    // The legend labels belong to the form rather than the panel, so they are switched separately;
    // the legend edits stay disabled in both states.
    LabelAllowed->setEnabled(on);
    LabelBlocked->setEnabled(on);
    // Switching time control on or off counts as an edit.
    ControlChanged();
}

void TDailyTimeLimitsForm::ControlChanged() {
    ButtonOK->setEnabled(true);
}

// On No, nothing changes. On Yes, the preset replaces the working copy's schedule, the widgets are
// reloaded, and control is switched on; when that changes the check box, toggled runs the enable
// step.
void TDailyTimeLimitsForm::PresetClick(zub::TScheduleProfile Profile) {
    if (MessageDlg(QString(PresetQuestion(Profile)), TMsgDlgType::mtConfirmation,
                   TMsgDlgButtons::mbYesNo, this) != mrYes)
        return;
    FZubUser->SetDefaults(Profile, false);
    LoadFromUser();
    CheckBoxActivateUser->setChecked(true);
}

// Only the working copy is changed; the caller reads the result from ZubUser() after acceptance.
void TDailyTimeLimitsForm::ButtonOKClick() {
    SaveToUser();
    accept();
}

void TDailyTimeLimitsForm::LoadFromUser() {
    // The name is the account's: an "&" in it is shown, not taken as an access key.
    QString caption =
        QString::fromStdString("Activate computer time limit for user " + FZubUser->Username + ":");
    // A name such as "A&B" becomes "A&&B", which the check box shows as "A&B".
    CheckBoxActivateUser->setText(caption.replace('&', "&&"));
    const TWeekSchedule week = ScheduleOf(*FZubUser);
    CheckBoxActivateUser->setChecked(week.ZubControl);
    for (int d = 0; d < 7; ++d)
        grids_[d]->SetSelection(week.Days[d].Hours);
    // setCurrentIndex does not emit activated, so loading does not count as an edit.
    for (int d = 0; d < 7; ++d)
        combos_[d]->setCurrentIndex(week.Days[d].LimitIndex);
}

// The whole week is rebuilt from the widgets; StoreSchedule changes only the control flag, the
// begin and end hours and the limits.
void TDailyTimeLimitsForm::SaveToUser() {
    TWeekSchedule week;
    week.ZubControl = CheckBoxActivateUser->isChecked();
    for (int d = 0; d < 7; ++d) {
        week.Days[d].Hours = grids_[d]->Selection();
        // A list with nothing selected gives -1 here, which LimitIndexToMinutes turns into 120.
        week.Days[d].LimitIndex = combos_[d]->currentIndex();
    }
    StoreSchedule(week, *FZubUser);
}
