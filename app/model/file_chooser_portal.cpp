/*
 * Asks the desktop portal for a folder and makes its asynchronous answer look like a blocking
 * call. The portal first replies with a request path and later sends a Response signal on that
 * path, while a local event loop keeps the program running. Subscribing comes before the call, and
 * the subscription moves if the portal names another path. The outcome is a folder, a cancellation
 * or unavailability, and only the last leads the session dialog to its fallback.
 */
#include "app/model/file_chooser_portal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include "app/model/string_keys.h"

namespace pallisto::app {

namespace {

constexpr char portalService[] = "org.freedesktop.portal.Desktop";
constexpr char portalPath[] = "/org/freedesktop/portal/desktop";
constexpr char requestInterface[] = "org.freedesktop.portal.Request";

// Receives the Response signal of one request.
class ResponseWaiter final : public QObject {
    Q_OBJECT

  public:
    // The loop is held by reference and must outlive the waiter.
    explicit ResponseWaiter(QEventLoop& loop) : loop_(loop) {}
    std::optional<uint> response;
    QVariantMap results;

  public slots:
    // The name and argument types must match the SLOT strings used to connect. The code is stored
    // as an optional, so that code 0 differs from no answer yet.
    void Response(uint code, const QVariantMap& answers) {
        response = code;
        results = answers;
        loop_.quit();
    }

  private:
    QEventLoop& loop_;
};

bool listen(QDBusConnection& bus, const QString& handle, ResponseWaiter& waiter) {
    return bus.connect(QLatin1String(portalService), handle, QLatin1String(requestInterface),
                       QStringLiteral("Response"), &waiter, SLOT(Response(uint, QVariantMap)));
}

void stopListening(QDBusConnection& bus, const QString& handle, ResponseWaiter& waiter) {
    bus.disconnect(QLatin1String(portalService), handle, QLatin1String(requestInterface),
                   QStringLiteral("Response"), &waiter, SLOT(Response(uint, QVariantMap)));
}

}  // namespace

PortalAnswer choosePortalFolder(QDBusConnection bus, const QString& parentWindow,
                                const QString& title, const QString& acceptLabel,
                                const std::function<void(bool)>& whileOpen) {
    using Case = PortalAnswer::Case;
    if (!bus.isConnected()) return {};
    // The request's object path is known ahead from the token, so the answer cannot be missed
    // between the call's reply and subscribing.
    const QString token = QStringLiteral("pallisto") + QUuid::createUuid().toString(QUuid::Id128);
    // The bus name loses its colon and its dots become underscores: ":1.42" gives "1_42", so the
    // path ends in "request/1_42/" and the token.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender +
                     QLatin1Char('/') + token;

    QEventLoop loop;
    ResponseWaiter waiter(loop);
    // A default PortalAnswer is `unavailable`, so each `return {}` here leads to the fallback
    // dialog.
    if (!listen(bus, handle, waiter)) return {};

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("modal"), true);
    options.insert(QStringLiteral("directory"), true);
    options.insert(QStringLiteral("accept_label"), acceptLabel);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(portalService), QLatin1String(portalPath),
        QStringLiteral("org.freedesktop.portal.FileChooser"), QStringLiteral("OpenFile"));
    call << parentWindow << title << options;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    bool failed = false;
    bool shown = false;
    // The captured locals outlive this handler, since the loop is its context object and they all
    // live in this function.
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        const QDBusPendingReply<QDBusObjectPath> reply = watcher;
        if (!reply.isValid()) {
            failed = true;
            loop.quit();
            return;
        }
        // With the answer already in, the dialog is over: `shown` stays false, so the callback
        // gets neither true nor false and its calls stay paired.
        if (whileOpen && !waiter.response) {
            shown = true;
            whileOpen(true);
        }
        // Older portals choose the path themselves.
        const QString given = reply.value().path();
        // `handle` is updated along with the subscription, because the final stopListening() must
        // name the path in use.
        if (given != handle && !waiter.response) {
            stopListening(bus, handle, waiter);
            handle = given;
            listen(bus, handle, waiter);
        }
    });
    // A quit() before exec() has no effect, so entering the loop with the answer already in would
    // wait with nothing left to end it.
    if (!waiter.response) loop.exec(QEventLoop::DialogExec);
    if (shown) whileOpen(false);
    stopListening(bus, handle, waiter);
    if (failed || !waiter.response) return {};
    // Code 1 means the user cancelled and 0 means success; other codes count as unavailable.
    if (*waiter.response == 1) return {Case::cancelled, {}};
    if (*waiter.response != 0) return {};
    const QStringList uris = waiter.results.value(QStringLiteral("uris")).toStringList();
    // Success without a folder is treated as a cancellation, so no second dialog opens.
    if (uris.isEmpty()) return {Case::cancelled, {}};
    const QUrl url(uris.constFirst());
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return {};
    // Encoded as a file name rather than plain UTF-8, to get the bytes the file system functions
    // expect.
    return {Case::chosen, QFile::encodeName(url.toLocalFile()).toStdString()};
}

SessionModel::FolderDialog portalFolderDialog(QDBusConnection bus,
                                              std::function<QString()> parentWindow,
                                              SessionModel::FolderDialog fallback,
                                              std::function<void(bool)> whileOpen) {
    // The callables are moved into the closure, which may be called long after this function
    // returns. `parentWindow` is asked anew at each call, so the dialog gets the window handle of
    // that moment.
    return [bus, parentWindow = std::move(parentWindow), fallback = std::move(fallback),
            whileOpen = std::move(whileOpen)](
               const QString& message, const Strings& strings) -> std::optional<std::string> {
        const PortalAnswer answer =
            choosePortalFolder(bus, parentWindow ? parentWindow() : QString(), message,
                               strings.text(key::panelPrompt), whileOpen);
        switch (answer.kind) {
            case PortalAnswer::Case::chosen:
                return answer.folder;
            // Must not fall through to the fallback: the user has already declined, and a second
            // dialog would ask again.
            case PortalAnswer::Case::cancelled:
                return std::nullopt;
            case PortalAnswer::Case::unavailable:
                break;
        }
        // Without a fallback the caller sees the same empty result as for a cancellation.
        return fallback ? fallback(message, strings) : std::nullopt;
    };
}

}  // namespace pallisto::app

#include "file_chooser_portal.moc"
