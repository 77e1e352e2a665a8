/*
 * Asks a D-Bus service for a suspend lock and keeps what is needed to give it back: a request
 * handle from the desktop portal, or a file descriptor from logind. hold() asks the portal first
 * and turns to askLogin1() when there is no session bus or the portal answers with an error. The
 * calls are asynchronous, so release() or a newer hold() may come before an answer. Each answer is
 * therefore checked against wanted_ and the ask's number before it is stored and announced through
 * setHolder().
 */
#include "app/model/sleep_inhibitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace pallisto::app {

namespace {

constexpr char portalService[] = "org.freedesktop.portal.Desktop";
constexpr char portalPath[] = "/org/freedesktop/portal/desktop";
// The portal's flag for suspending; logout (1), user switch (2) and idle (8) stay free.
constexpr uint suspendFlag = 4;

// Ends an inhibition by closing the request object at the handle's path. The call is sent without
// a watcher, so a failed Close goes unnoticed here.
void closePortalRequest(QDBusConnection& bus, const QString& handle) {
    bus.asyncCall(QDBusMessage::createMethodCall(QLatin1String(portalService), handle,
                                                 QStringLiteral("org.freedesktop.portal.Request"),
                                                 QStringLiteral("Close")));
}

}  // namespace

SleepInhibitor::SleepInhibitor(QDBusConnection sessionBus, QDBusConnection systemBus,
                               QObject* parent)
    : QObject(parent), sessionBus_(std::move(sessionBus)), systemBus_(std::move(systemBus)) {}

SleepInhibitor::~SleepInhibitor() {
    // The portal also ends the request when our connection goes; logind's lock ends with the
    // descriptor.
    release();
}

// wanted_ stays true even when neither service grants the lock, so another hold() asks again only
// after a release().
void SleepInhibitor::hold(const QString& reason) {
    if (wanted_) return;
    wanted_ = true;
    // For hold, release, hold, the first answer may arrive while wanted_ is true again; its number
    // 1 then differs from asked_, which is 2, and it is not taken for the second ask's.
    const quint64 ask = ++asked_;
    if (!sessionBus_.isConnected()) {
        askLogin1(reason, ask);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(portalService), QLatin1String(portalPath),
        QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
    QVariantMap options;
    options.insert(QStringLiteral("reason"), reason);
    // The argument types make up the D-Bus signature, so the flag has to stay an unsigned int; a
    // plain int would be sent as another type.
    call << QString() << suspendFlag << options;
    auto* watcher = new QDBusPendingCallWatcher(sessionBus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, reason, ask](QDBusPendingCallWatcher* finished) {
                // Deleted later because the watcher is still emitting this signal; done first so
                // that the early returns below free it too.
                finished->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *finished;
                if (!reply.isValid()) {
                    // No portal, or one without Inhibit: ask logind if still wanted.
                    if (wanted_ && ask == asked_) askLogin1(reason, ask);
                    return;
                }
                const QString handle = reply.value().path();
                // The portal has granted a lock nobody waits for now; it must be closed here,
                // since its handle is stored nowhere.
                if (!wanted_ || ask != asked_) {
                    closePortalRequest(sessionBus_, handle);
                    return;
                }
                portalHandle_ = handle;
                setHolder(Holder::portal);
            });
}

void SleepInhibitor::askLogin1(const QString& reason, quint64 ask) {
    if (!systemBus_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Pallisto") << reason
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, ask](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *finished;
                // A late answer's descriptor is dropped here, which ends that lock.
                if (!reply.isValid() || !wanted_ || ask != asked_) return;
                // Keeps the descriptor open after the watcher and its reply are gone; logind holds
                // the lock as long as a copy is open.
                login1Fd_ = reply.value();
                setHolder(Holder::login1);
            });
}

// Clearing wanted_ first makes answers still under way count as late. With nothing held, this
// changes and emits nothing more.
void SleepInhibitor::release() {
    wanted_ = false;
    if (!portalHandle_.isEmpty()) {
        closePortalRequest(sessionBus_, portalHandle_);
        portalHandle_.clear();
    }
    // The copy held by the reply is gone; this was the last one, so the lock ends.
    login1Fd_ = QDBusUnixFileDescriptor();
    setHolder(Holder::none);
}

void SleepInhibitor::setHolder(Holder holder) {
    if (holder_ == holder) return;
    // Stored before the signal, so a slot that reads holder() sees the new value.
    holder_ = holder;
    emit holderChanged(holder);
}

}  // namespace pallisto::app
