// The application's one view model: what every screen shares (the settings, folder access, the
// chosen folders and mode, the stage, the work folder's state, the status line, which task
// runs) and the flows that own the rest: `setup()` (the options, checks and the scan),
// `review()` (the plan under review and its edits) and `run()` (apply, verify, undo, finish).
// Screens read their flow and call its operations; they never call the core. Used on the main
// thread only.
//
// Each part emits `changed()` once after an operation that changed it (or was its own), or
// after each job a background task posts; the session's rules across the flows are written
// here, each in a line or two.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/folder_access.h"
#include "app/model/localizer.h"
#include "app/model/review_flow.h"
#include "app/model/run_flow.h"
#include "app/model/session_types.h"
#include "app/model/setup_flow.h"
#include "core/records.h"
#include "core/session.h"

namespace pallisto::app {

// The status line for these inputs, the first rule that matches winning: an apply or undo
// running, the last undo's outcome, the open run of the chosen folders, a log of another run.
// After those, a scan that found its digest cache unusable says so.
StatusLine statusLineFor(Busy busy, const UndoResult* undoResult, const SessionState& restore,
                         bool logPresent, bool digestsRebuilt = false);

class SessionModel : public QObject {
    Q_OBJECT
  public:
    // Shows a folder dialog with the given message; nothing when cancelled.
    using FolderPicker = std::function<std::optional<std::string>(const QString& message)>;
    // The shell's folder dialog, given the message and the texts to use for its own labels.
    using FolderDialog =
        std::function<std::optional<std::string>(const QString& message, const Strings& strings)>;

    // Restores the three folders from `settings`, settles a run an earlier launch left open
    // and refreshes the work folder's state. Never fails.
    explicit SessionModel(
        QSettings& settings,
        std::unique_ptr<FolderAccess> access = std::make_unique<PathFolderAccess>(),
        QObject* parent = nullptr);
    ~SessionModel() override;

    // Settings keys.
    static QString bookmarkKey(FolderRole role);
    // "earlier." + the archived log's file name + "." + role ("source" or "destination").
    static QString earlierBookmarkKey(const std::string& logURL, FolderRole role);

    // ---- Fields, in declaration order.
    Stage stage() const { return stage_; }
    void setStage(Stage stage);
    const std::optional<std::string>& selectedEarlierID() const { return selectedEarlierID_; }
    void setSelectedEarlierID(std::optional<std::string> id);
    const std::optional<std::string>& source() const { return source_; }
    const std::optional<std::string>& destination() const { return destination_; }
    // The chosen work folder; absent means the default one.
    const std::optional<std::string>& workFolder() const { return workFolder_; }
    const std::optional<Message>& pickError() const { return pickError_; }
    bool rootMode() const { return rootMode_; }
    // Refreshes the work folder's state (and so the setup checks) when the mode changes.
    void setRootMode(bool rootMode);
    const SessionState& restore() const { return restore_; }
    bool logPresent() const { return logPresent_; }
    const std::vector<ArchivedRun>& earlierRuns() const { return earlierRuns_; }
    // Which task runs.
    Activity activity() const { return activity_; }
    // Folders whose access is held, by role.
    const std::map<FolderRole, std::string>& accessed() const { return accessed_; }

    // When set, replaces every folder dialog (tests, scripted use).
    void setFolderPicker(FolderPicker picker) { folderPicker_ = std::move(picker); }
    // The shell's dialog, used when no picker is set. Neither: every dialog is cancelled.
    void setFolderDialog(FolderDialog dialog) { folderDialog_ = std::move(dialog); }
    // Source of dialog texts; without one, the system language's texts are used.
    void setLocalizer(Localizer* localizer) { localizer_ = localizer; }
    Localizer* localizer() const { return localizer_; }

    // ---- Derived values.
    // The work folder every operation uses: the chosen one, else the default.
    std::string effectiveWorkFolder() const;
    // `source` in root mode, else `destination`.
    std::optional<std::string> destinationRoot() const;
    bool canEnter(Stage stage) const { return !stageBlock(stage).has_value(); }
    std::optional<StageBlock> stageBlock(Stage stage) const;
    StatusLine statusLine() const;

    // ---- Work folder and folders.
    void refreshWorkFolder();
    // Shows the folder dialog for the role; a chosen folder is taken, a file is refused.
    void chooseFolder(FolderRole role);
    // Takes `folder` as the role's folder (dropped folders, and chooseFolder).
    void acceptDroppedFolder(const std::string& folder, FolderRole role);
    // Stops the held access of the role's folder.
    void releaseAccess(FolderRole role);
    void useDefaultWorkFolder();
    // Stores the run's folders under the archived log's name (the source for both in root
    // mode); a folder that cannot be recorded is skipped.
    void rememberEarlierFolders(const std::string& archivedLog, bool runRootMode);
    // The folder stored under an earlier-run key; a stale record is used as it is.
    std::optional<std::string> resolveEarlierFolder(const QString& key);
    // The texts for dialogs: the localizer's, else the system language's.
    Strings dialogStrings() const;

