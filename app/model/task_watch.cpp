/*
 * Follows the session and passes its long tasks on to the sleep lock, the task bar and the
 * notifications. Both the session's and the run's change signals lead to sessionChanged(), which
 * compares runningTask() with the task remembered in running_. A difference means a task ended,
 * began or gave way to another; the lock and the notification are handled only then, while the
 * progress is refreshed at each signal. taskOutcome() words the ended task from the results the
 * session still holds, with countedText() grouping the numbers.
 */
#include "app/model/task_watch.h"

#include <QFile>

#include "app/model/desktop_notifier.h"
#include "app/model/launcher_entry.h"
#include "app/model/session_model.h"
#include "app/model/sleep_inhibitor.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"

namespace pallisto::app {

QString countedText(const Strings& strings, std::string_view key, const MessageArgs& args) {
    // The table picks the word form by whether a count is one; every other count is formatted
    // as a stand-in number no text holds, then replaced by the count grouped.
    constexpr std::int64_t standIn = 7'395'010'000'000'000'000;
    MessageArgs formatted = args;
    for (std::size_t i = 0; i < formatted.size(); ++i) {
        const auto* number = std::get_if<std::int64_t>(&formatted[i]);
        if (number && *number != 1) formatted[i] = standIn + static_cast<std::int64_t>(i);
    }
    QString text = strings.text(key, formatted);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto* number = std::get_if<std::int64_t>(&args[i]);
        if (!number || *number == 1) continue;
        text.replace(QString::number(standIn + static_cast<std::int64_t>(i)),
                     strings.locale().toString(static_cast<qlonglong>(*number)));
    }
    return text;
}

