// Progress on the task bar: com.canonical.Unity.LauncherEntry's Update signal, read by
// Plasma's task manager, Ubuntu's dock, Dash to Dock, Plank and others, for the running task.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

namespace pallisto::app {

class LauncherEntry final : public QObject {
    Q_OBJECT

  public:
    explicit LauncherEntry(QDBusConnection bus, QObject* parent = nullptr);
    // Hides the progress still shown.
    ~LauncherEntry() override;

    // Shows `fraction` (clamped to 0…1). Only a change of a whole percent is sent.
    void show(double fraction);
    // Hides the progress; nothing when none is shown.
    void hide();

  private:
    void send(double fraction, bool visible);

    QDBusConnection bus_;
    std::optional<int> shownPercent_;
};

}  // namespace pallisto::app
