#include "tests/app/support/app_fixture.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QUuid>

#include <cstdlib>

namespace pallisto::testing {

PrivateBus::PrivateBus() {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address")});
    daemon_.start();
    if (!daemon_.waitForStarted(5000)) return;
    QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        daemon_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += daemon_.readAllStandardOutput();
    }
    address_ = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
    connectionName_ = QStringLiteral("test-bus-") + QUuid::createUuid().toString(QUuid::Id128);
}

PrivateBus::~PrivateBus() {
    if (!connectionName_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) daemon_.kill();
    daemon_.waitForFinished(5000);
}

QDBusConnection PrivateBus::connection() const {
    return QDBusConnection::connectToBus(address_, connectionName_);
}

FakePortal::FakePortal(const PrivateBus& bus, unsigned value, int layers, int delayMs) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(PALLISTO_FAKE_PORTAL),
                   {QString::number(value), QString::number(layers), QString::number(delayMs)});
    if (!process_.waitForStarted(5000)) return;
    QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!out.contains("ready") && !deadline.hasExpired() &&
           process_.state() == QProcess::Running) {
        process_.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        out += process_.readAllStandardOutput();
    }
    ready_ = out.contains("ready");
}

FakePortal::~FakePortal() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(5000);
}

void FakePortal::send(const QString& line) {
    process_.write((line + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(5000);
}

TempSettings::TempSettings()
    : file_(QString::fromStdString(dir_ / "settings.ini")),
      settings_(std::make_unique<QSettings>(file_, QSettings::IniFormat)) {}

std::unique_ptr<QSettings> TempSettings::reopen() const {
    return std::make_unique<QSettings>(file_, QSettings::IniFormat);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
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
