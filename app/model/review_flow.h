// The review's part of the session: the plan's rows with the planner's suggestions, their
// validation, and the edits, each saved to plan.csv at once. A child of the session, used on
// the main thread only.
//
// Every save compares plan.csv with what was read or last written (its size, time and digest):
// a plan another program changed meanwhile is read again, never overwritten.
//
// Validation reads the manifest index, the log and the disk for every row, so it runs on the
// thread pool with the rows and the validator shared read-only. The problems shown always
// belong to the rows shown: new rows drop the old problems and the check of the old rows, and
// only the check of the rows shown may store what it found.
#pragma once

#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/model/session_types.h"
#include "core/plan_edit.h"
#include "core/plan_validator.h"
#include "core/records.h"
#include "core/still_writing.h"

namespace pallisto::app {

class CheckCancelBox;
class SessionModel;

// A plan read off the main thread (the scan's task): its rows, and the validator of its
// manifest or the failure of reading that.
struct LoadedPlan {
    std::vector<PlanEntry> rows;
    std::optional<PlanValidator> validator;
    std::optional<Failure> validatorFailure;
    std::optional<PlanIdentity> identity;  // of plan.csv as read back, when it could be
    // The planner's row for each source (the first one wins), made off the main thread too.
    std::unordered_map<std::string, PlanEntry> suggested;
    // Reads the validator of `manifest` for `rows`; any thread.
    static LoadedPlan withValidator(std::vector<PlanEntry> rows, const std::string& manifest);
    // Takes the rows and makes their suggestions; any thread.
    void takeRows(std::vector<PlanEntry> taken);
};

class ReviewFlow : public QObject {
    Q_OBJECT

  public:
    explicit ReviewFlow(SessionModel& session);

    const std::vector<PlanEntry>& rows() const { return *rows_; }
    // The planner's row for each source, as the plan was first read.
    const std::unordered_map<std::string, PlanEntry>& suggested() const { return suggested_; }
    const std::map<std::string, std::vector<PlanProblem>>& problemsBySource() const {
        return problemsBySource_;
    }
    const std::vector<PlanProblem>& generalProblems() const { return generalProblems_; }
    // Problems of the rows and of the plan as a whole, added up; a check that failed counts as
    // one of the plan as a whole, so apply waits for one that ends.
    std::int64_t problemCount() const;
    // A check that failed (its failure is the edit error) or was stopped: the problems of the
    // rows are not known.
    bool checkFailed() const { return checkFailed_; }
    // A validation runs, or waits to run, for the rows shown; the problems are not final yet.
    bool checking() const { return checkWanted_ || checkRunning_; }
    // Whether the row differs from the planner's row for its source.
    bool isChanged(const PlanEntry& row) const;
    const std::optional<Message>& editError() const { return editError_; }
    // Minutes until a row still being written settles, from the scan's findings.
    std::optional<std::int64_t> settleMinutes(const PlanEntry& row) const;

    // ---- Loading and validating.
    // Loads the work folder's plan into the review and opens the review (or apply) stage.
    // The failure is handed back; the setup screen shows it as the scan error.
    std::optional<Failure> loadPlan();
    // Shows the rows a scan wrote, without reading plan.csv again; the failure of reading their
    // manifest is handed back.
    std::optional<Failure> adopt(LoadedPlan plan);
    // Validates the rows again against the manifest, the log and the disk, on the thread pool;
    // a check still running for these rows is stopped and runs again once it has ended.
    void recheck();
    // Asks the running check to stop (quitting); the problems then stay unknown.
    void stopCheck();
    // What plan.csv held when the rows were read or last saved.
    const std::optional<PlanIdentity>& planIdentity() const { return planIdentity_; }
    // Whether plan.csv still holds what the review shows (its size, time and digest as read).
    bool planUnchangedOnDisk() const;
    // Reads plan.csv again after another program changed it, keeping the planner's
    // suggestions for the sources still there. Returns the notice to show: that the plan
    // changed, or why it could not be read (the rows are then gone).
    Message rereadPlan();

    // ---- Edits: each saves the rows and validates them again; nothing while a scan runs.
    void keepInPlace(const std::set<std::string>& sources);
    void restoreSuggested(const std::set<std::string>& sources);
    void changeDestination(const std::set<std::string>& sources, const std::string& folder,
                           const std::optional<std::string>& subfolder);
    // Writes the rows to plan.csv and shows them; a failed save keeps the last saved rows on
    // screen and sets editError. Validates again either way. When plan.csv changed since it
    // was read (another program edited it), nothing is written: the plan is read again and
    // editError says so.
    void saveRows(std::vector<PlanEntry> rows);

    // Back to a new run: no rows, no problems, no edit error.
    void reset();

  signals:
    void rowsChanged();
    void checkingChanged();
    // Once after every operation that changed the review, and when a check ends.
    void changed();

  private:
    template <typename T, typename U>
    bool assign(T& field, U&& value);
    void setRows(std::vector<PlanEntry> rows);
    // The rows of the work folder's plan.csv, taking its identity as read. An unreadable plan,
    // or one that is not UTF-8, is missing, as apply would report it. Throws.
    std::vector<PlanEntry> readPlanFile();
    // The problems go, and a check of the rows they belonged to is stopped and its outcome
    // dropped.
    void dropProblems();
    // Starts the task that validates the rows shown now.
    void startCheck();
    void setCheckWanted(bool wanted);
    // Tells the screens and the session when checking() is no longer `was`.
    void noteChecking(bool was);

    SessionModel& session_;
    // Shared with a running check, which only reads them; replaced whole, never changed.
    std::shared_ptr<const std::vector<PlanEntry>> rows_ =
        std::make_shared<const std::vector<PlanEntry>>();
    std::unordered_map<std::string, PlanEntry> suggested_;
    // Shared with the checks, which only call problems() on it (safe from several threads).
    std::shared_ptr<const PlanValidator> validator_;
    std::map<std::string, std::vector<PlanProblem>> problemsBySource_;
    std::vector<PlanProblem> generalProblems_;
    bool checkFailed_ = false;
    // Counts the checks asked for: an outcome is stored only when none was asked for since its
    // own, that is when it belongs to the rows shown.
    std::uint64_t checkGeneration_ = 0;
    // A check of the rows shown is asked for and has not stored its outcome.
    bool checkWanted_ = false;
    // A check task is on the pool (at most one at a time).
    bool checkRunning_ = false;
    std::shared_ptr<CheckCancelBox> checkCancel_;
    std::optional<Message> editError_;
    std::optional<PlanIdentity> planIdentity_;
    // When the items of the plan under review that are still being written settle, by name.
    std::unordered_map<std::string, TimePoint> settlesAt_;
};

}  // namespace pallisto::app
