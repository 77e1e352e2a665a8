// Keeps the computer from suspending while a task moves or hashes files: the desktop portal's
// Inhibit with the suspend flag only, else logind's "sleep" lock in "block" mode on the system
// bus. Idle and the screen lock are never inhibited. Without either service the task goes on
// unprotected.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace pallisto::app {

class SleepInhibitor final : public QObject {
    Q_OBJECT

  public:
    enum class Holder { none, portal, login1 };
    Q_ENUM(Holder)

    SleepInhibitor(QDBusConnection sessionBus, QDBusConnection systemBus,
                   QObject* parent = nullptr);
    // Releases what is still held.
    ~SleepInhibitor() override;

    // Asks for the lock with the reason shown by the desktop; nothing when one is held or asked.
    void hold(const QString& reason);
    // Gives the lock back, also one whose answer has not come yet.
    void release();
    // Who holds the lock now.
    Holder holder() const { return holder_; }

  signals:
    void holderChanged(pallisto::app::SleepInhibitor::Holder holder);

  private:
    void askLogin1(const QString& reason, quint64 ask);
    void setHolder(Holder holder);

    QDBusConnection sessionBus_;
    QDBusConnection systemBus_;
    // Counts hold() calls: an answer to an older ask than the wanted one is given back at once.
    quint64 asked_ = 0;
    bool wanted_ = false;
    Holder holder_ = Holder::none;
    QString portalHandle_;
    QDBusUnixFileDescriptor login1Fd_;
};

}  // namespace pallisto::app
