/*
 * Broadcasts task bar progress as a D-Bus signal, which needs no receiver and gets no reply. The
 * last percent shown is remembered, so that repeats are dropped and hiding is sent only after
 * something was shown.
 */
#include "app/model/launcher_entry.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "app/model/app_id.h"

namespace pallisto::app {

LauncherEntry::LauncherEntry(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

LauncherEntry::~LauncherEntry() {
    hide();
}

void LauncherEntry::show(double fraction) {
    // NaN and infinities become 0 first, since clamp would pass NaN on and its conversion to int
    // is undefined.
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    // 0.425 and 0.428 both floor to 42, so the second sends nothing.
    if (shownPercent_ == percent) return;
    shownPercent_ = percent;
    send(percent / 100.0, true);
}

void LauncherEntry::hide() {
    if (!shownPercent_) return;
    // Forgetting the percent lets the next show() send even the same value.
    shownPercent_.reset();
    send(0.0, false);
}

void LauncherEntry::send(double fraction, bool visible) {
    if (!bus_.isConnected()) return;
    // The docks match the signal to a launcher by the desktop entry's file name.
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/pallisto/Pallisto/LauncherEntry"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), fraction);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << QStringLiteral("application://") + QString::fromLatin1(appId) +
                  QStringLiteral(".desktop")
           << properties;
    bus_.send(signal);
}

}  // namespace pallisto::app
