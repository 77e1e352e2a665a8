// The run flow: whether apply may start, preparing and confirming an apply, stopping it,
// verifying, preparing and confirming an undo (regaining an earlier run's folders first), and
// finishing a run.
#include <algorithm>
#include <utility>

#include "app/model/background.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "core/paths.h"

namespace pallisto::app {

namespace {

// True only when the failure carries a PallistoError with the cancelled case; a failure of another
// kind gives a null pointer here and counts as not cancelled. startVerify() uses it to keep a
// stopped verify from showing an error.
bool isCancelled(const Failure& failure) {
    const PallistoError* error = failure.pallisto();
    return error && error->errorCase() == PallistoError::Case::cancelled;
}

bool isValidationFailure(const Failure& failure) {
    const PallistoError* error = failure.pallisto();
    return error && error->errorCase() == PallistoError::Case::validationFailed;
}

}  // namespace

// An applied run with fewer moves logged than planned: 40 of 100 gives true, 100 of 100 gives
// false. canFinish() needs the opposite comparison, so a run can't be resumable and finishable at
// once.
bool SessionModel::resumePending() const {
    return restore_.kind == SessionState::Case::applied && restore_.logged < restore_.plannedMoves;
}

// The box exists from the start of an apply or verify until its completion job, so outside those
// this is false.
bool SessionModel::stopRequested() const {
    return runCancel_ && runCancel_->isRaised();
}

// The first matching rule wins, so an empty plan is reported before problems, and problems before
// an existing log or a running task. An empty result means apply may start.
std::optional<ApplyBlock> SessionModel::applyBlock() const {
    if (review_->rows().empty()) return ApplyBlock::of(ApplyBlock::Case::noPlan);
    if (review_->problemCount() > 0) {
        return ApplyBlock::problems(static_cast<std::int64_t>(review_->problemsBySource().size()),
                                    static_cast<std::int64_t>(review_->generalProblems().size()));
    }
    // A log on disk blocks a new apply unless it belongs to an unfinished run. With 40 of 100
    // moves logged, apply passes this rule and can continue.
    if (logPresent_ && !resumePending()) return ApplyBlock::of(ApplyBlock::Case::applied);
    // A scan is about to replace the plan nobody has reviewed yet.
    if (busy_ != Busy::none || activity_ == Activity::scan)
        return ApplyBlock::of(ApplyBlock::Case::busy);
    return std::nullopt;
}

RunControl SessionModel::runControl(const std::shared_ptr<RunCancelBox>& box) {
    RunControl control;
    // The lambda shares ownership of the box, so the task can still poll it after the session has
    // dropped runCancel_.
    control.isCancelled = [box] { return box->isRaised(); };
    const QPointer<QObject> guard(this);
    // Progress is posted to the session rather than written from the task. The guard turns null
    // when the session is destroyed; it was made from `this`, which is what makes the downcast
    // valid.
    control.progress = [guard](std::int64_t done, std::int64_t total) {
        postWhileAlive(guard, [guard, done, total] {
            SessionModel& session = *static_cast<SessionModel*>(guard.data());
            ChangeScope jobScope(session);
            session.assign(session.progress_, RunProgress{done, total},
                           &SessionModel::progressChanged);
        });
    };
    return control;
}

// ---- Apply.

void SessionModel::prepareApply() {
    // Asked again here, whatever the screen showed, because the state may have changed since it
    // was drawn.
    if (applyBlock()) return;
    ChangeScope scope(*this);
    // Apply reads plan.csv: it must hold the rows the window shows.
    if (!review_->planUnchangedOnDisk()) {
        clearRunResults();
        // No task starts on this path: the message from the re-read becomes the run error, and
        // apply has to be asked for again.
        assign(runError_, std::optional(review_->rereadPlan()), &SessionModel::runErrorChanged);
        return;
    }
    const std::string planPath = WorkFolder{effectiveWorkFolder()}.plan();
    // Copied on the main thread, so the task compares the file with the plan shown at the time of
    // the request and doesn't touch the review.
    const PlanIdentity shown = *review_->planIdentity();
    PrepareApplyRequest request;
    request.outDir = effectiveWorkFolder();
    request.resume = resumePending();
    request.deviceOf = VolumeCheck::device;
    clearRunResults();
    // Set before the task starts: from here applyBlock(), startVerify() and prepareUndo() refuse,
    // which keeps a second run task from starting beside this one.
    setBusy(Busy::preparing);
    runTask(
        this, TaskPoint::prepareApply,
        [request, planPath, shown] {
            PreparedApply prepared = Workflow::prepareApply(request);
            // Read under the lock the preparation holds: a plan changed before or while it was
            // read is never applied.
            const bool same = PlanEdit::hasIdentity(planPath, shown);
            // The prepared value travels back together with the answer, so its lock stays held
            // until the completion job keeps or drops it.
            return std::make_pair(std::move(prepared), same);
        },
        [this](Outcome<std::pair<PreparedApply, bool>> outcome) {
            SessionModel& session = *this;
            ChangeScope jobScope(session);
            // Cleared first, so each early return below leaves the session ready for another task.
            session.setBusy(Busy::none);
            if (outcome.failure) {
                session.assign(session.runError_, Message::error(*outcome.failure),
                               &SessionModel::runErrorChanged);
                // Show the problems the apply found in the review, not only as a count.
                if (isValidationFailure(*outcome.failure)) session.review_->recheck();
                return;
            }
            // These are references into the outcome, so moving `prepared` below takes the
            // outcome's own value. The failure test above must come first, as a failed outcome is
            // not read for a value.
            auto& [prepared, same] = *outcome.value;
            // Catches a change made after the first check on the main thread but before the
            // preparation held its lock.
            if (!same) {
                // Dropping the prepared value releases its lock.
                { PreparedApply dropped = std::move(prepared); }
                session.assign(session.runError_, std::optional(session.review_->rereadPlan()),
                               &SessionModel::runErrorChanged);
                return;
            }
            // All three must hold to count as nothing to do. With 0 moves but 2 recovered, or with
            // an existing log to append to, the apply still goes on to the confirmation.
            if (prepared.moveCount() == 0 && prepared.recoveredCount() == 0 &&
                !prepared.appendToExistingLog()) {
                { PreparedApply dropped = std::move(prepared); }
                session.assign(session.runError_,
                               std::optional(Message::ofKey(key::applyNothingToMove)),
                               &SessionModel::runErrorChanged);
                return;
            }
            // Kept, with its lock, until confirmApply() takes it. The field is set without
            // assign(), so its signal is emitted by hand.
            session.preparedApply_ = std::move(prepared);
            emit session.preparedApplyChanged();
        });
}

void SessionModel::confirmApply(const QString& typed) {
    if (!preparedApply_ || activity_ == Activity::scan) return;
    // The typed text has to match the move count. A mismatch returns before anything is taken, so
    // the prepared apply stays and the user can type again.
    if (!Confirmation::matches(typed.toStdString(), preparedApply_->moveCount())) return;
    ChangeScope scope(*this);
    auto prepared = std::make_shared<PreparedApply>(std::move(*preparedApply_));
    // Moving from the value leaves the optional engaged, so it must be reset; otherwise a second
    // confirmation would pass the first test with an emptied value.
    preparedApply_.reset();
    emit preparedApplyChanged();
    auto box = std::make_shared<RunCancelBox>();
    // Each run gets a new box, so a stop asked of an earlier run can't cancel this one.
    runCancel_ = box;
    // A verify of the moves before this apply says nothing about the ones it adds.
    setVerifyResult(std::nullopt);
    // The count is read before the task starts, because the task moves the prepared value away.
    assign(progress_, RunProgress{0, prepared->moveCount()}, &SessionModel::progressChanged);
    setBusy(Busy::applying);
    const RunControl control = runControl(box);
    runTask(
        this, TaskPoint::apply,
        [prepared, control] { return Workflow::executeApply(std::move(*prepared), control); },
        [this](Outcome<ApplyResult> outcome) {
            SessionModel& session = *this;
            ChangeScope jobScope(session);
            session.setBusy(Busy::none);
            session.runCancel_.reset();
            if (outcome.failure) {
                session.assign(session.runError_, Message::error(*outcome.failure),
                               &SessionModel::runErrorChanged);
            } else {
                session.assign(session.applyResult_, std::move(outcome.value),
                               &SessionModel::applyResultChanged);
            }
            // Refreshed after failure as well as success, since a failed apply may already have
            // logged moves. It must come before the next step, which reads logPresent_.
            session.refreshWorkFolder();
            session.assign(session.applyAwaitsVerify_, session.logPresent_,
                           &SessionModel::applyAwaitsVerifyChanged);
        });
}

void SessionModel::stopRun() {
    if (!runCancel_ || runCancel_->isRaised()) return;
    // Raising the box changes stopRequested() without going through assign(), so the scope is what
    // makes changed() fire. The session stays busy until the task ends and its completion job
    // runs.
    ChangeScope scope(*this);
    runCancel_->raise();
}

// ---- Verify.

void SessionModel::startVerify() {
    if (busy_ != Busy::none || activity_ == Activity::scan) return;
    ChangeScope scope(*this);
    clearRunResults();
    setVerifyResult(std::nullopt);
    auto box = std::make_shared<RunCancelBox>();
    runCancel_ = box;
    // The total is unknown until the task first reports progress.
    assign(progress_, RunProgress{0, 0}, &SessionModel::progressChanged);
    setBusy(Busy::verifying);
    VerifyRequest request;
    request.outDir = effectiveWorkFolder();
    request.control = runControl(box);
    runTask(
        this, TaskPoint::verify, [request] { return Workflow::verify(request); },
        [this](Outcome<VerifyResult> outcome) {
            SessionModel& session = *this;
            ChangeScope jobScope(session);
            session.setBusy(Busy::none);
            session.runCancel_.reset();
            // A result clears the awaiting flag even if it lists mismatches; canFinish() is what
            // refuses those. A cancelled verify leaves the flag as it was and shows no error.
            if (!outcome.failure) {
                session.setVerifyResult(std::move(outcome.value));
                session.assign(session.applyAwaitsVerify_, false,
                               &SessionModel::applyAwaitsVerifyChanged);
            } else if (!isCancelled(*outcome.failure)) {
                session.assign(session.runError_, Message::error(*outcome.failure),
                               &SessionModel::runErrorChanged);
            }
        });
}

// ---- Undo.

void SessionModel::prepareUndo(const std::optional<ArchivedRun>& run) {
    if (busy_ != Busy::none || activity_ == Activity::scan) return;
    ChangeScope scope(*this);
    // An earlier run's folders must be accessible before its undo is prepared. False means the
    // dialog was cancelled or a different folder was chosen, and no task starts.
    if (run && !regainEarlierAccess(*run)) return;
    PrepareUndoRequest request;
    if (run) request.logURL = run->logURL;
    request.outDir = effectiveWorkFolder();
    clearRunResults();
    setBusy(Busy::preparing);
    std::optional<std::string> runID;
    // The id is copied because `run` is a reference that may not outlive the task.
    if (run) runID = run->id();
    runTask(
        this, TaskPoint::prepareUndo, [request] { return Workflow::prepareUndo(request); },
        [this, runID](Outcome<PreparedUndo> outcome) {
            SessionModel& session = *this;
            ChangeScope jobScope(session);
            session.setBusy(Busy::none);
            if (outcome.failure) {
                session.assign(session.runError_, Message::error(*outcome.failure),
                               &SessionModel::runErrorChanged);
                // No confirmation will follow, so the access ends here. After a successful
                // preparation it is kept until the undo itself has ended.
                session.releaseEarlierAccess();
                return;
            }
            session.preparedUndo_ = std::move(outcome.value);
            session.preparedUndoRun_ = runID;
            emit session.preparedUndoChanged();
        });
}

void SessionModel::confirmUndo(const QString& typed) {
    if (!preparedUndo_ || activity_ == Activity::scan) return;
    const auto count = static_cast<std::int64_t>(preparedUndo_->count());
    if (!Confirmation::matches(typed.toStdString(), count)) return;
    ChangeScope scope(*this);
    auto prepared = std::make_shared<PreparedUndo>(std::move(*preparedUndo_));
    preparedUndo_.reset();
    // Taken and cleared together with the prepared undo, so a later undo can't inherit this run's
    // id.
    std::optional<std::string> runID = std::exchange(preparedUndoRun_, std::nullopt);
    emit preparedUndoChanged();
    // No cancel box is made for an undo, so stopRun() has nothing to raise.
    setBusy(Busy::undoing);
    runTask(
        this, TaskPoint::undo, [prepared] { return Workflow::executeUndo(std::move(*prepared)); },
        [this, runID](Outcome<UndoResult> outcome) {
            SessionModel& session = *this;
            ChangeScope jobScope(session);
            session.setBusy(Busy::none);
            session.releaseEarlierAccess();
            if (outcome.failure) {
                session.assign(session.runError_, Message::error(*outcome.failure),
                               &SessionModel::runErrorChanged);
            } else {
                session.setUndoResult(std::move(outcome.value), runID);
                session.setVerifyResult(std::nullopt);
            }
            session.refreshWorkFolder();
            // An undo that removed the log leaves nothing to verify.
            session.assign(session.applyAwaitsVerify_,
                           session.applyAwaitsVerify_ && session.logPresent_,
                           &SessionModel::applyAwaitsVerifyChanged);
        });
}

// For each recorded folder it tries the stored record, then for an automatic run the recorded
// path, then the folder dialog. On false, no earlier access is still held.
bool SessionModel::regainEarlierAccess(const ArchivedRun& run) {
    releaseEarlierAccess();
    clearRunResults();
    const std::pair<FolderRole, const std::optional<std::string>*> entries[] = {
        {FolderRole::source, &run.sourceFolder}, {FolderRole::destination, &run.destinationFolder}};
    std::vector<std::string> visited;
    for (const auto& [role, recorded] : entries) {
        if (!*recorded) continue;
        const std::string& path = **recorded;
        // When source and destination are the same path, the folder is handled once, so the user
        // sees at most one dialog for it.
        if (std::find(visited.begin(), visited.end(), path) != visited.end()) continue;
        visited.push_back(path);
        const std::string target = canonicalURL(path);
        const QString key = earlierBookmarkKey(run.logURL, role);
        std::optional<std::string> folder = resolveEarlierFolder(key);
        // An automatic batch's folders were named by its watch, never chosen here.
        if (!folder && run.automatic && storeEarlierFolder(key, path))
            folder = resolveEarlierFolder(key);
        // A record that now leads to a different folder counts as missing. Both sides are compared
        // in canonical form, so another spelling of the same path is accepted.
        if (!folder || canonicalURL(*folder) != target) {
            const Strings strings = dialogStrings();
            folder =
                showFolderDialog(strings.text(key::panelEarlier, {QString::fromStdString(path)}));
            if (!folder) {
                releaseEarlierAccess();
                return false;
            }
            if (canonicalURL(*folder) != target) {
                assign(runError_, Message::ofKey(key::errEarlierFolder),
                       &SessionModel::runErrorChanged);
                releaseEarlierAccess();
                return false;
            }
            // Stored for the next undo of this run; the result is ignored because the folder in
            // hand is enough for this one.
            storeEarlierFolder(key, *folder);
        }
        // Only folders whose access really started are listed, so each stop in
        // releaseEarlierAccess() answers a start.
        if (access_->startAccess(*folder)) earlierAccess_.push_back(*folder);
    }
    return true;
}

void SessionModel::releaseEarlierAccess() {
    for (const std::string& folder : earlierAccess_) access_->stopAccess(folder);
    earlierAccess_.clear();
}

// ---- Finish.

bool SessionModel::canFinish() const {
    // With 100 planned moves, all 100 must be logged and a verify must have found nothing missing
    // or mismatched. One mismatch, or no verify result, refuses the finish.
    return busy_ == Busy::none && verifyResult_ &&
           verifyResult_->missing() + verifyResult_->mismatches() == 0 &&
           restore_.kind == SessionState::Case::applied && restore_.logged >= restore_.plannedMoves;
}

void SessionModel::finish() {
    if (!canFinish()) return;
    // Field signals still fire one by one below, but changed() waits for the scope to end, so its
    // listeners don't see a half-reset session.
    ChangeScope scope(*this);
    const std::optional<std::string> archived = Workflow::archiveLog(effectiveWorkFolder());
    // Nothing has been reset yet, so after a failure the run stays open and finish can be tried
    // again.
    if (!archived) {
        assign(runError_, Message::ofKey(key::errFinishFailed), &SessionModel::runErrorChanged);
        return;
    }
    assign(applyAwaitsVerify_, false, &SessionModel::applyAwaitsVerifyChanged);
    // Must run before the resets below, which set rootMode_ back to true and forget the folders
    // this records.
    rememberEarlierFolders(*archived, rootMode_);

    review_->reset();
    setVerifyResult(std::nullopt);
    clearRunResults();
    // Assigned directly because setRootMode() would also refresh the work folder's state in the
    // middle of the reset.
    assign(rootMode_, true, &SessionModel::rootModeChanged);
    assign(pickError_, std::nullopt, &SessionModel::pickErrorChanged);
    setup_->reset();
    assign(stage_, Stage::setup, &SessionModel::stageChanged);
    assign(selectedEarlierID_, std::nullopt, &SessionModel::selectedEarlierIDChanged);
    forgetFolders();
}

}  // namespace pallisto::app
