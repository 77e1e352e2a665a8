// The run flow: whether apply may start, preparing and confirming an apply, stopping it,
// verifying, preparing and confirming an undo (regaining an earlier run's folders first), and
// finishing a run.
#include "app/model/run_flow.h"

#include <algorithm>
#include <utility>

#include "app/model/background.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "core/paths.h"
#include "core/plan_edit.h"
#include "core/volume_check.h"
#include "core/work_folder.h"

namespace pallisto::app {

namespace {

// A failure that carries no PallistoError gives a null pointer and counts as false. prepareApply
// uses the answer to decide whether the review must check its rows again.
bool isValidationFailure(const Failure& failure) {
    const PallistoError* error = failure.pallisto();
    return error && error->errorCase() == PallistoError::Case::validationFailed;
}

}  // namespace

// The session is the QObject parent, so it deletes this flow in its QObject destructor, after the
// session's own members are gone. The destructor below may therefore touch this flow's fields but
// not session_.
RunFlow::RunFlow(SessionModel& session) : QObject(&session), session_(session) {}

RunFlow::~RunFlow() {
    // Running tasks are told to stop and are not waited for; their outcomes are dropped.
    stop();
}

// Stores the value and marks the runs part as changed when it differs from the old one. The result
// tells the setters whether to emit, so assigning an equal value causes no signal.
template <typename T, typename U>
bool RunFlow::assign(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    session_.touch(SessionModel::runPart);
    return true;
}

// Keeps the session's activity in step: any state but none counts as Activity::run. An equal value
// returns early, so neither the activity nor the signal is repeated.
void RunFlow::setBusy(Busy busy) {
    if (!assign(busy_, busy)) return;
    session_.setActivity(busy == Busy::none ? Activity::none : Activity::run);
    emit busyChanged();
}

void RunFlow::setProgress(RunProgress progress) {
    if (assign(progress_, progress)) emit progressChanged();
}

void RunFlow::setAwaitsVerify(bool awaits) {
    if (assign(applyAwaitsVerify_, awaits)) emit applyAwaitsVerifyChanged();
}

// Results are not compared, unlike in assign: a new one counts as a change even if it equals the
// old. Clearing what is already clear is skipped.
void RunFlow::setVerifyResult(std::optional<VerifyResult> result) {
    if (!result && !verifyResult_) return;
    verifyResult_ = std::move(result);
    session_.touch(SessionModel::runPart);
}

// A run ID without a result is dropped first, so the two fields are set and cleared as a pair. An
// absent ID beside a result means the open log was undone.
void RunFlow::setUndoResult(std::optional<UndoResult> result, std::optional<std::string> runID) {
    if (!result) runID.reset();
    assign(undoneRunID_, std::move(runID));
    if (!result && !undoResult_) return;
    undoResult_ = std::move(result);
    session_.touch(SessionModel::runPart);
}

// Leaves verifyResult_ alone, because an undo being prepared does not make it stale. Steps that do
// make it stale clear it themselves.
void RunFlow::clearResults() {
    assign(runError_, std::nullopt);
    assign(applyResult_, std::nullopt);
    setUndoResult(std::nullopt);
}

// Does not lower applyAwaitsVerify_; finish does that before the session calls this.
void RunFlow::reset() {
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    setVerifyResult(std::nullopt);
    clearResults();
}

// Raises the flag and returns at once. The box stays until the task's outcome arrives, which is
// how stopRequested can report a stop still under way. An undo makes no box, so this does not
// interrupt one.
void RunFlow::stop() {
    if (runCancel_) runCancel_->raise();
}

void RunFlow::dismissPreparedApply() {
    if (!preparedApply_) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    preparedApply_.reset();
    emit preparedApplyChanged();
}

void RunFlow::dismissPreparedUndo() {
    if (!preparedUndo_) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    preparedUndo_.reset();
    preparedUndoRun_.reset();
    emit preparedUndoChanged();
}

void RunFlow::clearRunError() {
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    assign(runError_, std::nullopt);
}

// With 5 planned moves, 3 logged ones leave a run to resume and 5 do not. applyBlock relies on
// this to let an apply start although a log is present.
bool RunFlow::resumePending() const {
    const SessionState& restore = session_.restore();
    return restore.kind == SessionState::Case::applied && restore.logged < restore.plannedMoves;
}

bool RunFlow::stopRequested() const {
    return runCancel_ && runCancel_->isRaised();
}

// The first reason that holds wins, so the order matters: a plan with problems reports them even
// while a task is running.
std::optional<ApplyBlock> RunFlow::applyBlock() const {
    const ReviewFlow& review = session_.review();
    if (review.rows().empty()) return ApplyBlock::of(ApplyBlock::Case::noPlan);
    // The problems of the rows shown are not known until their check ends.
    if (review.checking()) return ApplyBlock::of(ApplyBlock::Case::checking);
    if (review.problemCount() > 0) {
        // A check that failed counts as a problem of the plan as a whole.
        const std::size_t general =
            review.generalProblems().size() + (review.checkFailed() ? 1 : 0);
        // Sources are counted, not single problems. Problems on 3 sources, 1 general problem and a
        // failed check are reported as 3 and 2.
        return ApplyBlock::problems(static_cast<std::int64_t>(review.problemsBySource().size()),
                                    static_cast<std::int64_t>(general));
    }
    // An existing log blocks a new apply unless that log belongs to a run which can be continued.
    if (session_.logPresent() && !resumePending()) return ApplyBlock::of(ApplyBlock::Case::applied);
    // A scan is about to replace the plan nobody has reviewed yet.
    if (busy_ != Busy::none || session_.runWaits()) return ApplyBlock::of(ApplyBlock::Case::busy);
    return std::nullopt;
}

RunControl RunFlow::runControl(const std::shared_ptr<RunCancelBox>& box) {
    RunControl control;
    // The closure shares ownership of the box, so the worker can still test it after the flow has
    // dropped its own pointer or been destroyed.
    control.isCancelled = [box] { return box->isRaised(); };
    const QPointer<QObject> guard(this);
    // Reports come from the worker, so they carry a QPointer, which turns null when the flow is
    // destroyed, and the fields are changed in the posted job rather than here.
    control.progress = [guard](std::int64_t done, std::int64_t total) {
        postWhileAlive(guard, [guard, done, total] {
            auto* flow = static_cast<RunFlow*>(guard.data());
            SessionModel::ChangeScope jobScope(flow->session_, SessionModel::runPart);
            flow->setProgress(RunProgress{done, total});
        });
    };
    return control;
}

// ---- Apply.

void RunFlow::prepareApply() {
    // This also refuses while another task is busy, so two preparations cannot overlap.
    if (applyBlock()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    ReviewFlow& review = session_.review();
    // Apply reads plan.csv: it must hold the rows the window shows.
    if (!review.planUnchangedOnDisk()) {
        // The rows on disk are not the ones the user reviewed. The plan is loaded again with a
        // message, and the user has to start the apply anew.
        clearResults();
        assign(runError_, std::optional(review.rereadPlan()));
        return;
    }
    const std::string work = session_.effectiveWorkFolder();
    const std::string planPath = WorkFolder{work}.plan();
    // Copied for the worker, which compares the file with the plan as it was shown at this moment,
    // not with whatever the review holds later.
    const PlanIdentity shown = *review.planIdentity();
    PrepareApplyRequest request;
    request.outDir = work;
    request.resume = resumePending();
    request.deviceOf = VolumeCheck::device;
    clearResults();
    setBusy(Busy::preparing);
    // The first closure runs on the thread pool and captures copies, not the flow. The second
    // receives the outcome and is the one that touches the flow's fields.
    runTask(
        this, TaskPoint::prepareApply,
        [request, planPath, shown] {
            PreparedApply prepared = Workflow::prepareApply(request);
            // Read under the lock the preparation holds: a plan changed before or while it was
            // read is never applied.
            const bool same = PlanEdit::hasIdentity(planPath, shown);
            return std::make_pair(std::move(prepared), same);
        },
        [this](Outcome<std::pair<PreparedApply, bool>> outcome) {
            SessionModel::ChangeScope jobScope(session_, SessionModel::runPart);
            // Busy ends before the outcome is looked at, so each early return below leaves the
            // flow idle.
            setBusy(Busy::none);
            if (outcome.failure) {
                assign(runError_, Message::error(*outcome.failure));
                // Show the problems the apply found in the review, not only as a count.
                if (isValidationFailure(*outcome.failure)) session_.review().recheck();
                return;
            }
            auto& [prepared, same] = *outcome.value;
            // The file changed between the check made before the task and the reading under the
            // lock. The prepared apply is given up and the new rows go back to review.
            if (!same) {
                // Dropping the prepared value releases its lock.
                { PreparedApply dropped = std::move(prepared); }
                assign(runError_, std::optional(session_.review().rereadPlan()));
                return;
            }
            // All three must hold to refuse. A resumed run with 0 moves left that appends to an
            // existing log is still offered for confirmation.
            if (prepared.moveCount() == 0 && prepared.recoveredCount() == 0 &&
                !prepared.appendToExistingLog()) {
                { PreparedApply dropped = std::move(prepared); }
                assign(runError_, std::optional(Message::ofKey(key::applyNothingToMove)));
                return;
            }
            // Held, together with its lock, until confirmApply takes it or dismissPreparedApply
            // drops it.
            preparedApply_ = std::move(prepared);
            emit preparedApplyChanged();
        });
}

void RunFlow::confirmApply(const QString& typed) {
    if (!preparedApply_ || session_.runWaits()) return;
    // A wrong count returns without a change, so the prepared apply stays open for another try.
    // With 12 moves the text has to match 12.
    if (!Confirmation::matches(typed.toStdString(), preparedApply_->moveCount())) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    // The shared pointer lets the task closure own the prepared value and move it out when it
    // runs.
    auto prepared = std::make_shared<PreparedApply>(std::move(*preparedApply_));
    // Moving out of an optional leaves it engaged, so it is emptied explicitly. Otherwise
    // preparedApply() would hand the slots of the signal below a moved-from value.
    preparedApply_.reset();
    emit preparedApplyChanged();
    // Each run gets its own box, so a stop raised for an earlier run cannot stop this one.
    auto box = std::make_shared<RunCancelBox>();
    runCancel_ = box;
    // A verify of the moves before this apply says nothing about the ones it adds.
    setVerifyResult(std::nullopt);
    // Set before the busy state, so that the running apply does not start out showing the counts
    // of the run before it.
    setProgress(RunProgress{0, prepared->moveCount()});
    setBusy(Busy::applying);
    const RunControl control = runControl(box);
    runTask(
        this, TaskPoint::apply,
        [prepared, control] { return Workflow::executeApply(std::move(*prepared), control); },
        [this](Outcome<ApplyResult> outcome) {
            SessionModel::ChangeScope jobScope(session_, SessionModel::runPart);
            setBusy(Busy::none);
            // With the box gone, stopRequested is false again and stopRun does nothing.
            runCancel_.reset();
            if (outcome.failure) {
                assign(runError_, Message::error(*outcome.failure));
            } else {
                assign(applyResult_, std::move(outcome.value));
            }
            // Runs after a failure too, since moves may already be in the log. It must come before
            // logPresent() is read: the presence of the log, not success, decides whether a verify
            // is awaited.
            session_.refreshWorkFolder();
            setAwaitsVerify(session_.logPresent());
        });
}

void RunFlow::stopRun() {
    // A second request while the first is pending changes nothing.
    if (!runCancel_ || runCancel_->isRaised()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    runCancel_->raise();
}

// ---- Verify.

void RunFlow::startVerify() {
    if (busy_ != Busy::none || session_.runWaits()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    clearResults();
    setVerifyResult(std::nullopt);
    auto box = std::make_shared<RunCancelBox>();
    runCancel_ = box;
    // The total is not known yet; the counts come with the progress reports.
    setProgress(RunProgress{0, 0});
    setBusy(Busy::verifying);
    VerifyRequest request;
    request.outDir = session_.effectiveWorkFolder();
    request.control = runControl(box);
    runTask(
        this, TaskPoint::verify, [request] { return Workflow::verify(request); },
        [this](Outcome<VerifyResult> outcome) {
            SessionModel::ChangeScope jobScope(session_, SessionModel::runPart);
            setBusy(Busy::none);
            runCancel_.reset();
            if (!outcome.failure) {
                setVerifyResult(std::move(outcome.value));
                // A verify that ran to its end stops the waiting even if it found missing or
                // mismatched files. canFinish looks at those counts.
                setAwaitsVerify(false);
            } else if (!outcome.failure->cancelled()) {
                // A cancelled verify skips this and sets neither a result nor an error, and
                // applyAwaitsVerify_ keeps its value, so the run still waits.
                assign(runError_, Message::error(*outcome.failure));
            }
        });
}

// ---- Undo.

void RunFlow::prepareUndo(const std::optional<ArchivedRun>& run) {
    if (busy_ != Busy::none || session_.runWaits()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    // Done before the flow becomes busy because it may open a folder dialog. On false it has
    // already released the folders, and set the error if a wrong folder was picked, so the results
    // must not be cleared here.
    if (run && !regainEarlierAccess(*run)) return;
    PrepareUndoRequest request;
    if (run) request.logURL = run->logURL;
    request.outDir = session_.effectiveWorkFolder();
    clearResults();
    setBusy(Busy::preparing);
    std::optional<std::string> runID;
    if (run) runID = run->id();
    runTask(
        this, TaskPoint::prepareUndo, [request] { return Workflow::prepareUndo(request); },
        [this, runID](Outcome<PreparedUndo> outcome) {
            SessionModel::ChangeScope jobScope(session_, SessionModel::runPart);
            setBusy(Busy::none);
            if (outcome.failure) {
                assign(runError_, Message::error(*outcome.failure));
                // The folders were opened for this undo alone, so a failed preparation gives them
                // back.
                releaseEarlierAccess();
                return;
            }
            preparedUndo_ = std::move(outcome.value);
            // Kept beside the prepared undo so that the result can later be tied to the run it
            // reverses.
            preparedUndoRun_ = runID;
            emit preparedUndoChanged();
        });
}

void RunFlow::confirmUndo(const QString& typed) {
    if (!preparedUndo_ || session_.runWaits()) return;
    const auto count = static_cast<std::int64_t>(preparedUndo_->count());
    // As with apply, a count that does not match leaves the prepared undo in place.
    if (!Confirmation::matches(typed.toStdString(), count)) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    auto prepared = std::make_shared<PreparedUndo>(std::move(*preparedUndo_));
    preparedUndo_.reset();
    // Taken out together with the prepared value, before the signal, so that slots find both
    // fields empty.
    std::optional<std::string> runID = std::exchange(preparedUndoRun_, std::nullopt);
    emit preparedUndoChanged();
    setBusy(Busy::undoing);
    runTask(
        this, TaskPoint::undo, [prepared] { return Workflow::executeUndo(std::move(*prepared)); },
        [this, runID](Outcome<UndoResult> outcome) {
            SessionModel::ChangeScope jobScope(session_, SessionModel::runPart);
            setBusy(Busy::none);
            // Access has to last until the undo has ended, whether it succeeded or failed;
            // releasing it in confirmUndo itself would take it away while files are being moved
            // back.
            releaseEarlierAccess();
            if (outcome.failure) {
                assign(runError_, Message::error(*outcome.failure));
            } else {
                setUndoResult(std::move(outcome.value), runID);
                // The verify described files where the apply had put them, which no longer holds
                // after an undo.
                setVerifyResult(std::nullopt);
            }
            // Needed after a failure as well, and before the log's presence is read below.
            session_.refreshWorkFolder();
            // An undo that removed the log leaves nothing to verify.
            setAwaitsVerify(applyAwaitsVerify_ && session_.logPresent());
        });
}

// Opens the run's recorded folders for an undo. For each one it tries the stored bookmark, then a
// new bookmark if the run was automatic, then the user. Cancelling or picking another folder
// returns false with all access released again.
bool RunFlow::regainEarlierAccess(const ArchivedRun& run) {
    // Folders still held for an earlier preparation are given back first, so that starts and stops
    // stay paired.
    releaseEarlierAccess();
    clearResults();
    const std::pair<FolderRole, const std::optional<std::string>*> entries[] = {
        {FolderRole::source, &run.sourceFolder}, {FolderRole::destination, &run.destinationFolder}};
    std::vector<std::string> visited;
    for (const auto& [role, recorded] : entries) {
        if (!*recorded) continue;
        const std::string& path = **recorded;
        // A run sorted inside its own source can record the same path for both roles. It is then
        // handled once, and the user is not asked twice.
        if (std::find(visited.begin(), visited.end(), path) != visited.end()) continue;
        visited.push_back(path);
        // Both sides are compared in canonical form, so another spelling of the same folder is
        // accepted.
        const std::string target = canonicalURL(path);
        const QString key = SessionModel::earlierBookmarkKey(run.logURL, role);
        std::optional<std::string> folder = session_.resolveEarlierFolder(key);
        // An automatic batch's folders were named by its watch, never chosen here.
        if (!folder && run.automatic && session_.storeEarlierFolder(key, path))
            folder = session_.resolveEarlierFolder(key);
        // A bookmark that now leads to a different folder is treated like none at all, and the
        // user is asked.
        if (!folder || canonicalURL(*folder) != target) {
            const Strings strings = session_.dialogStrings();
            folder = session_.showFolderDialog(
                strings.text(key::panelEarlier, {QString::fromStdString(path)}));
            // Cancelling the dialog is a choice, not a failure, so no error is set.
            if (!folder) {
                releaseEarlierAccess();
                return false;
            }
            if (canonicalURL(*folder) != target) {
                assign(runError_, Message::ofKey(key::errEarlierFolder));
                releaseEarlierAccess();
                return false;
            }
            // The next undo of this run can then find the folder without asking.
            session_.storeEarlierFolder(key, *folder);
        }
        // Access that did not start does not fail the undo, but it is left out of the list, so
        // releaseEarlierAccess stops just what was started.
        if (session_.access_->startAccess(*folder)) earlierAccess_.push_back(*folder);
    }
    return true;
}

// Clearing the list makes a repeated call harmless, which matters because several paths end here.
void RunFlow::releaseEarlierAccess() {
    for (const std::string& folder : earlierAccess_) session_.access_->stopAccess(folder);
    earlierAccess_.clear();
}

// ---- Finish.

bool RunFlow::canFinish() const {
    const SessionState& restore = session_.restore();
    // With 10 planned moves, 10 logged ones and a verify without missing or mismatched files allow
    // finishing; 9 logged moves or one mismatch do not. A verify result that was cleared since
    // also blocks it.
    return busy_ == Busy::none && verifyResult_ &&
           verifyResult_->missing() + verifyResult_->mismatches() == 0 &&
           restore.kind == SessionState::Case::applied && restore.logged >= restore.plannedMoves;
}

void RunFlow::finish() {
    if (!canFinish()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::runPart);
    const std::optional<std::string> archived =
        Workflow::archiveLog(session_.effectiveWorkFolder());
    // Nothing has been reset at this point, so the run stays open and finishing can be tried
    // again.
    if (!archived) {
        assign(runError_, Message::ofKey(key::errFinishFailed));
        return;
    }
    // RunFlow::reset does not touch this flag, so it is lowered before the session resets its
    // flows.
    setAwaitsVerify(false);
    session_.runFinished(*archived);
}

}  // namespace pallisto::app
