#include "tray/ZubMessageDialog.h"

#include <algorithm>

#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "components/VistaSupport.h"
#include "shared/MyLibraryGui.h"
#include "tray/TrayIcons.h"

namespace zub {

namespace {

QFont TenPointFont(const QFont& Base) {
    QFont font = Base;
    font.setFamily(DefaultUIFontName());
    font.setPointSize(10);
    return font;
}

}  // namespace

TZubMessageDialogForm::TZubMessageDialogForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      FCountdownTimer(std::make_unique<QTimer>()) {
    // A null title, not an empty one: only then does Qt leave the title bar empty rather than
    // write the application's name there (see SetUpAgentApplication).
    setWindowTitle(QString());
    setFixedSize(379, 126);
    setSizeGripEnabled(false);
    ApplyDefaultUIFont(*this);

    LabelMessage = new QLabel(this);
    LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
    // A notice is the administrator's text: never read it as markup or a link.
    LabelMessage->setTextFormat(Qt::PlainText);
    LabelMessage->setWordWrap(true);
    LabelMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelMessage->setFont(TenPointFont(font()));
    LabelMessage->setGeometry(92, 16, 259, 16);

    ImageZub = new QLabel(this);
    ImageZub->setObjectName(QStringLiteral("ImageZub"));
    ImageZub->setGeometry(21, 18, 52, 52);
    ImageZub->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ImageZub->setPixmap(ZubProductPicture());

    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setGeometry(144, 76, 105, 33);
    ButtonOK->setFont(TenPointFont(font()));
    ButtonOK->setDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, &TZubMessageDialogForm::ButtonOKClick);

    FCountdownTimer->setTimerType(Qt::CoarseTimer);
    connect(FCountdownTimer.get(), &QTimer::timeout, this,
            &TZubMessageDialogForm::CountdownTimerTick);
}

TZubMessageDialogForm::~TZubMessageDialogForm() = default;

void TZubMessageDialogForm::CountdownTimerTick() {
    if (FCountdown == 0) {
        FCanClose = true;
        done(QDialog::Accepted);
        return;
    }
    --FCountdown;
    UpdateOKButtonCaption();
    if (FCountdown < ReminderOKEnabledBelow)
        ButtonOK->setEnabled(true);
}

void TZubMessageDialogForm::UpdateOKButtonCaption() {
    ButtonOK->setText(QStringLiteral("OK (") + QString::number(FCountdown) + QStringLiteral(")"));
}

void TZubMessageDialogForm::ButtonOKClick() {
    FCanClose = true;
    done(QDialog::Accepted);
}

void TZubMessageDialogForm::reject() {
    // Escape is no way out; whatever closes the dialog closes it with Accepted.
    if (FCanClose)
        done(QDialog::Accepted);
}

void TZubMessageDialogForm::done(int Result) {
    // A hidden dialog needs no clock: the next showing starts it again.
    FCountdownTimer->stop();
    QDialog::done(Result);
}

int TZubMessageDialogForm::ShowAndWait() {
    QEventLoop loop;
    FWaitLoop = &loop;
    setResult(0);
    show();
    if (isVisible())
        loop.exec();
    FWaitLoop = nullptr;
    return result();
}

void TZubMessageDialogForm::setVisible(bool Visible) {
    // Qt would place a dialog without a parent by a guess at the window frames of the agent's
    // other windows (the tray icon's among them), which sets it well off the centre.
    if (Visible && !isVisible() && screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen()->availableGeometry().center());
        move(frame.topLeft());
    }
    QDialog::setVisible(Visible);
    // The wait ends however the dialog is hidden, as exec()'s does; minimising it hides nothing.
    if (!Visible && FWaitLoop)
        FWaitLoop->exit();
}

void TZubMessageDialogForm::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // The window system's own show events (a restore, a desktop switch) are no new showing.
    if (Event->spontaneous())
        return;
    FCountdownTimer->stop();
    FCountdownTimer->setInterval(ReminderTickIntervalMs);
    FCountdownTimer->start();
    FCountdown = ReminderCountdownStart;
    FCanClose = false;
    ButtonOK->setEnabled(false);
    UpdateOKButtonCaption();
    // The label grows downwards with a wrapped text; the form keeps its size.
    LabelMessage->resize(LabelMessage->width(),
                         std::max(16, LabelMessage->heightForWidth(LabelMessage->width())));
    ForceForegroundWindow(this);
}

void TZubMessageDialogForm::closeEvent(QCloseEvent* Event) {
    if (!FCanClose) {
        Event->ignore();
        return;
    }
    FCountdownTimer->stop();
    QDialog::closeEvent(Event);
}

}  // namespace zub
