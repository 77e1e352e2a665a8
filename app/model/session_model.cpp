/*
 * Keeps the state that the setup, review and run flows share, and applies the rules that cross
 * between them. A folder comes from a stored bookmark, the dialog or a drop; its access is started
 * and recorded, and refreshWorkFolder then reads the log, the earlier runs, the setup checks and
 * the restored state anew. Changes are gathered as parts and sent by emitChanges, one signal for
 * each part. At start the remembered folders are resolved first, and then the run or review left
 * open is settled. Access that was started is recorded, so that it can be stopped when the folder
 * is replaced, forgotten or the session ends.
 */
#include "app/model/session_model.h"

#include <QFile>
#include <QFileInfo>

#include "app/model/background.h"
#include "app/model/string_keys.h"
#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/watch_folder.h"
#include "core/work_folder.h"

namespace pallisto::app {

namespace {

// The length is passed along because a string view need not end in a null character. The text
// becomes part of the settings keys, so changing a role's raw text would orphan the bookmarks
// stored under it.
QString roleName(FolderRole role) {
    const std::string_view name = rawText(role);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// "/a/b.csv" gives "b.csv", a path without a slash comes back whole, and one that ends in a slash
// gives an empty string.
std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SessionModel::SessionModel(QSettings& settings, std::unique_ptr<FolderAccess> access,
                           QObject* parent)
    : QObject(parent), settings_(settings), access_(std::move(access)) {
    // The flows must exist before anything below runs: refreshing uses the setup flow, and
    // settling an open run uses the review and run flows.
    setup_ = new SetupFlow(*this);
    review_ = new ReviewFlow(*this);
    run_ = new RunFlow(*this);
    ChangeScope scope(*this);
    for (FolderRole role : allFolderRoles) {
        std::optional<std::string> folder = resolveStoredFolder(role);
        // A folder that cannot be resolved or opened is skipped, and its field stays empty as if
        // it had not been chosen.
        if (!folder || !access_->startAccess(*folder)) continue;
        accessed_[role] = *folder;
        setFolderField(role, std::move(folder));
    }
    // Comes after the loop because it depends on the source and work folder found there.
    settleOpenRun();
}

SessionModel::~SessionModel() {
    // Running tasks are told to stop and are not waited for; their outcomes are dropped.
    stopForQuit();
    for (const auto& [role, folder] : accessed_) access_->stopAccess(folder);
    // Done here and not in RunFlow's destructor: the flow is a child object and is deleted after
    // access_ has been destroyed.
    run_->releaseEarlierAccess();
}

QString SessionModel::bookmarkKey(FolderRole role) {
    return QStringLiteral("bookmark.") + roleName(role);
}

// A log "/x/run1.csv" gives "earlier.run1.csv." followed by the role's text. The log's directory
// is not part of the key, and RunFlow builds the same key when it looks for the folders of an
// undo.
QString SessionModel::earlierBookmarkKey(const std::string& logURL, FolderRole role) {
    return QStringLiteral("earlier.") + QFile::decodeName(lastComponent(logURL).c_str()) +
           QLatin1Char('.') + roleName(role);
}

// ---- Settings.

std::optional<QString> SessionModel::storedText(const QString& key) const {
    // A key that is not set gives an invalid value, whose type is not QString either, so it is
    // read as absent too.
    const QVariant value = settings_.value(key);
    // A value of another type (a list, bytes) was not written by us: read it as absent.
    if (value.metaType() != QMetaType::fromType<QString>()) return std::nullopt;
    return value.toString();
}

void SessionModel::storeText(const QString& key, const QString& value) {
    settings_.setValue(key, value);
    // Written out at once rather than at Qt's next convenient moment, so that a choice survives an
    // abrupt end of the program.
    settings_.sync();
}

void SessionModel::removeSetting(const QString& key) {
    settings_.remove(key);
    settings_.sync();
}

// ---- Fields.

std::optional<std::string>& SessionModel::folderField(FolderRole role) {
    switch (role) {
        case FolderRole::source:
            return source_;
        case FolderRole::destination:
            return destination_;
        case FolderRole::work:
            break;
    }
    // The work role leaves the switch and ends here. The result is a reference to the member
    // itself, so assign can write through it.
    return workFolder_;
}

void (SessionModel::*SessionModel::folderSignal(FolderRole role))() {
    switch (role) {
        case FolderRole::source:
            return &SessionModel::sourceChanged;
        case FolderRole::destination:
            return &SessionModel::destinationChanged;
        case FolderRole::work:
            break;
    }
    // The work folder has no signal of its own; setFolderField passes the null pointer on to
    // assign.
    return nullptr;
}

void SessionModel::setFolderField(FolderRole role, std::optional<std::string> folder) {
    assign(folderField(role), std::move(folder), folderSignal(role));
}

void SessionModel::setStage(Stage stage) {
    ChangeScope scope(*this);
    assign(stage_, stage);
}

void SessionModel::setSelectedEarlierID(std::optional<std::string> id) {
    ChangeScope scope(*this);
    assign(selectedEarlierID_, std::move(id));
}

void SessionModel::setRootMode(bool rootMode) {
    // A running scan or run task works on the folders it was given.
    if (taskRunning()) return;
    ChangeScope scope(*this);
    if (rootMode_ == rootMode) return;
    // The new mode is stored before this call because the refresh reads rootMode_, both directly
    // and through destinationRoot().
    assign(rootMode_, rootMode, &SessionModel::rootModeChanged);
    // The mode decides which run of the work folder is this one's, and the setup checks.
    refreshWorkFolder();
}

// Sends the signals of the flows first and the session's own last. Parts touched by a slot are
// collected anew and are not lost.
void SessionModel::emitChanges() {
    // Taken first: a slot may start another operation.
    const unsigned parts = std::exchange(changedParts_, 0);
    if (parts & setupPart) emit setup_->changed();
    if (parts & reviewPart) emit review_->changed();
    if (parts & runPart) emit run_->changed();
    if (parts & sessionPart) emit changed();
}

// Touches the session part just when the activity really changes, so a run going from one busy
// state to another causes no extra signal here.
void SessionModel::setActivity(Activity activity) {
    if (activity_ == activity) return;
    activity_ = activity;
    touch(sessionPart);
}

// ---- Rules across the flows.

void SessionModel::scanStarting() {
    run_->clearResults();
    // clearResults leaves the verify result standing, so a new scan has to drop it separately.
    run_->setVerifyResult(std::nullopt);
}

std::optional<Failure> SessionModel::scanEnded(std::optional<LoadedPlan> plan) {
    std::optional<Failure> failure;
    // The plan is adopted before the refresh, which inspects the work folder. A scan that ended
    // without a plan still refreshes, and the failure returned is the one from adopting.
    if (plan) failure = review_->adopt(std::move(*plan));
    refreshWorkFolder();
    return failure;
}

void SessionModel::planShown() {
    // A plan whose moves have already begun opens at the apply stage, any other at review. The
    // selection of an earlier run is dropped so that the plan is what shows.
    const bool applied = restore_.kind == SessionState::Case::applied;
    assign(stage_, applied ? Stage::apply : Stage::review);
    assign(selectedEarlierID_, std::nullopt);
}

void SessionModel::runFinished(const std::string& archivedLog) {
    // Has to come first: it reads the folders and the mode, and both are reset below.
    rememberEarlierFolders(archivedLog, rootMode_);
    setup_->reset();
    review_->reset();
    run_->reset();
    // Goes back to root mode for the next run. The finished run's own mode was used above.
    assign(rootMode_, true, &SessionModel::rootModeChanged);
    assign(pickError_, std::nullopt);
    assign(stage_, Stage::setup);
    assign(selectedEarlierID_, std::nullopt);
    // Comes last because it refreshes the session, which should see the flows and the mode already
    // reset.
    forgetFolders();
}

bool SessionModel::isWorking() const {
    // A running check of the review counts as work here, although the setters for folders and mode
    // test taskRunning() alone.
    return taskRunning() || review_->checking();
}

// Asks the scan, the run and the check to stop and returns without waiting for them.
void SessionModel::stopForQuit() {
    setup_->cancelScan();
    run_->stop();
    review_->stopCheck();
}

// ---- Derived values.

std::string SessionModel::effectiveWorkFolder() const {
    return Workflow::workFolder(workFolder_);
}

std::optional<std::string> SessionModel::destinationRoot() const {
    // In root mode files are sorted inside the source, so the source serves as the destination
    // too. Empty while the folder in question is not chosen.
    return rootMode_ ? source_ : destination_;
}

std::optional<StageBlock> SessionModel::stageBlock(Stage stage) const {
    switch (stage) {
        case Stage::setup:
            return std::nullopt;
        case Stage::review:
        case Stage::apply:
            // Both stages work on the rows of a plan, so without rows neither can open.
            if (review_->rows().empty()) return StageBlock::noPlan;
            return std::nullopt;
        case Stage::verify:
            // Verifying reads the move log. The plan's rows are not asked for, so a run whose plan
            // cannot be shown can still be verified.
            if (!logPresent_) return StageBlock::nothingMoved;
            return std::nullopt;
    }
    return std::nullopt;
}

// The first case that matches wins: a running move, then an undo result, then the state of the
// run, then a leftover log. Preparing and verifying have no line of their own and fall through to
// what was true before.
StatusLine statusLineFor(Busy busy, const UndoResult* undoResult, const SessionState& restore,
                         bool logPresent, bool digestsRebuilt) {
    using C = StatusLine::Case;
    if (busy == Busy::applying) return StatusLine::of(C::moving);
    if (busy == Busy::undoing) return StatusLine::of(C::movingBack);
    if (undoResult) {
        std::int64_t conflicts = 0;
        // Skips that are not conflicts do not make the undo partial. With 8 files restored, 2
        // conflicts and 1 other skip, the line reports 8 and 2.
        for (const UndoSkip& skip : undoResult->skipped) conflicts += skip.isConflict ? 1 : 0;
        if (conflicts > 0) return StatusLine::restoredPartial(undoResult->restored, conflicts);
        return StatusLine::of(C::restored);
    }
    if (restore.kind == SessionState::Case::applied) {
        // With 5 planned moves, 3 logged ones read as stopped at 3 of 5, and 5 as moved.
        if (restore.logged < restore.plannedMoves) {
            return StatusLine::stopped(restore.logged, restore.plannedMoves);
        }
        return StatusLine::moved(restore.logged);
    }
    // There is a log, but the restored state is not that of an applied run for the chosen folders.
    if (logPresent) return StatusLine::of(C::earlierRun);
    return StatusLine::of(digestsRebuilt ? C::digestsRebuilt : C::dryRun);
}

StatusLine SessionModel::statusLine() const {
    const std::optional<UndoResult>& undone = run_->undoResult();
    return statusLineFor(run_->busy(), undone ? &*undone : nullptr, restore_, logPresent_,
                         setup_->digestsRebuilt());
}

// ---- Construction and refresh.

std::optional<std::string> SessionModel::resolveStoredFolder(FolderRole role) {
    const QString key = bookmarkKey(role);
    const std::optional<QString> data = storedText(key);
    if (!data) return std::nullopt;
    std::optional<FolderAccess::Resolved> resolved = access_->resolve(*data);
    if (!resolved) return std::nullopt;
    // A stale bookmark still led to its folder. It is replaced when a new one can be made;
    // otherwise the old one stays and the folder is used all the same.
    if (resolved->stale) {
        if (std::optional<QString> fresh = access_->createBookmark(resolved->folder)) {
            storeText(key, *fresh);
        }
    }
    return std::move(resolved->folder);
}

// Decides at start what to do with what the work folder holds. Without an open run, a review that
// can be loaded is kept, and otherwise the folders are forgotten. With one, the run is either
// archived or left open.
void SessionModel::settleOpenRun() {
    const std::string work = effectiveWorkFolder();
    const std::optional<OpenRunInfo> info = Workflow::openRunInfo(work);
    if (!info) {
        // A review left open: the plan file is the state. It comes back when it still belongs
        // to the remembered folders and their manifest, edits and all.
        if (source_) {
            // The mode is taken from the manifest before the refresh, because inspecting the
            // session with the wrong mode would compare the plan with the wrong destination.
            if (const std::optional<std::string> manifest =
                    readUtf8File(WorkFolder{work}.manifest())) {
                assign(rootMode_, ManifestFile::mode(*manifest) == RunMode::root,
                       &SessionModel::rootModeChanged);
            }
            refreshWorkFolder();
            // loadPlan returns a failure or nothing, so the folders are kept just when the plan
            // was loaded.
            if (restore_.kind == SessionState::Case::planned && !review_->loadPlan()) return;
        }
        forgetFolders();
        return;
    }
    // The mode recorded for the open run replaces the current one; if none was recorded, the
    // current one stands.
    if (info->rootMode) assign(rootMode_, *info->rootMode, &SessionModel::rootModeChanged);
    refreshWorkFolder();
    // Every move made but not verified: the run waits for Verify or Undo, never filed away
    // unseen. Only a run of other folders, whose plan cannot be shown, is archived.
    if (info->isComplete() && !(source_ && restore_.kind == SessionState::Case::applied)) {
        // If archiving fails, control goes on below with the run still open and its folders kept.
        if (std::optional<std::string> archived = Workflow::archiveLog(work)) {
            // The bookmarks for a later undo are stored while the folders are still set;
            // forgetFolders clears them next.
            rememberEarlierFolders(*archived, info->rootMode.value_or(rootMode_));
            forgetFolders();
            return;
        }
    }
    // The plan is loaded as the last part of the test, so an incomplete run does not get that far.
    // A complete one opens at verify when its plan loads.
    if (info->isComplete() && restore_.kind == SessionState::Case::applied &&
        !review_->loadPlan()) {
        run_->setAwaitsVerify(true);
        assign(stage_, Stage::verify);
    }
}

void SessionModel::forgetFolders() {
    ChangeScope scope(*this);
    // Access, stored bookmark and field go together for each role. A bookmark left behind would
    // bring the folder back at the next start.
    for (FolderRole role : {FolderRole::source, FolderRole::destination}) {
        releaseAccess(role);
        removeSetting(bookmarkKey(role));
        setFolderField(role, std::nullopt);
    }
    // A work folder the user chose stays chosen across starts.
    refreshWorkFolder();
}

// Reads everything that depends on the work folder, the chosen folders or the mode. Whoever
// changes one of them must call this afterwards, or the screens keep showing the old state.
void SessionModel::refreshWorkFolder() {
    ChangeScope scope(*this);
    const std::string work = effectiveWorkFolder();
    assign(logPresent_, Workflow::hasOpenRun(work));
    // A folder that cannot be listed now (out of descriptors, say) is listed again on the next
    // refresh; what could be listed is shown meanwhile.
    std::vector<ArchivedRun> runs;
    try {
        runs = Workflow::archivedRuns(work, 20);
    } catch (...) {
    }
    // Tried apart from the listing above, so a failure here keeps the runs already found.
    try {
        runs = Watch::withAutomaticRuns(runs, 20);
    } catch (...) {
    }
    assign(earlierRuns_, std::move(runs), &SessionModel::earlierRunsChanged);
    // The folders, the mode or the disk may have changed: the checks are read again here, and
    // only here (a change of mode comes here too), never on a redraw.
    setup_->refreshChecks();
    // With no source there is nothing to compare a run with, so the state is fresh even if a log
    // is present. statusLineFor then reports an earlier run.
    if (!source_) {
        assign(restore_, SessionState::fresh());
        return;
    }
    InspectSessionRequest request;
    request.workFolder = work;
    request.source = *source_;
    request.destination = destinationRoot();
    request.root = rootMode_;
    assign(restore_, Workflow::inspectSession(request));
}

// ---- Folders.

Strings SessionModel::dialogStrings() const {
    // Before a localizer is set, dialogs fall back to the system language.
    return localizer_ ? localizer_->strings() : Strings::forLanguage(AppLanguage::system);
}

std::optional<std::string> SessionModel::showFolderDialog(const QString& message) {
    // The picker takes precedence over the dialog. With neither set the answer is the same as a
    // cancelled dialog.
    if (folderPicker_) return folderPicker_(message);
    if (folderDialog_) return folderDialog_(message, dialogStrings());
    return std::nullopt;
}

void SessionModel::chooseFolder(FolderRole role) {
    if (taskRunning()) return;
    ChangeScope scope(*this);
    std::string_view messageKey = key::panelWork;
    if (role == FolderRole::source) messageKey = key::panelSource;
    if (role == FolderRole::destination) messageKey = key::panelDest;
    const std::optional<std::string> chosen = showFolderDialog(dialogStrings().text(messageKey));
    // Cancelling leaves the folder and any earlier pick error as they were.
    if (!chosen) return;
    if (isDirectory(*chosen)) {
        acceptDroppedFolder(*chosen, role);
    } else {
        assign(pickError_, Message::ofKey(key::pickNotFolder));
    }
}

// Takes over a new folder in an order that protects the old one: the new access and bookmark are
// obtained first, and a failure there leaves the previous choice in place.
void SessionModel::acceptDroppedFolder(const std::string& folder, FolderRole role) {
    if (taskRunning()) return;
    ChangeScope scope(*this);
    assign(pickError_, std::nullopt);
    const bool started = access_->startAccess(folder);
    const std::optional<QString> bookmark = access_->createBookmark(folder);
    if (!bookmark) {
        // Stopped just if it was started, so that starts and stops stay paired.
        if (started) access_->stopAccess(folder);
        assign(pickError_, Message::ofKey(key::pickNoAccess));
        return;
    }
    storeText(bookmarkKey(role), *bookmark);
    // The old folder's access ends now that the new bookmark is stored. It must precede the next
    // line, which overwrites the entry needed to stop it.
    releaseAccess(role);
    // A folder whose access did not start is still chosen, but it is not recorded, so no stop is
    // issued for it later.
    if (started) accessed_[role] = folder;
    setFolderField(role, folder);
    refreshWorkFolder();
}

void SessionModel::releaseAccess(FolderRole role) {
    const auto it = accessed_.find(role);
    // A role without recorded access is left alone, so callers need not check first.
    if (it == accessed_.end()) return;
    access_->stopAccess(it->second);
    accessed_.erase(it);
}

void SessionModel::useDefaultWorkFolder() {
    if (taskRunning()) return;
    ChangeScope scope(*this);
    releaseAccess(FolderRole::work);
    removeSetting(bookmarkKey(FolderRole::work));
    // An empty field makes effectiveWorkFolder() give the default, which the refresh below then
    // reads.
    setFolderField(FolderRole::work, std::nullopt);
    refreshWorkFolder();
}

void SessionModel::rememberEarlierFolders(const std::string& archivedLog, bool runRootMode) {
    if (source_) storeEarlierFolder(earlierBookmarkKey(archivedLog, FolderRole::source), *source_);
    // For a root mode run the source is stored under the destination role too, because an undo
    // looks up a bookmark for each role. A folder that is not set is skipped.
    const std::optional<std::string>& root = runRootMode ? source_ : destination_;
    if (root) {
        storeEarlierFolder(earlierBookmarkKey(archivedLog, FolderRole::destination), *root);
    }
}

// Does not renew a stale bookmark, unlike resolveStoredFolder. The undo compares the folder with
// the recorded path and stores a new bookmark if the user has to pick it again.
std::optional<std::string> SessionModel::resolveEarlierFolder(const QString& key) {
    const std::optional<QString> data = storedText(key);
    if (!data) return std::nullopt;
    std::optional<FolderAccess::Resolved> resolved = access_->resolve(*data);
    if (!resolved) return std::nullopt;
    return std::move(resolved->folder);
}

bool SessionModel::storeEarlierFolder(const QString& key, const std::string& folder) {
    const std::optional<QString> bookmark = access_->createBookmark(folder);
    // On failure the value stored earlier under the key is left as it was.
    if (!bookmark) return false;
    storeText(key, *bookmark);
    return true;
}

}  // namespace pallisto::app
