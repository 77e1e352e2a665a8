// The fake desktop services' control channel: the test writes one command a line to their
// standard input; at its end the service quits.
#pragma once

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

namespace pallisto::app::testing {

// Hands each whole line read from standard input to `command`, split at spaces, while the
// application's event loop runs; quits the application at the end of the input.
inline void onStdinCommands(QCoreApplication& app,
                            std::function<void(const QStringList& words)> command) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    auto pending = std::make_shared<std::string>();
    QObject::connect(input, &QSocketNotifier::activated, &app,
                     [&app, pending, command = std::move(command)] {
                         char buffer[256];
                         const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                         if (got <= 0) {
                             app.quit();
                             return;
                         }
                         pending->append(buffer, static_cast<std::size_t>(got));
                         for (auto end = pending->find('\n'); end != std::string::npos;
                              end = pending->find('\n')) {
                             const QString line = QString::fromStdString(pending->substr(0, end));
                             pending->erase(0, end + 1);
                             command(line.split(QLatin1Char(' ')));
                         }
                     });
}

}  // namespace pallisto::app::testing
