// The review: loading the plan, validating it, and the edits, each saved to plan.csv at once.
#include <QStringView>

#include <chrono>
#include <utility>

#include "app/model/background.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "core/inventory.h"
#include "core/numbers.h"
#include "core/plan_edit.h"
#include "core/plan_file.h"
#include "core/plan_run.h"
#include "core/scan_run.h"
#include "core/volume_check.h"
#include "core/work_folder.h"

namespace pallisto::app {

// ---- Loading and validating the plan.

std::optional<Failure> SessionModel::loadPlan() {
    // The folder is read once, so the plan and the manifest come from the same place.
    const std::string work = effectiveWorkFolder();
    std::vector<PlanEntry> loaded;
    try {
        // An unreadable plan, or one that is not UTF-8, is missing, as apply would report it.
        const std::string planPath = WorkFolder{work}.plan();
        // The rows and the identity are both taken from this one text. Reading the file a second
        // time could pair the rows with the identity of a newer version.
        const std::optional<std::string> text = readUtf8File(planPath);
        if (!text) throw PallistoError::planMissing(planPath);
        loaded = PlanFile::decode(*text);
        planIdentity_ = PlanEdit::identityOf(planPath, *text);
    } catch (...) {
        return Failure::capture(std::current_exception());
    }
    // A manifest that cannot be loaded does not throw here. The failure travels inside the loaded
    // plan, and adoptPlan returns it after taking the rows.
    return adoptPlan(loadValidator(std::move(loaded), WorkFolder{work}.manifest()));
}

// Pairs the rows with the validator for their manifest. Exactly one of validator and
// validatorFailure is set on return, and the identity stays empty for the caller to fill in.
LoadedPlan SessionModel::loadValidator(std::vector<PlanEntry> rows, const std::string& manifest) {
    LoadedPlan plan{std::move(rows), std::nullopt, std::nullopt, std::nullopt};
    try {
        plan.validator = PlanValidator::load(manifest);
    } catch (...) {
        plan.validatorFailure = Failure::capture(std::current_exception());
    }
    return plan;
}

// Makes a loaded plan the current one: rows, suggestions and settle times first, then the
// validator and the problems it finds. Returns the validator's failure, in which case the rows are
// still adopted but the stage does not change.
std::optional<Failure> SessionModel::adoptPlan(LoadedPlan plan) {
    ChangeScope scope(*this);
    std::unordered_map<std::string, PlanEntry> planned;
    // A plan from a scan brings its own identity. loadPlan has already set planIdentity_ and
    // passes none, so an empty one must not overwrite it.
    if (plan.identity) planIdentity_ = std::move(plan.identity);
    // The copies are made before the rows are moved into rows_ below. They are what isChanged
    // compares with and restoreSuggested puts back.
    for (const PlanEntry& row : plan.rows) planned.emplace(row.source, row);  // the first one wins
    settlesAt_ = StillWriting::settleTimes(StillWriting::load(effectiveWorkFolder()));
    assign(rows_, std::move(plan.rows), &SessionModel::rowsChanged);
    suggested_ = std::move(planned);

    if (!plan.validator) {
        // Never check the new rows against another plan's manifest.
        validator_.reset();
        assign(problemsBySource_, decltype(problemsBySource_){},
               &SessionModel::problemsBySourceChanged);
        assign(generalProblems_, decltype(generalProblems_){},
               &SessionModel::generalProblemsChanged);
        return plan.validatorFailure;
    }
    validator_ = std::move(plan.validator);
    assign(editError_, std::nullopt, &SessionModel::editErrorChanged);
    // Needs the new rows and the new validator both in place, as it reads the two members.
    recheck();
    // A session restored as applied opens on the apply stage instead of the review.
    const bool applied = restore_.kind == SessionState::Case::applied;
    assign(stage_, applied ? Stage::apply : Stage::review, &SessionModel::stageChanged);
    assign(selectedEarlierID_, std::nullopt, &SessionModel::selectedEarlierIDChanged);
    return std::nullopt;
}

// Validates rows_ again and sorts the problems into those tied to a source and the general ones.
// Without a validator it leaves both lists as they are.
void SessionModel::recheck() {
    if (!validator_) return;
    ChangeScope scope(*this);
    std::vector<PlanProblem> problems =
        validator_->problems(rows_, WorkFolder{effectiveWorkFolder()}.log(), VolumeCheck::device);
    std::map<std::string, std::vector<PlanProblem>> bySource;
    std::vector<PlanProblem> general;
    for (PlanProblem& problem : problems) {
        if (problem.source) {
            // The source is copied as the map key before the problem is moved into the list, so
            // one source can collect several problems.
            bySource[*problem.source].push_back(std::move(problem));
        } else {
            general.push_back(std::move(problem));
        }
    }
    assign(problemsBySource_, std::move(bySource), &SessionModel::problemsBySourceChanged);
    assign(generalProblems_, std::move(general), &SessionModel::generalProblemsChanged);
}

// Counts problems, not rows: two general ones and a single source with three give 5.
std::int64_t SessionModel::problemCount() const {
    std::size_t count = generalProblems_.size();
    for (const auto& [source, problems] : problemsBySource_) count += problems.size();
    return static_cast<std::int64_t>(count);
}

// Only the destination and the rule decide. A row whose source has no suggestion counts as
// unchanged, since there is nothing to compare it with.
bool SessionModel::isChanged(const PlanEntry& row) const {
    const auto it = suggested_.find(row.source);
    if (it == suggested_.end()) return false;
    return it->second.destination != row.destination || it->second.rule != row.rule;
}

// ---- Edits.

bool SessionModel::planUnchangedOnDisk() const {
    // With no identity to compare, the answer is false, the same as for a changed file.
    return planIdentity_ &&
           PlanEdit::hasIdentity(WorkFolder{effectiveWorkFolder()}.plan(), *planIdentity_);
}

// Replaces the rows with what plan.csv holds now and reports that through the caller's own message
// field and its signal. Either way the notice is set: to the failure if the plan cannot be read,
// otherwise to the text about an outside change.
void SessionModel::readChangedPlan(std::optional<Message>& notice,
                                   void (SessionModel::*noticeChanged)()) {
    ChangeScope scope(*this);
    std::vector<PlanEntry> loaded;
    try {
        const std::string planPath = WorkFolder{effectiveWorkFolder()}.plan();
        const std::optional<std::string> text = readUtf8File(planPath);
        if (!text) throw PallistoError::planMissing(planPath);
        loaded = PlanFile::decode(*text);
        planIdentity_ = PlanEdit::identityOf(planPath, *text);
    } catch (...) {
        // Nothing the window shows may be applied: the rows go until the plan reads again.
        planIdentity_.reset();
        assign(rows_, decltype(rows_){}, &SessionModel::rowsChanged);
        assign(problemsBySource_, decltype(problemsBySource_){},
               &SessionModel::problemsBySourceChanged);
        assign(notice, std::optional(Message::error(std::current_exception())), noticeChanged);
        return;
    }
    // emplace keeps the suggestions already known, so a row altered outside still shows as changed
    // from the first suggestion. Only sources not seen before take the file's row as theirs. This
    // must run before the rows are moved away.
    for (const PlanEntry& row : loaded) suggested_.emplace(row.source, row);
    assign(rows_, std::move(loaded), &SessionModel::rowsChanged);
    assign(notice, std::optional(Message::ofKey(key::planChangedOutside)), noticeChanged);
    recheck();
}

// The common end of the edits: writes the whole edited copy to disk first and shows it only if
// that worked. Callers pass a changed copy of rows_, never rows_ itself modified.
void SessionModel::saveRows(std::vector<PlanEntry> rows) {
    // A scan is about to replace the plan; an edit of the old rows would overwrite it.
    if (activity_ == Activity::scan) return;
    ChangeScope scope(*this);
    try {
        const std::string work = effectiveWorkFolder();
        std::optional<PlanIdentity> written;
        if (planIdentity_) {
            // An empty result means the file no longer matches the identity. Otherwise the result
            // is the identity of what was just written, which the next save compares with.
            written = PlanEdit::saveIfUnchanged(rows, work, *planIdentity_);
            if (!written) {
                // Another program changed the plan: its rows win, and the edit is not made.
                readChangedPlan(editError_, &SessionModel::editErrorChanged);
                // readChangedPlan has already set the rows, the notice and the problems.
                return;
            }
        } else {
            PlanEdit::save(rows, work);
        }
        planIdentity_ = std::move(written);
        // Comes after the write, so a save that throws leaves the old rows in the table.
        assign(rows_, std::move(rows), &SessionModel::rowsChanged);
    } catch (...) {
        // Apply reads plan.csv: the table keeps showing what it holds.
        assign(editError_, Message::error(std::current_exception()),
               &SessionModel::editErrorChanged);
    }
    recheck();
}

void SessionModel::keepInPlace(const std::set<std::string>& sources) {
    if (activity_ == Activity::scan) return;
    ChangeScope scope(*this);
    // Cleared before saving, so that an error set by saveRows stays visible.
    assign(editError_, std::nullopt, &SessionModel::editErrorChanged);
    std::vector<PlanEntry> rows = rows_;
    for (PlanEntry& row : rows) {
        // Skipped rows are passed over even when selected, and the rest of the plan is saved
        // unaltered along with the edited rows.
        if (sources.count(row.source) && row.rule != PlanRule::skipped) {
            row = PlanEdit::keepInPlace(row);
        }
    }
    saveRows(std::move(rows));
}

void SessionModel::restoreSuggested(const std::set<std::string>& sources) {
    if (activity_ == Activity::scan) return;
    ChangeScope scope(*this);
    std::vector<PlanEntry> rows = rows_;
    for (PlanEntry& row : rows) {
        if (!sources.count(row.source)) continue;
        const auto it = suggested_.find(row.source);
        // The whole suggested row comes back, not just its destination. A source without a
        // suggestion keeps its present row.
        if (it != suggested_.end()) row = it->second;
    }
    saveRows(std::move(rows));
}

// Gives the chosen rows a new destination under the destination root. Without a root it does
// nothing, and skipped rows are left out.
void SessionModel::changeDestination(const std::set<std::string>& sources,
                                     const std::string& folder,
                                     const std::optional<std::string>& subfolder) {
    if (activity_ == Activity::scan) return;
    const std::optional<std::string> root = destinationRoot();
    if (!root) return;
    ChangeScope scope(*this);
    assign(editError_, std::nullopt, &SessionModel::editErrorChanged);
    std::vector<PlanEntry> rows = rows_;
    // The edit is all or nothing: if one row's destination cannot be formed, the copy is dropped,
    // the error is shown and plan.csv is not written.
    try {
        for (PlanEntry& row : rows) {
            if (sources.count(row.source) && row.rule != PlanRule::skipped) {
                row.destination = PlanEdit::destination(row, *root, folder, subfolder);
            }
        }
    } catch (...) {
        assign(editError_, Message::error(std::current_exception()),
               &SessionModel::editErrorChanged);
        return;
    }
    saveRows(std::move(rows));
}

}  // namespace pallisto::app
