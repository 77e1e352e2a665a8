/*
 * Asks the file manager over the session bus to show an item and falls back to opening its folder.
 * A reveal ends in one signal, revealed or failed, which comes before reveal returns when the bus
 * is not connected and later otherwise.
 */
#include "app/ui/reveal.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace pallisto::app {

Revealer::Revealer(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

QString Revealer::itemUri(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

void Revealer::reveal(const QString& path) {
    if (!bus_.isConnected()) {
        openParent(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{itemUri(path)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, replyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path, watcher] {
        // An error reply, including one for no answer within replyTimeoutMs, takes the folder
        // route. The watcher is deleted later because it is still emitting this signal.
        watcher->deleteLater();
        if (watcher->isError()) {
            openParent(path);
        } else {
            emit revealed(path);
        }
    });
}

void Revealer::openParent(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        emit revealed(path);
    } else {
        emit failed(path);
    }
}

}  // namespace pallisto::app
