// Fixtures of the application tests: a private D-Bus session, the fake settings portal on it,
// settings over a temporary file, and temporary XDG folders.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QSettings>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "tests/core/test_support.h"

namespace pallisto::testing {

// A dbus-daemon of the test's own, stopped when the object ends.
class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    // A connection of the test process to this bus.
    QDBusConnection connection() const;

  private:
    QProcess daemon_;
    QString address_;
    QString connectionName_;
};

// The fake portal serving on a bus; see fake_portal.cpp.
class FakePortal {
  public:
    FakePortal(const PrivateBus& bus, unsigned value, int layers, int delayMs = 0);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool ready() const { return ready_; }
    // Emits SettingChanged: "set N" for the colour scheme, "other N" for another key.
    void send(const QString& line);

  private:
    QProcess process_;
    bool ready_ = false;
};

// The fake desktop services serving on a bus; see fake_desktop.cpp. Reads the lines it prints.
class FakeDesktop {
  public:
    FakeDesktop(const PrivateBus& bus, const QString& services, const QString& answer = {});
    ~FakeDesktop();
    FakeDesktop(const FakeDesktop&) = delete;
    FakeDesktop& operator=(const FakeDesktop&) = delete;

    bool ready() const { return !name_.isEmpty(); }
    // Its unique name on the bus.
    const QString& name() const { return name_; }
    // The next printed line starting with `prefix`, the lines before it skipped; empty when the
    // fake ended or nothing came within the safety limit.
    QString next(const QString& prefix);
    // Every line printed up to the reply to a Ping sent on `bus`: the calls sent on one
    // connection before it have all arrived.
    QStringList linesUntilPing(const QDBusConnection& bus);
    // A line for its standard input ("invoke ID").
    void send(const QString& line);

  private:
    QProcess process_;
    QString name_;
    QByteArray buffer_;
};

// Settings over a file in a temporary folder.
class TempSettings {
  public:
    TempSettings();
    QSettings& settings() { return *settings_; }
    // A second reader of the same file, as a later launch would see it.
    std::unique_ptr<QSettings> reopen() const;
    // The settings file, for another process.
    const QString& file() const { return file_; }

  private:
    TempDir dir_;
    QString file_;
    std::unique_ptr<QSettings> settings_;
};

// Sets an environment variable for the object's life.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace pallisto::testing
