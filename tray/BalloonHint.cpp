#include "tray/BalloonHint.h"

namespace zub {

TrayIconBalloonTarget::TrayIconBalloonTarget(QSystemTrayIcon& TrayIcon) : trayIcon_(TrayIcon) {}

void TrayIconBalloonTarget::ShowBalloon(const QString& Title, const QString& Text,
                                        QSystemTrayIcon::MessageIcon IconType, int TimeoutMs) {
    trayIcon_.showMessage(Title, Text, IconType, TimeoutMs);
}

void TrayIconBalloonTarget::HideBalloon() {}

QString CutBalloonText(const QString& Text, int MaxLength) {
    return Text.left(MaxLength);
}

QString EscapeBalloonText(const QString& Text) {
    return Text;
}

TBalloonHint::TBalloonHint(IBalloonTarget& Target, QObject* Parent)
    : QObject(Parent), target_(Target), FHideTimer(std::make_unique<QTimer>()) {}

TBalloonHint::~TBalloonHint() = default;

void TBalloonHint::Show(const QString& Title, const QString& Text,
                        QSystemTrayIcon::MessageIcon IconType) {
    target_.ShowBalloon(Title, Text, IconType, BalloonShellTimeoutMs);
}

void TBalloonHint::HideTimerTick() {
    target_.HideBalloon();
}

}  // namespace zub
