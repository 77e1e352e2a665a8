// Desktop notifications (org.freedesktop.Notifications): one notification at a time for the
// application, each replacing the last, with a default action that asks for the window.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace pallisto::app {

class DesktopNotifier final : public QObject {
    Q_OBJECT

  public:
    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

    // Shows `summary` with `body` (plain text: escaped, since servers may render markup),
    // replacing the notification shown before. `actionLabel` names the default action. Without
    // a notification server nothing happens.
    void show(const QString& summary, const QString& body, const QString& actionLabel);
    // The server's id of the last notification; 0 before the first answer.
    uint lastId() const { return lastId_; }

  signals:
    // The user chose the default action of our latest notification; `token` is the activation
    // token the server sent with it (Wayland needs one to raise a window), or empty.
    void activated(const QString& token);

  private slots:
    void actionInvoked(uint id, const QString& action);
    void activationToken(uint id, const QString& token);

  private:
    QDBusConnection bus_;
    uint lastId_ = 0;
    QString token_;
};

}  // namespace pallisto::app
