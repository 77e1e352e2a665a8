// A stand-in for the desktop's services on a test's private bus, printing one line per call it
// receives (and per task-bar signal it sees), so a test can tell what the application asked
// for. The first argument lists the services to offer, separated by commas:
//   notifications  org.freedesktop.Notifications: Notify answers ids 1, 2, …
//   inhibit        the portal's Inhibit; Close on the returned request is printed
//   login1         logind's Manager.Inhibit, handing out one end of a pipe; its closing by
//                  the holder is printed as "login1 released"
//   chooser        the portal's FileChooser.OpenFile, answered with the second argument:
//                  "choose:PATH", "cancel", or "fail" (an error reply); "hold:PATH" chooses
//                  PATH only when told "answer" (a dialog the user takes a while with)
// Lines read from standard input: "invoke ID [ACTION]" emits ActivationToken(ID, "token-ID")
// and ActionInvoked(ID, ACTION), "default" when none is given; "answer" sends the held answer
// of a "hold:" chooser.
// Prints "ready" once its names are registered.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QUrl>
#include <QVariantMap>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "stdin_commands.h"

namespace {

// A "hold:" chooser's answer, sent when the test says "answer".
QDBusMessage heldResponse;

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QString flag(bool value) {
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        say(QStringLiteral("Notify app=%1 replaces=%2 icon=%3 entry=%4 actions=%5 timeout=%6 "
                           "summary=%7 body=%8")
                .arg(app)
                .arg(replaces)
                .arg(icon, hints.value(QStringLiteral("desktop-entry")).toString(),
                     actions.join(QLatin1Char('|')))
                .arg(timeout)
                .arg(summary, body));
        return ++last_;
    }
    // A marker a test sends after what it expects to have arrived: calls from one connection
    // arrive in order.
    void Ping() { say(QStringLiteral("Ping")); }

  private:
    uint last_ = 0;
};

// The portal's object and its requests below it, handled as one: the two interfaces meet at
// one path, and every request's Close lands here too.
class Portal : public QDBusVirtualObject {
    Q_OBJECT

  public:
    explicit Portal(QString answer) : answer_(std::move(answer)) {}
    bool inhibit = false;
    bool chooser = false;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus = connection;
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.portal.Request") &&
            member == QLatin1String("Close")) {
            say(QStringLiteral("Close ") + message.path());
            bus.send(message.createReply());
            return true;
        }
        if (message.path() != QLatin1String(base)) return false;
        if (inhibit && member == QLatin1String("Inhibit") && args.size() == 3) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args[2]);
            const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/inhibit") +
                                 QString::number(++requests_);
            say(QStringLiteral("Inhibit window=%1 flags=%2 reason=%3")
                    .arg(args[0].toString())
                    .arg(args[1].toUInt())
                    .arg(options.value(QStringLiteral("reason")).toString()));
            bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
            return true;
        }
        if (chooser && member == QLatin1String("OpenFile") && args.size() == 3) {
            openFile(bus, message, qdbus_cast<QVariantMap>(args[2]));
            return true;
        }
        return false;
    }

  private:
    static constexpr char base[] = "/org/freedesktop/portal/desktop";

    void openFile(QDBusConnection& bus, const QDBusMessage& message, const QVariantMap& options) {
        const QList<QVariant> args = message.arguments();
        say(QStringLiteral("OpenFile parent=%1 directory=%2 modal=%3 accept=%4 title=%5")
                .arg(args[0].toString(), flag(options.value(QStringLiteral("directory")).toBool()),
                     flag(options.value(QStringLiteral("modal")).toBool()),
                     options.value(QStringLiteral("accept_label")).toString(), args[1].toString()));
        if (answer_ == QLatin1String("fail")) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                              QStringLiteral("no dialog")));
            return;
        }
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                             QLatin1Char('/') +
                             options.value(QStringLiteral("handle_token")).toString();
        // As the real portal does: the reply first, the answer when the user is done.
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        QDBusMessage response = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QVariantMap results;
        const bool hold = answer_.startsWith(QLatin1String("hold:"));
        if (hold || answer_.startsWith(QLatin1String("choose:"))) {
            const QString chosen = answer_.mid(hold ? 5 : 7);
            results.insert(QStringLiteral("uris"),
                           QStringList{QUrl::fromLocalFile(chosen).toString()});
            response << uint(0) << results;
        } else {
            response << uint(1) << results;
        }
        if (hold)
            heldResponse = response;
        else
            bus.send(response);
    }

    QString answer_;
    int requests_ = 0;
};

class Login1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        int ends[2];
        if (::pipe(ends) != 0) return {};
        say(QStringLiteral("login1 Inhibit what=%1 who=%2 mode=%3 why=%4")
                .arg(what, who, mode, why));
        // The holder's end goes out; ours sees the end of file when every copy is closed.
        auto* watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [watch, ours = ends[0]] {
            char byte;
            if (::read(ours, &byte, 1) <= 0) {
                say(QStringLiteral("login1 released"));
                watch->setEnabled(false);
                ::close(ours);
            }
        });
        QDBusUnixFileDescriptor handed(ends[1]);
        ::close(ends[1]);
        return handed;
    }
};

class TaskBar : public QObject {
    Q_OBJECT

  public slots:
    void Update(const QString& app, const QVariantMap& properties) {
        say(QStringLiteral("Update app=%1 progress=%2 visible=%3")
                .arg(app)
                .arg(properties.value(QStringLiteral("progress")).toDouble())
                .arg(flag(properties.value(QStringLiteral("progress-visible")).toBool())));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) return 2;
    const QStringList services = args[1].split(QLatin1Char(','));
    QDBusConnection bus = QDBusConnection::sessionBus();
    Notifications notifications;
    Portal portal(args.size() > 2 ? args[2] : QStringLiteral("cancel"));
    portal.inhibit = services.contains(QLatin1String("inhibit"));
    portal.chooser = services.contains(QLatin1String("chooser"));
    Login1 login1;
    TaskBar taskBar;
    bool ok = bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                          QStringLiteral("Update"), &taskBar, SLOT(Update(QString, QVariantMap)));
    // Ping is served even without notifications, as the order marker.
    ok = ok && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                  QDBusConnection::ExportAllSlots);
    if (services.contains(QLatin1String("notifications"))) {
        ok = ok && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    if (portal.inhibit || portal.chooser) {
        ok = ok &&
             bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::SubPath) &&
             bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    if (services.contains(QLatin1String("login1"))) {
        ok = ok &&
             bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &login1,
                                QDBusConnection::ExportAllSlots) &&
             bus.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    if (!ok) return 3;
    say(QStringLiteral("ready %1").arg(bus.baseService()));

    pallisto::app::testing::onStdinCommands(app, [&](const QStringList& words) {
        if (words.size() == 1 && words[0] == QLatin1String("answer") &&
            heldResponse.type() != QDBusMessage::InvalidMessage) {
            bus.send(heldResponse);
            heldResponse = QDBusMessage();
        }
        if ((words.size() == 2 || words.size() == 3) && words[0] == QLatin1String("invoke")) {
            QDBusMessage token = QDBusMessage::createSignal(
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActivationToken"));
            token << words[1].toUInt() << QStringLiteral("token-") + words[1];
            bus.send(token);
            QDBusMessage signal = QDBusMessage::createSignal(
                QStringLiteral("/org/freedesktop/Notifications"),
                QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
            signal << words[1].toUInt()
                   << (words.size() == 3 ? words[2] : QStringLiteral("default"));
            bus.send(signal);
            say(QStringLiteral("invoked"));
        }
    });
    return app.exec();
}

#include "fake_desktop.moc"
