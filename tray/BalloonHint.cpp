#include "tray/BalloonHint.h"

namespace zub {

TrayIconBalloonTarget::TrayIconBalloonTarget(QSystemTrayIcon& TrayIcon) : trayIcon_(TrayIcon) {}

void TrayIconBalloonTarget::ShowBalloon(const QString& Title, const QString& Text,
                                        QSystemTrayIcon::MessageIcon IconType, int TimeoutMs) {
    trayIcon_.showMessage(Title, Text, IconType, TimeoutMs);
}

void TrayIconBalloonTarget::HideBalloon() {
    // A message without title and text only takes the shown balloon away.
    trayIcon_.showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 0);
}

QString CutBalloonText(const QString& Text, int MaxLength) {
    if (Text.size() <= MaxLength)
        return Text;
    int length = MaxLength;
    if (length > 0 && Text.at(length - 1).isHighSurrogate())
        --length;
    return Text.left(length);
}

QString EscapeBalloonText(const QString& Text) {
    QString escaped;
    escaped.reserve(Text.size());
    for (const QChar c : Text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

TBalloonHint::TBalloonHint(IBalloonTarget& Target, QObject* Parent)
    : QObject(Parent), target_(Target), FHideTimer(std::make_unique<QTimer>()) {
    // One hide per balloon: a timer that went on ticking would wake the agent every 10 s for
    // nothing.
    FHideTimer->setSingleShot(true);
    FHideTimer->setInterval(BalloonHideIntervalMs);
    connect(FHideTimer.get(), &QTimer::timeout, this, &TBalloonHint::HideTimerTick);
}

TBalloonHint::~TBalloonHint() = default;

void TBalloonHint::Show(const QString& Title, const QString& Text,
                        QSystemTrayIcon::MessageIcon IconType) {
    target_.ShowBalloon(CutBalloonText(Title, BalloonTitleMaxLength),
                        CutBalloonText(Text, BalloonTextMaxLength), IconType,
                        BalloonShellTimeoutMs);
    FHideTimer->stop();
    FHideTimer->start(BalloonHideIntervalMs);
}

void TBalloonHint::HideTimerTick() {
    target_.HideBalloon();
}

}  // namespace zub