    // ---- The flows.
    SetupFlow& setup() { return *setup_; }
    const SetupFlow& setup() const { return *setup_; }
    ReviewFlow& review() { return *review_; }
    const ReviewFlow& review() const { return *review_; }
    RunFlow& run() { return *run_; }
    const RunFlow& run() const { return *run_; }

    // ---- Tasks and quitting.
    // A scan or a run task is running: the folders and the mode stay as they are, and no other
    // scan or run starts.
    bool taskRunning() const { return activity_ != Activity::none; }
    // A task is running, the review's check included; the window waits for this to become
    // false.
    bool isWorking() const;
    // Asks the running scan, apply, verify or check to stop; preparations and undo end by
    // themselves.
    void stopForQuit();

  signals:
    // Kept for the watch switch, which compares the screen's options with the stored ones.
    void sourceChanged();
    void destinationChanged();
    void rootModeChanged();
    void earlierRunsChanged();
    // Once after every operation that changed the session's own fields (or was its own).
    void changed();

  protected:
    // The parts of the session, each with its own changed().
    enum Part : unsigned { sessionPart = 1, setupPart = 2, reviewPart = 4, runPart = 8 };

    // Groups one operation's changes: nested scopes emit nothing; when the outermost ends,
    // each part that changed, and the part whose operation it was, emits changed() once (the
    // flows first, the session last).
    class ChangeScope {
      public:
        explicit ChangeScope(SessionModel& model, Part part = sessionPart) : model_(model) {
            ++model_.changeDepth_;
            model_.touch(part);
        }
        ~ChangeScope() {
            if (--model_.changeDepth_ == 0) model_.emitChanges();
        }
        ChangeScope(const ChangeScope&) = delete;
        ChangeScope& operator=(const ChangeScope&) = delete;

      private:
        SessionModel& model_;
    };
    void touch(Part part) { changedParts_ |= part; }

    // Stores `value` when it differs from the field, and then emits `signal` if given.
    template <typename T, typename U>
    void assign(T& field, U&& value, void (SessionModel::*signal)() = nullptr) {
        if (field == value) return;
        field = std::forward<U>(value);
        touch(sessionPart);
        if (signal) emit(this->*signal)();
    }

  private:
    friend class SetupFlow;
    friend class ReviewFlow;
    friend class RunFlow;
    void emitChanges();
    void setActivity(Activity activity);

    // ---- Rules across the flows.
    // A scan starts: the results of the last run no longer describe the plan.
    void scanStarting();
    // A scan ended with these rows, or failed (none); the failure of showing them, if any.
    std::optional<Failure> scanEnded(std::optional<LoadedPlan> plan);
    // The review's edits wait while a scan runs: it is about to replace the plan.
    bool editsWait() const { return activity_ == Activity::scan; }
    // A plan was shown: the review opens (apply, for a run already under way).
    void planShown();
    // Apply, verify and undo wait for a running scan; apply also for the review's check
    // (RunFlow::applyBlock).
    bool runWaits() const { return activity_ == Activity::scan; }
    // A run was filed away as `archivedLog`: every flow starts again from a new setup.
    void runFinished(const std::string& archivedLog);

    // Records `folder` under an earlier-run key; false when it cannot be recorded.
    bool storeEarlierFolder(const QString& key, const std::string& folder);
    // The folder dialog with a message: the picker, else the shell's dialog, else cancelled.
    std::optional<std::string> showFolderDialog(const QString& message);
    std::optional<std::string>& folderField(FolderRole role);
    void (SessionModel::*folderSignal(FolderRole role))();
    void setFolderField(FolderRole role, std::optional<std::string> folder);
    std::optional<std::string> resolveStoredFolder(FolderRole role);
    void settleOpenRun();
    void forgetFolders();
    std::optional<QString> storedText(const QString& key) const;
    void storeText(const QString& key, const QString& value);
    void removeSetting(const QString& key);

    QSettings& settings_;
    std::unique_ptr<FolderAccess> access_;
    int changeDepth_ = 0;
    unsigned changedParts_ = 0;
    Activity activity_ = Activity::none;
    // The flows, children of the session.
    SetupFlow* setup_ = nullptr;
    ReviewFlow* review_ = nullptr;
    RunFlow* run_ = nullptr;

    Stage stage_ = Stage::setup;
    std::optional<std::string> selectedEarlierID_;
    std::optional<std::string> source_;
    std::optional<std::string> destination_;
    std::optional<std::string> workFolder_;
    std::optional<Message> pickError_;
    bool rootMode_ = true;
    SessionState restore_ = SessionState::fresh();
    bool logPresent_ = false;
    std::vector<ArchivedRun> earlierRuns_;
    std::map<FolderRole, std::string> accessed_;
    FolderPicker folderPicker_;
    QPointer<Localizer> localizer_;
    FolderDialog folderDialog_;
};

}  // namespace pallisto::app
