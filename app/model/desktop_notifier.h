// Desktop notifications (org.freedesktop.Notifications): one notification at a time for the
// application, each replacing the last, with a default action that asks for the window.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace pallisto::app {

class DesktopNotifier final : public QObject {
    Q_OBJECT

  public:
    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

    // Shows `summary` with `body` (plain text: escaped, since servers may render markup),
    // replacing the notification shown before. `actionLabel` names the default action. Without
    // a notification server nothing happens.
    void show(const QString& summary, const QString& body, const QString& actionLabel);
    // The same with further actions after the default one: pairs of key and label.
    void show(const QString& summary, const QString& body, const QString& actionLabel,
              const QStringList& moreActions);
    // The server's id of the last notification; 0 before the first answer.
    uint lastId() const { return lastId_; }

  signals:
    // The user chose the default action of our latest notification; `token` is the activation
    // token the server sent with it (Wayland needs one to raise a window), or empty.
    void activated(const QString& token);
    // Any action of our latest notification, the default one included.
    void actionChosen(const QString& action, const QString& token);
    // The server closed our latest notification (expired, dismissed, or replaced by another
    // program's call).
    void closed();

  private slots:
    void actionInvoked(uint id, const QString& action);
    void activationToken(uint id, const QString& token);
    void notificationClosed(uint id, uint reason);

  private:
    QDBusConnection bus_;
    uint lastId_ = 0;
    QString token_;
};

}  // namespace pallisto::app
