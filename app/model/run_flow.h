// The runs' part of the session: preparing and confirming an apply, stopping it, verifying,
// preparing and confirming an undo (regaining an earlier run's folders first), and finishing a
// run, each step on the thread pool, with its progress, result and failure. A child of the
// session, used on the main thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/session_types.h"
#include "core/apply.h"
#include "core/session.h"
#include "core/undo.h"
#include "core/verify.h"

namespace pallisto::app {

class RunCancelBox;
class SessionModel;

// Progress of the running apply or verify.
struct RunProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    friend bool operator==(const RunProgress&, const RunProgress&) = default;
};

class RunFlow : public QObject {
    Q_OBJECT

  public:
    explicit RunFlow(SessionModel& session);
    ~RunFlow() override;

    Busy busy() const { return busy_; }
    RunProgress progress() const { return progress_; }
    const PreparedApply* preparedApply() const {
        return preparedApply_ ? &*preparedApply_ : nullptr;
    }
    // Dismisses the confirmation; the prepared value's lock is released.
    void dismissPreparedApply();
    const PreparedUndo* preparedUndo() const { return preparedUndo_ ? &*preparedUndo_ : nullptr; }
    void dismissPreparedUndo();
    const std::optional<ApplyResult>& applyResult() const { return applyResult_; }
    const std::optional<UndoResult>& undoResult() const { return undoResult_; }
    // The earlier run `undoResult` belongs to (its archived log's path); absent when the open
    // move log was undone. Set and cleared together with `undoResult`.
    const std::optional<std::string>& undoneRunID() const { return undoneRunID_; }
    const std::optional<VerifyResult>& verifyResult() const { return verifyResult_; }
    // Every move is made and none verified yet: the run waits for Verify or Undo.
    bool applyAwaitsVerify() const { return applyAwaitsVerify_; }
    const std::optional<Message>& runError() const { return runError_; }
    void clearRunError();
    // Folders of an earlier run whose access is held for its undo.
    const std::vector<std::string>& earlierAccess() const { return earlierAccess_; }

    // The open run of these folders stopped before all its moves: apply resumes it.
    bool resumePending() const;
    // A stop of the running apply or verify was asked for and it has not ended yet.
    bool stopRequested() const;
    // Why apply cannot be prepared now, or nothing.
    std::optional<ApplyBlock> applyBlock() const;
    void prepareApply();
    // Starts the prepared apply when `typed` is its move count.
    void confirmApply(const QString& typed);
    // Stops a running apply (after the move in flight) or verify.
    void stopRun();
    void startVerify();
    // Prepares undoing an earlier run, or the open move log when absent.
    void prepareUndo(const std::optional<ArchivedRun>& run);
    // Starts the prepared undo when `typed` is its entry count.
    void confirmUndo(const QString& typed);
    // Stops access to the folders of an earlier run.
    void releaseEarlierAccess();
    // A verified, complete run that can be filed away.
    bool canFinish() const;
    // Archives the open log and resets the session for a new run.
    void finish();

  signals:
    void busyChanged();
    void progressChanged();
    void preparedApplyChanged();
    void preparedUndoChanged();
    void applyAwaitsVerifyChanged();
    // Once after every operation that changed the runs, and every job a run task posts.
    void changed();

  private:
    friend class SessionModel;
    template <typename T, typename U>
    bool assign(T& field, U&& value);
    void setBusy(Busy busy);
    void setProgress(RunProgress progress);
    void setAwaitsVerify(bool awaits);
    void setVerifyResult(std::optional<VerifyResult> result);
    void setUndoResult(std::optional<UndoResult> result,
                       std::optional<std::string> runID = std::nullopt);
    // The failure, the apply result and the undo result go (a new step, a scan).
    void clearResults();
    // Back to a new run: no results of any kind.
    void reset();
    // Asks the running apply or verify to stop.
    void stop();
    bool regainEarlierAccess(const ArchivedRun& run);
    // Tests `box` for cancellation and posts every progress report to this flow.
    RunControl runControl(const std::shared_ptr<RunCancelBox>& box);

    SessionModel& session_;
    Busy busy_ = Busy::none;
    RunProgress progress_;
    std::optional<PreparedApply> preparedApply_;
    std::optional<PreparedUndo> preparedUndo_;
    // The earlier run the prepared undo reverses; absent for the open log.
    std::optional<std::string> preparedUndoRun_;
    std::optional<ApplyResult> applyResult_;
    std::optional<UndoResult> undoResult_;
    std::optional<std::string> undoneRunID_;
    std::optional<VerifyResult> verifyResult_;
    bool applyAwaitsVerify_ = false;
    std::optional<Message> runError_;
    std::shared_ptr<RunCancelBox> runCancel_;
    std::vector<std::string> earlierAccess_;
};

}  // namespace pallisto::app
