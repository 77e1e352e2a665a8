/*
 * Starts the helper processes the application tests need and talks to them over pipes and D-Bus.
 * PrivateBus has to come first, since its address goes into the environment of the two fakes,
 * which take it for their session bus. The constructors block until the helper has printed its
 * first output, and a failed start shows only in running() or ready(), so a test has to ask before
 * it goes on. The fakes quit when their standard input closes, the daemon on terminate(); a helper
 * still alive after five seconds is killed.
 */
#include "tests/app/support/app_fixture.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QUuid>

#include <cstdlib>

namespace pallisto::testing {

namespace {

// What a started helper printed until `token` appeared (or it gave up or ended).
QByteArray readUntil(QProcess& process, const QByteArray& token) {
    QByteArray out;
    if (!process.waitForStarted(5000)) return out;
    QDeadlineTimer deadline(10000);
    // The state check ends the wait early when the helper exits before printing the token.
    while (!out.contains(token) && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += process.readAllStandardOutput();
    }
    return out;
}

}  // namespace

PrivateBus::PrivateBus() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    // With --nofork the daemon stays the direct child, so terminate() and kill() reach it.
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    daemon_.start();
    const QByteArray out = readUntil(daemon_, "\n");
    // Without a whole line address_ and connectionName_ stay empty, so running() is false and the
    // destructor has no connection to drop.
    if (!out.contains('\n')) return;
    address_ = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
    // Qt keeps connections by name for the whole process; a reused name could give back a
    // connection to an earlier bus.
    connectionName_ = QStringLiteral("test-bus-") + QUuid::createUuid().toString(QUuid::Id128);
}

PrivateBus::~PrivateBus() {
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
}

// The first call connects; later ones find the same name and share that connection.
QDBusConnection PrivateBus::connection() const {
    return QDBusConnection::connectToBus(address_, connectionName_);
}

FakePortal::FakePortal(const PrivateBus& bus, unsigned value, int layers, int delayMs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    process_.setProcessEnvironment(env);
    // Errors go to the test's own output, which keeps standard output for the lines read here.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(PALLISTO_FAKE_PORTAL),
                   {QString::number(value), QString::number(layers), QString::number(delayMs)});
    ready_ = readUntil(process_, "ready").contains("ready");
}

FakePortal::~FakePortal() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
}

void FakePortal::send(const QString& line) {
    process_.write((line + QLatin1Char('\n')).toUtf8());
    // Waits until the line is written to the pipe, not until the fake has acted on it.
    process_.waitForBytesWritten(5000);
}

FakeDesktop::FakeDesktop(const PrivateBus& bus, const QString& services, const QString& answer) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{services};
    if (!answer.isEmpty()) args << answer;
    process_.start(QStringLiteral(PALLISTO_FAKE_DESKTOP), args);
    if (!process_.waitForStarted(5000)) return;
    const QString ready = next(QStringLiteral("ready "));
    // Drops the six characters of "ready ", so "ready :1.5" gives ":1.5"; an empty answer leaves
    // the name empty and ready() false.
    name_ = ready.mid(6);
}

FakeDesktop::~FakeDesktop() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
}

QString FakeDesktop::next(const QString& prefix) {
    QDeadlineTimer deadline(30000);
    for (;;) {
        for (auto end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
            const QString line = QString::fromUtf8(buffer_.left(end));
            // An unfinished line stays for the next read: "a\nb" yields "a" and keeps "b".
            buffer_.remove(0, end + 1);
            if (line.startsWith(prefix)) return line;
        }
        if (deadline.hasExpired() || process_.state() != QProcess::Running) return {};
        // The test's own bus connections answer from this thread's event loop meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        process_.waitForReadyRead(20);
        buffer_ += process_.readAllStandardOutput();
    }
}

QStringList FakeDesktop::linesUntilPing(const QDBusConnection& bus) {
    QDBusConnection connection = bus;
    connection.asyncCall(QDBusMessage::createMethodCall(
        name_, QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Ping")));
    QStringList lines;
    for (;;) {
        // The empty prefix matches every line, so none is skipped.
        const QString line = next(QString());
        if (line.isEmpty() || line == QLatin1String("Ping")) return lines;
        lines << line;
    }
}

void FakeDesktop::send(const QString& line) {
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(5000);
}

// Members are built in declared order, dir_, file_, settings_, and destroyed in reverse, so the
// settings close before their folder goes.
TempSettings::TempSettings()
    : file_(QString::fromStdString(dir_ / "settings.ini")),
      settings_(std::make_unique<QSettings>(file_, QSettings::IniFormat)) {
    // The fixtures' files are fresh: scans leave the settle time off unless a test sets one.
    settings_->setValue(QStringLiteral("scan.settle"), QStringLiteral("0"));
}

std::unique_ptr<QSettings> TempSettings::reopen() const {
    return std::make_unique<QSettings>(file_, QSettings::IniFormat);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer; a variable that was unset leaves
    // old_ empty and is removed again at the end.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace pallisto::testing