namespace {

std::string_view reasonKey(LongTask task) {
    switch (task) {
        case LongTask::inventory:
            return key::inhibitScan;
        case LongTask::apply:
            return key::inhibitApply;
        case LongTask::verify:
            return key::inhibitVerify;
        case LongTask::undo:
            return key::inhibitUndo;
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler's
    // switch warnings can report a task added without a reason.
    return key::inhibitApply;
}

// Decodes the folder's raw bytes as a file name for display; no chosen folder gives an empty
// string.
QString folderName(const std::optional<std::string>& folder) {
    return folder ? QFile::decodeName(QByteArray::fromStdString(*folder)) : QString();
}

}  // namespace

// A scan belongs to the setup flow and does not show in the run's busy state, so it is asked for
// separately and wins over it.
std::optional<LongTask> runningTask(const SessionModel& session) {
    if (session.setup().scanning()) return LongTask::inventory;
    switch (session.run().busy()) {
        case Busy::applying:
            return LongTask::apply;
        case Busy::verifying:
            return LongTask::verify;
        case Busy::undoing:
            return LongTask::undo;
        case Busy::none:
        case Busy::preparing:
            break;
    }
    return std::nullopt;
}

// For each task the error is looked at first, then the result, and what remains is reported as
// stopped. The body is the source folder, or the error's text after a failure. This must run
// before the session drops the results of the ended task.
TaskOutcome taskOutcome(const SessionModel& session, LongTask task, const Strings& strings) {
    const QString where = folderName(session.source());
    const auto failed = [&](std::string_view summaryKey, const std::optional<Message>& error) {
        return TaskOutcome{strings.text(summaryKey), error ? messageText(strings, *error) : where};
    };
    // countedText() groups only arguments held as std::int64_t, so container sizes are converted
    // first.
    const auto count = [](auto n) { return static_cast<std::int64_t>(n); };
    switch (task) {
        case LongTask::inventory:
            if (session.setup().scanError())
                return failed(key::notifyScanFailed, session.setup().scanError());
            // A scan without an error that left the session on the setup stage brought no plan,
            // and is told as stopped; otherwise the review's rows are counted.
            if (session.stage() == Stage::setup)
                return {strings.text(key::notifyScanStopped), where};
            return {
                countedText(strings, key::notifyScanDone, {count(session.review().rows().size())}),
                where};
        case LongTask::apply:
            if (session.run().runError())
                return failed(key::notifyApplyFailed, session.run().runError());
            if (session.run().applyResult() && !session.run().applyResult()->cancelled) {
                return {countedText(strings, key::notifyApplyDone,
                                    {session.run().applyResult()->moved}),
                        where};
            }
            // Covers both a cancelled result and no result, so the numbers come from the progress:
            // 40 moves done of 100 are reported as 40 and 100.
            return {countedText(strings, key::notifyApplyStopped,
                                {session.run().progress().done, session.run().progress().total}),
                    where};
        case LongTask::verify:
            if (session.run().runError())
                return failed(key::notifyVerifyFailed, session.run().runError());
            if (const auto& result = session.run().verifyResult()) {
                if (!result->failed()) {
                    return {
                        countedText(strings, key::notifyVerifyPassed, {result->manifestEntries}),
                        where};
                }
                return {countedText(strings, key::notifyVerifyProblems,
                                    {result->missing(), result->mismatches()}),
                        where};
            }
            return {strings.text(key::notifyVerifyStopped), where};
        case LongTask::undo:
            if (session.run().runError())
                return failed(key::notifyUndoFailed, session.run().runError());
            if (const auto& result = session.run().undoResult()) {
                if (result->cancelled) return {strings.text(key::notifyUndoStopped), where};
                // Undo ended by itself but left some moves in place: the text gives both the
                // restored and the skipped count.
                if (!result->skipped.empty()) {
                    return {countedText(strings, key::notifyUndoPartial,
                                        {result->restored, count(result->skipped.size())}),
                            where};
                }
                return {countedText(strings, key::notifyUndoDone, {result->restored}), where};
            }
            return {strings.text(key::notifyUndoStopped), where};
    }
    return {};
}

TaskWatch::TaskWatch(SessionModel& session, Services services, std::function<bool()> notifyWanted,
                     QObject* parent)
    : QObject(parent),
      session_(session),
      services_(services),
      notifyWanted_(std::move(notifyWanted)) {
    // The same slot serves both signals and may run twice for one change; the second run finds the
    // task unchanged and only refreshes the progress.
    connect(&session_, &SessionModel::changed, this, &TaskWatch::sessionChanged);
    // Apply's and verify's progress.
    connect(&session_.run(), &RunFlow::changed, this, &TaskWatch::sessionChanged);
    // Takes up a task that is already running when the watch is created, without waiting for the
    // next signal.
    sessionChanged();
}

// The services are held as plain pointers and used here, so those given must outlive the watch.
TaskWatch::~TaskWatch() {
    if (services_.inhibitor) services_.inhibitor->release();
    if (services_.launcher) services_.launcher->hide();
}

void TaskWatch::sessionChanged() {
    const std::optional<LongTask> now = runningTask(session_);
    if (now != running_) {
        // running_ takes the new task before any service is called, so a nested call during this
        // one sees no second change.
        const std::optional<LongTask> ended = std::exchange(running_, now);
        const Strings strings = session_.dialogStrings();
        if (ended) {
            // When one task follows another directly, both ended and now are set: the first is
            // still notified, and the lock is renewed further down instead of being dropped here.
            if (!now) {
                if (services_.inhibitor) services_.inhibitor->release();
                if (services_.launcher) services_.launcher->hide();
            }
            if (services_.notifier && notifyWanted_ && notifyWanted_()) {
                const TaskOutcome outcome = taskOutcome(session_, *ended, strings);
                services_.notifier->show(outcome.summary, outcome.body,
                                         strings.text(key::notifyShow));
            }
        }
        if (now && services_.inhibitor) {
            // A new reason for a new task: the lock is taken again.
            services_.inhibitor->release();
            // hold() returns at once while a lock is wanted, so without the release() before it
            // the old task's reason would stay.
            services_.inhibitor->hold(strings.text(reasonKey(*now)));
        }
    }
    if (!services_.launcher) return;
    // Only apply and verify report a share done; a scan counts items of an unknown total.
    if (running_ == LongTask::apply || running_ == LongTask::verify) {
        const RunProgress progress = session_.run().progress();
        // 50 of 200 gives 0.25. Before the total is known it is 0, and the bar starts at 0.0
        // instead of dividing by zero.
        services_.launcher->show(progress.total > 0 ? static_cast<double>(progress.done) /
                                                          static_cast<double>(progress.total)
                                                    : 0.0);
    } else {
        services_.launcher->hide();
    }
}

}  // namespace pallisto::app
