/*
 * Sends the application's notification to the desktop's server over D-Bus and turns the server's
 * signals into Qt signals. Each call carries the id from the last valid answer, so the server
 * replaces that notification. The id arrives asynchronously, and incoming signals are matched
 * against it because the server's signals may concern other programs' notifications. An activation
 * token comes in a signal of its own and is held until the next action takes it.
 */
#include "app/model/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "app/model/app_id.h"

namespace pallisto::app {

namespace {

constexpr char service[] = "org.freedesktop.Notifications";
constexpr char path[] = "/org/freedesktop/Notifications";
constexpr char interface[] = "org.freedesktop.Notifications";

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    bus_.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface),
                 QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    // Sent just before ActionInvoked by servers of version 1.2 and later.
    bus_.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface),
                 QStringLiteral("ActivationToken"), this, SLOT(activationToken(uint, QString)));
    bus_.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface),
                 QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::show(const QString& summary, const QString& body,
                           const QString& actionLabel) {
    show(summary, body, actionLabel, {});
}

void DesktopNotifier::show(const QString& summary, const QString& body, const QString& actionLabel,
                           const QStringList& moreActions) {
    if (!bus_.isConnected()) return;
    const QString id = QString::fromLatin1(appId);
    QVariantMap hints;
    // Lets the server group the notification under the application and find its icon.
    hints.insert(QStringLiteral("desktop-entry"), id);
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                       QLatin1String(interface), QStringLiteral("Notify"));
    // An id of 0, before any answer, asks for a new notification. The actions are one flat list of
    // key, label, key, label, and -1 leaves the expiry time to the server.
    call << QStringLiteral("Pallisto") << lastId_ << id << summary << body.toHtmlEscaped()
         << (QStringList{QStringLiteral("default"), actionLabel} + moreActions) << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                // An error reply leaves the earlier id in place.
                if (reply.isValid()) lastId_ = reply.value();
                finished->deleteLater();
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
    // Taken before the id check, so a token serves one action signal at most, even when that
    // signal is then ignored.
    const QString token = std::exchange(token_, QString());
    if (id == 0 || id != lastId_) return;
    // The default action emits both signals, this one first.
    if (action == QLatin1String("default")) emit activated(token);
    emit actionChosen(action, token);
}

void DesktopNotifier::notificationClosed(uint id, uint) {
    if (id != 0 && id == lastId_) emit closed();
}

void DesktopNotifier::activationToken(uint id, const QString& token) {
    if (id == lastId_) token_ = token;
}

}  // namespace pallisto::app
