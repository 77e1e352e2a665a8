// The review flow: loading the plan, validating it on the thread pool, and the edits, each
// saved to plan.csv at once after comparing it with what the review shows.
#include "app/model/review_flow.h"

#include <chrono>
#include <utility>

#include "app/model/background.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_reasons.h"
#include "core/volume_check.h"
#include "core/work_folder.h"

namespace pallisto::app {

// Moves a plan from plan.csv into the review, checks it in the background and writes edits back. A
// load reads the file, builds the validator and the suggestions, and hands all to adopt(), which
// shows the rows and asks for a check. Each edit changes a copy of the rows and passes it to
// saveRows(), which writes first, shows second and checks again. Checks run one at a time on
// shared read-only data, and a generation counter decides whether an outcome still counts.
// ReviewFlow's own fields are changed on the main thread, the outcome handler's writes included.
LoadedPlan LoadedPlan::withValidator(std::vector<PlanEntry> rows, const std::string& manifest) {
    LoadedPlan plan;
    try {
        plan.validator = PlanValidator::load(manifest);
    } catch (...) {
        plan.validatorFailure = Failure::capture(std::current_exception());
    }
    plan.takeRows(std::move(rows));
    return plan;
}

// Fills `suggested` from the member `rows`, so the move has to come first: `taken` is empty of use
// afterwards. Clearing the map lets a second call replace the earlier plan entirely.
void LoadedPlan::takeRows(std::vector<PlanEntry> taken) {
    rows = std::move(taken);
    suggested.clear();
    for (const PlanEntry& row : rows) suggested.emplace(row.source, row);  // the first one wins
}

ReviewFlow::ReviewFlow(SessionModel& session) : QObject(&session), session_(session) {}

// Compares before storing, so a value that is already there touches nothing and is not reported as
// a change. Fields of the review that the screens show should be set through here, or the session
// never hears of them.
template <typename T, typename U>
bool ReviewFlow::assign(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    session_.touch(SessionModel::reviewPart);
    return true;
}

// Equal rows return early and keep their problems. Callers that need the problems gone in any
// case, such as adopt() and reset(), therefore call dropProblems() themselves. Different rows get
// a new vector instead of a change in place, because a running check may still be reading the old
// one.
void ReviewFlow::setRows(std::vector<PlanEntry> rows) {
    if (*rows_ == rows) return;
    rows_ = std::make_shared<const std::vector<PlanEntry>>(std::move(rows));
    session_.touch(SessionModel::reviewPart);
    // Problems found for other rows say nothing about these.
    dropProblems();
    emit rowsChanged();
}

// Two general problems and two sources with 3 and 1 make 6. A failed check makes exactly 1, since
// its handler empties both containers before setting the flag.
std::int64_t ReviewFlow::problemCount() const {
    std::size_t count = generalProblems_.size() + (checkFailed_ ? 1 : 0);
    for (const auto& [source, problems] : problemsBySource_) count += problems.size();
    return static_cast<std::int64_t>(count);
}

// Only the destination and the rule count; a row that differs just in its note is unchanged, and
// so is one whose source has no suggestion.
bool ReviewFlow::isChanged(const PlanEntry& row) const {
    const auto it = suggested_.find(row.source);
    if (it == suggested_.end()) return false;
    return it->second.destination != row.destination || it->second.rule != row.rule;
}

std::optional<std::int64_t> ReviewFlow::settleMinutes(const PlanEntry& row) const {
    if (settlesAt_.empty() ||
        skipReasonFromNote(row.note).kind != SkipReason::Case::stillBeingWritten)
        return std::nullopt;
    // The times are keyed by bare name, so the source's folders are cut off before the lookup. A
    // name without a recorded time gives no minutes.
    const auto found = settlesAt_.find(std::string(lastComponent(row.source)));
    if (found == settlesAt_.end()) return std::nullopt;
    return StillWriting::minutesLeft(found->second, std::chrono::system_clock::now());
}

// ---- Loading and validating.

std::vector<PlanEntry> ReviewFlow::readPlanFile() {
    const std::string planPath = WorkFolder{session_.effectiveWorkFolder()}.plan();
    const std::optional<std::string> text = readUtf8File(planPath);
    if (!text) throw PallistoError::planMissing(planPath);
    std::vector<PlanEntry> rows = PlanFile::decode(*text);
    // Taken from the same text that was decoded, and only after decoding worked: a plan that
    // throws leaves the previous identity in place.
    planIdentity_ = PlanEdit::identityOf(planPath, *text);
    return rows;
}

std::optional<Failure> ReviewFlow::loadPlan() {
    const std::string work = session_.effectiveWorkFolder();
    std::vector<PlanEntry> loaded;
    try {
        loaded = readPlanFile();
    } catch (...) {
        return Failure::capture(std::current_exception());
    }
    // This plan carries no identity of its own, so adopt() keeps the one readPlanFile() has just
    // stored.
    return adopt(LoadedPlan::withValidator(std::move(loaded), WorkFolder{work}.manifest()));
}

// Rows and suggestions are replaced even when the manifest could not be read. In that case the
// function returns before recheck() and planShown(), and the caller gets the failure.
std::optional<Failure> ReviewFlow::adopt(LoadedPlan plan) {
    SessionModel::ChangeScope scope(session_, SessionModel::reviewPart);
    if (plan.identity) planIdentity_ = std::move(plan.identity);
    settlesAt_ = StillWriting::settleTimes(StillWriting::load(session_.effectiveWorkFolder()));
    setRows(std::move(plan.rows));
    suggested_ = std::move(plan.suggested);
    // Problems found with another manifest, even for the same rows, are not these rows' own.
    dropProblems();

    if (!plan.validator) {
        // Never check the new rows against another plan's manifest.
        validator_.reset();
        return plan.validatorFailure;
    }
    // A new object each time: a check still running holds its own reference to the old validator
    // and finishes with it.
    validator_ = std::make_shared<const PlanValidator>(std::move(*plan.validator));
    assign(editError_, std::nullopt);
    recheck();
    session_.planShown();
    return std::nullopt;
}

// checking() has to be read before the flag changes, as noteChecking() compares the two states.
// Clearing the flag while a task is still on the pool changes nothing visible, because
// checkRunning_ keeps checking() true.
void ReviewFlow::setCheckWanted(bool wanted) {
    const bool was = checking();
    checkWanted_ = wanted;
    noteChecking(was);
}

void ReviewFlow::noteChecking(bool was) {
    if (checking() == was) return;
    // The session's isWorking() follows the check.
    session_.touch(SessionModel::reviewPart);
    session_.touch(SessionModel::sessionPart);
    emit checkingChanged();
}

void ReviewFlow::dropProblems() {
    assign(problemsBySource_, decltype(problemsBySource_){});
    assign(generalProblems_, decltype(generalProblems_){});
    assign(checkFailed_, false);
    // Makes the outcome of a running check stale even if it completes before it notices the cancel
    // request. Raising the box only saves the work.
    ++checkGeneration_;
    if (checkCancel_) checkCancel_->raise();
    setCheckWanted(false);
}

// Without a validator there is nothing to check against, and the call does nothing. Otherwise the
// request is recorded first and then either started at once or left to the running check's outcome
// handler.
void ReviewFlow::recheck() {
    if (!validator_) return;
    SessionModel::ChangeScope scope(session_, SessionModel::reviewPart);
    ++checkGeneration_;
    setCheckWanted(true);
    // The running check may have read the disk before whatever asked for this one: it stops
    // at its next row and starts again when it has ended.
    if (checkRunning_) {
        // Needs no null test: startCheck() sets the box together with checkRunning_, and the
        // handler clears both together.
        checkCancel_->raise();
        return;
    }
    startCheck();
}

// Leaves the generation alone, unlike dropProblems(), so the cancelled outcome is still accepted
// as current and marks the problems as unknown.
void ReviewFlow::stopCheck() {
    if (checkCancel_) checkCancel_->raise();
}

void ReviewFlow::startCheck() {
    // Each check gets a fresh box, since one raised for an earlier check would stop this one too.
    auto box = std::make_shared<CheckCancelBox>();
    checkCancel_ = box;
    checkRunning_ = true;
    const std::uint64_t generation = checkGeneration_;
    runTask(
        this, TaskPoint::check,
        [rows = rows_, validator = validator_,
         log = WorkFolder{session_.effectiveWorkFolder()}.log(), box] {
            RunControl control;
            control.isCancelled = [box] { return box->isRaised(); };
            return validator->problems(*rows, log, VolumeCheck::device, control);
        },
        [this, generation](Outcome<std::vector<PlanProblem>> outcome) {
            SessionModel::ChangeScope jobScope(session_, SessionModel::reviewPart);
            const bool was = checking();
            checkRunning_ = false;
            checkCancel_.reset();
            // Say check 4 runs when recheck() is called: the counter becomes 5, outcome 4 is
            // dropped, and startCheck() captures 5. checking() then stays true throughout and no
            // signal is sent. After reset() nothing is wanted, so no check starts and
            // noteChecking() reports the end.
            if (generation != checkGeneration_) {
                // Older than the rows shown, or than the last Check Again: dropped, and the
                // check asked for since runs now.
                if (checkWanted_ && validator_) startCheck();
                noteChecking(was);
                return;
            }
            // With a matching generation the flag is still set, so this call sees checking() go
            // from true to false and reports it; `was` is not needed on this path.
            setCheckWanted(false);
            if (outcome.failure) {
                // The problems are not known: apply waits for a check that ends.
                assign(problemsBySource_, decltype(problemsBySource_){});
                assign(generalProblems_, decltype(generalProblems_){});
                assign(checkFailed_, true);
                // A check stopped on purpose leaves the problems unknown but gives the user no
                // error message.
                if (!outcome.failure->cancelled()) {
                    assign(editError_, std::optional(Message::error(*outcome.failure)));
                }
                return;
            }
            std::map<std::string, std::vector<PlanProblem>> bySource;
            std::vector<PlanProblem> general;
            for (PlanProblem& problem : *outcome.value) {
                if (problem.source) {
                    bySource[*problem.source].push_back(std::move(problem));
                } else {
                    general.push_back(std::move(problem));
                }
            }
            assign(checkFailed_, false);
            assign(problemsBySource_, std::move(bySource));
            assign(generalProblems_, std::move(general));
        });
}

bool ReviewFlow::planUnchangedOnDisk() const {
    return planIdentity_ &&
           PlanEdit::hasIdentity(WorkFolder{session_.effectiveWorkFolder()}.plan(), *planIdentity_);
}

Message ReviewFlow::rereadPlan() {
    SessionModel::ChangeScope scope(session_, SessionModel::reviewPart);
    std::vector<PlanEntry> loaded;
    try {
        loaded = readPlanFile();
    } catch (...) {
        // Nothing the window shows may be applied: the rows go until the plan reads again.
        planIdentity_.reset();
        setRows({});
        // setRows() returns early when the rows were already empty, so the problems are dropped
        // here as well.
        dropProblems();
        return Message::error(std::current_exception());
    }
    // emplace() leaves an existing suggestion as it is, so a row edited outside shows as changed.
    // A source seen for the first time becomes its own suggestion and counts as unchanged.
    for (const PlanEntry& row : loaded) suggested_.emplace(row.source, row);
    setRows(std::move(loaded));
    recheck();
    return Message::ofKey(key::planChangedOutside);
}

// ---- Edits.

void ReviewFlow::saveRows(std::vector<PlanEntry> rows) {
    if (session_.editsWait()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::reviewPart);
    try {
        const std::string work = session_.effectiveWorkFolder();
        std::optional<PlanIdentity> written;
        if (planIdentity_) {
            written = PlanEdit::saveIfUnchanged(rows, work, *planIdentity_);
            if (!written) {
                // Another program changed the plan: its rows win, and the edit is not made.
                assign(editError_, std::optional(rereadPlan()));
                return;
            }
        } else {
            PlanEdit::save(rows, work);
        }
        planIdentity_ = std::move(written);
        // Reached only once the write has succeeded. If saving throws, rows_ and planIdentity_
        // both keep their last values.
        setRows(std::move(rows));
    } catch (...) {
        // Apply reads plan.csv: the table keeps showing what it holds.
        assign(editError_, Message::error(std::current_exception()));
    }
    recheck();
}

void ReviewFlow::keepInPlace(const std::set<std::string>& sources) {
    if (session_.editsWait()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::reviewPart);
    assign(editError_, std::nullopt);
    // The shown rows are const and may be in use by a check, so edits work on a copy. Skipped rows
    // pass through it unaltered.
    std::vector<PlanEntry> rows = *rows_;
    for (PlanEntry& row : rows) {
        if (sources.count(row.source) && row.rule != PlanRule::skipped) {
            row = PlanEdit::keepInPlace(row);
        }
    }
    saveRows(std::move(rows));
}

void ReviewFlow::restoreSuggested(const std::set<std::string>& sources) {
    if (session_.editsWait()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::reviewPart);
    std::vector<PlanEntry> rows = *rows_;
    for (PlanEntry& row : rows) {
        if (!sources.count(row.source)) continue;
        const auto it = suggested_.find(row.source);
        // The whole row comes back, note included. A source without a suggestion stays as it is.
        if (it != suggested_.end()) row = it->second;
    }
    saveRows(std::move(rows));
}

void ReviewFlow::changeDestination(const std::set<std::string>& sources, const std::string& folder,
                                   const std::optional<std::string>& subfolder) {
    if (session_.editsWait()) return;
    const std::optional<std::string> root = session_.destinationRoot();
    if (!root) return;
    SessionModel::ChangeScope scope(session_, SessionModel::reviewPart);
    assign(editError_, std::nullopt);
    std::vector<PlanEntry> rows = *rows_;
    try {
        for (PlanEntry& row : rows) {
            if (sources.count(row.source) && row.rule != PlanRule::skipped) {
                row.destination = PlanEdit::destination(row, *root, folder, subfolder);
            }
        }
    } catch (...) {
        // All or nothing: if the second of three rows throws, the first one's new destination is
        // lost with the copy and nothing is saved.
        assign(editError_, Message::error(std::current_exception()));
        return;
    }
    saveRows(std::move(rows));
}

// With the validator gone and no check wanted, the outcome of a check still running is dropped and
// starts no other.
void ReviewFlow::reset() {
    SessionModel::ChangeScope scope(session_, SessionModel::reviewPart);
    setRows({});
    suggested_.clear();
    validator_.reset();
    dropProblems();
    assign(editError_, std::nullopt);
}

}  // namespace pallisto::app
