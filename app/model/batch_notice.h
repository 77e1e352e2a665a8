// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop notification of an automatic batch. The batches run in the service manager's
// pallisto-cli, which has no Qt and no bus; when a batch ends, the service manager starts
// `pallisto --batch-notice SOURCE` (a unit of its own, so the batch's unit is free at once).
// That short-lived program, which needs no display, reads the source's watch folder, tells the
// desktop of a batch that moved something or stopped on trouble (each once), and waits a
// bounded time for the notification's action: "Undo" hands the batch's log to the running
// window, or starts one, to open its undo sheet.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/localizer.h"

namespace pallisto::app {

class DesktopNotifier;

// What a watch folder has to tell the desktop.
struct BatchNews {
    enum class Kind { moved, trouble };
    Kind kind = Kind::moved;
    std::string source;  // the watched source
    std::string log;     // moved: the batch's archived log
    std::int64_t moves = 0;
    std::string mark;  // what is stored as noticed once told
    friend bool operator==(const BatchNews&, const BatchNews&) = default;
};

// The news of the watch folder not yet told: a batch waiting for the user first, else its
// newest finished batch when it moved something; nothing when all was told.
std::optional<BatchNews> batchNews(const std::string& watchFolder);

// The notification's summary ("Sorted 4 items from Downloads") and body, plain text.
struct BatchNoticeText {
    QString summary;
    QString body;
};
BatchNoticeText batchNoticeText(const BatchNews& news, const Strings& strings);

class BatchNotice final : public QObject {
    Q_OBJECT

  public:
    BatchNotice(QDBusConnection bus, Strings strings, std::string watchFolder,
                QObject* parent = nullptr);
    ~BatchNotice() override;

    // Shows what is new (replacing this program's earlier notification) and marks it told;
    // false when there is nothing new.
    bool showNews();

  signals:
    // The notification is gone (closed, or its action taken and handed on).
    void finished();

  private:
    // "Undo" goes to the window as the batch's log (the undo sheet opens), the notification
    // itself raises the window; a window is started when none answers.
    void chosen(const QString& action, const QString& token);

    QDBusConnection bus_;
    Strings strings_;
    std::string watchFolder_;
    DesktopNotifier* notifier_;
    std::optional<BatchNews> shown_;
};

// The whole `--batch-notice SOURCE` mode, inside a QCoreApplication: 0 in every case the user
// need not hear of (no bus, nothing new); waits at most `bound` for the notification's action.
int runBatchNotice(const QString& source, std::chrono::milliseconds bound);

}  // namespace pallisto::app
