// A stand-in for the desktop's settings portal on a test's private bus. It answers Read for
// the colour scheme with the value given on the command line, wrapped in one or two variants,
// optionally after a delay, and emits SettingChanged for each "set N" or "other N" line read
// from its standard input. Prints "ready" once its name is registered.
//   fake_portal VALUE LAYERS DELAY_MS
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "stdin_commands.h"

namespace {

// Answers D-Bus Read calls and turns lines from standard input into SettingChanged signals, all on
// one thread. main registers a single Portal object, then the service name, prints the ready line
// and runs the event loop, which drives both the delayed replies and the input handler. A "set"
// line changes the value that later Read calls return and emits the signal; an "other" line only
// emits. End of input ends the process.
constexpr char service[] = "org.freedesktop.portal.Desktop";
constexpr char path[] = "/org/freedesktop/portal/desktop";
constexpr char interface[] = "org.freedesktop.portal.Settings";

class Portal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    Portal(uint value, int layers, int delayMs)
        : value_(value), layers_(layers), delayMs_(delayMs) {}

    void setValue(uint value) { value_ = value; }

  public slots:
    // setDelayedReply keeps Qt from sending the return value, so the empty QDBusVariant at the end
    // never reaches the caller. The message and connection are copied now because QDBusContext
    // offers them only while the call is being handled, and the reply goes out later.
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        setDelayedReply(true);
        const QDBusMessage call = message();
        QDBusConnection bus = connection();
        QDBusMessage reply;
        if (nameSpace != QLatin1String("org.freedesktop.appearance") ||
            key != QLatin1String("color-scheme")) {
            reply = call.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                          QStringLiteral("no such setting"));
        } else {
            QVariant inner = QVariant::fromValue(value_);
            // With VALUE 1, LAYERS 1 gives variant(uint 1) and LAYERS 2 gives variant(variant(uint
            // 1)). Zero, or a word that is not a number, acts like 1.
            if (layers_ >= 2) inner = QVariant::fromValue(QDBusVariant(inner));
            reply = call.createReply(QVariant::fromValue(QDBusVariant(inner)));
        }
        // The reply is already built, so a "set" line that arrives during the delay changes later
        // answers but not this one.
        QTimer::singleShot(delayMs_, this, [bus, reply]() mutable { bus.send(reply); });
        return {};
    }

  private:
    uint value_;
    int layers_;
    int delayMs_;
};

void emitChange(const QString& key, uint value) {
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(path), QLatin1String(interface),
                                                     QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << key
           << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
    QDBusConnection::sessionBus().send(signal);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) return 2;
    Portal portal(args[1].toUInt(), args[2].toInt(), args[3].toInt());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QLatin1String(path), &portal, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QLatin1String(service))) {
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    pallisto::app::testing::onStdinCommands(app, [&](const QStringList& words) {
        if (words.size() != 2) return;
        const uint value = words[1].toUInt();
        if (words[0] == QLatin1String("set")) {
            portal.setValue(value);
            emitChange(QStringLiteral("color-scheme"), value);
        } else if (words[0] == QLatin1String("other")) {
            emitChange(QStringLiteral("contrast"), value);
        }
    });
    return app.exec();
}

#include "fake_portal.moc"
