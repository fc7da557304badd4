/*
 * Shows tray balloons through one of two targets behind IBalloonTarget: the tray icon's own
 * messages, or desktop notifications through the session bus's org.freedesktop.Notifications
 * service. MakeBalloonTarget picks notifications when that service is registered or the bus can
 * activate it. TBalloonHint cuts the title and text to their maximum lengths, hands them to the
 * target, and restarts a single-shot timer whose timeout hides the balloon. The notification
 * target keeps the id of the shown notification and a count of Notify calls still waiting for
 * their id, so a hide asked for in the meantime waits for those replies.
 */
#include "tray/BalloonHint.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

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

namespace {

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage NotificationsCall(const QString& Method) {
    return QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                          kNotificationsService, Method);
}

QString IconNameOf(QSystemTrayIcon::MessageIcon IconType) {
    switch (IconType) {
        case QSystemTrayIcon::Information:
            return QStringLiteral("dialog-information");
        case QSystemTrayIcon::Warning:
            return QStringLiteral("dialog-warning");
        case QSystemTrayIcon::Critical:
            return QStringLiteral("dialog-error");
        default:
            return QString();
    }
}

}  // namespace

NotificationBalloonTarget::NotificationBalloonTarget(QDBusConnection Bus, QObject* Parent)
    : QObject(Parent), bus_(std::move(Bus)) {
    // Asked without blocking, so the constructor never waits on the server; a failed reply leaves
    // bodyMarkup_ and capabilitiesKnown_ as they were.
    auto* watcher = new QDBusPendingCallWatcher(
        bus_.asyncCall(NotificationsCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                QDBusPendingReply<QStringList> reply = *call;
                if (!reply.isError()) {
                    bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
                    capabilitiesKnown_ = true;
                }
                call->deleteLater();
            });
}

bool NotificationBalloonTarget::Available(QDBusConnection Bus) {
    if (!Bus.isConnected() || !Bus.interface())
        return false;
    // A registered name answers at once; otherwise a service that the bus can start on demand
    // counts as well.
    if (Bus.interface()->isServiceRegistered(kNotificationsService).value())
        return true;
    const QDBusReply<QStringList> activatable = Bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kNotificationsService);
}

void NotificationBalloonTarget::ShowBalloon(const QString& Title, const QString& Text,
                                            QSystemTrayIcon::MessageIcon IconType, int TimeoutMs) {
    // Under the notifications standard, shownId_ as replaces_id asks the server to reuse the shown
    // notification, and 0 asks for a new one.
    QDBusMessage call = NotificationsCall(QStringLiteral("Notify"));
    // The summary is plain text for every server; the body only where the server reads markup.
    call << QCoreApplication::applicationName() << shownId_ << IconNameOf(IconType) << Title
         << (bodyMarkup_ ? EscapeBalloonText(Text) : Text) << QStringList() << QVariantMap()
         << TimeoutMs;
    ++pending_;
    // A Show cancels a hide asked for before it: with Show A, Hide, Show B, A is closed when B's
    // different id arrives, and B stays.
    hideOnReply_ = false;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* reply) {
                QDBusPendingReply<uint> id = *reply;
                // Counted down on errors too, so a failed call cannot keep pending_ above zero and
                // hold back every later hide.
                --pending_;
                if (!id.isError()) {
                    // Two balloons sent before either id came back are two notifications:
                    // only the newer one stays.
                    if (shownId_ != 0 && shownId_ != id.value())
                        Close(shownId_);
                    shownId_ = id.value();
                    // Only the last reply in flight closes: with two Notify calls pending and a
                    // hide, the first reply only records its id and the second closes the final
                    // one.
                    if (hideOnReply_ && pending_ == 0) {
                        Close(shownId_);
                        shownId_ = 0;
                    }
                }
                // When no call is left in flight, a hide flag left behind by failed replies is
                // dropped, so it cannot close a later balloon.
                if (pending_ == 0)
                    hideOnReply_ = false;
                reply->deleteLater();
            });
}

void NotificationBalloonTarget::HideBalloon() {
    // A balloon on its way may replace the shown one under the same id: close once, when the id
    // is back.
    if (pending_ > 0) {
        hideOnReply_ = true;
        return;
    }
    if (shownId_ != 0) {
        Close(shownId_);
        shownId_ = 0;
    }
}

void NotificationBalloonTarget::Close(uint Id) {
    QDBusMessage call = NotificationsCall(QStringLiteral("CloseNotification"));
    call << Id;
    // NoBlock sends the call without waiting for a reply; the result is not checked.
    bus_.call(call, QDBus::NoBlock);
}

std::unique_ptr<IBalloonTarget> MakeBalloonTarget(QSystemTrayIcon& TrayIcon) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (NotificationBalloonTarget::Available(bus))
        return std::make_unique<NotificationBalloonTarget>(bus);
    return std::make_unique<TrayIconBalloonTarget>(TrayIcon);
}

QString CutBalloonText(const QString& Text, int MaxLength) {
    if (Text.size() <= MaxLength)
        return Text;
    int length = MaxLength;
    // Lengths count UTF-16 units, and a cut between a surrogate pair would leave half a character:
    // with MaxLength 5 and a high surrogate at index 4, only 4 units are kept.
    if (length > 0 && Text.at(length - 1).isHighSurrogate())
        --length;
    return Text.left(length);
}

QString EscapeBalloonText(const QString& Text) {
    QString escaped;
    escaped.reserve(Text.size());
    for (const QChar c : Text) {
        // Only &, < and > are replaced; quotes pass through unchanged.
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
    // Each Show restarts the full interval, so a hide still pending from an earlier balloon never
    // cuts the new one short.
    FHideTimer->stop();
    FHideTimer->start(BalloonHideIntervalMs);
}

void TBalloonHint::HideTimerTick() {
    target_.HideBalloon();
}

}  // namespace zub
