// The scan and review flow: the setup checks, the scan task (inventory, then plan), loading the
// plan into the review, validating it, and the edits, each saved to plan.csv at once.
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

namespace {

// Tabs and the Unicode space separators; line breaks are kept.
bool isBlank(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimBlanks(QStringView text) {
    while (!text.isEmpty() && isBlank(text.front())) text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.back())) text.chop(1);
    return text;
}

// Scan progress reaches the main thread only every 25 items.
constexpr std::int64_t scanProgressStep = 25;

}  // namespace

std::vector<std::string> parseExcludeText(const QString& text) {
    std::vector<std::string> names;
    for (QStringView piece : QStringView(text).split(u',', Qt::SkipEmptyParts)) {
        const QStringView name = trimBlanks(piece);
        if (!name.isEmpty()) names.push_back(name.toString().toStdString());
    }
    return names;
}

std::optional<std::int64_t> parseOlderThanText(const QString& text) {
    const QStringView trimmed = trimBlanks(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return parseInt64(trimmed.toString().toStdString());
}

// ---- Setup checks.

std::vector<SetupIssue> SessionModel::setupIssues() const {
    const auto probeOnce = [this](const std::string& location) {
        std::optional<DeviceId> device;
        try {
            device = VolumeCheck::device(location);
        } catch (...) {
            return VolumeCheck::renamesExclusively(location);
        }
        const auto known = renamesExclusivelyOn_.find(*device);
        if (known != renamesExclusivelyOn_.end()) return known->second;
        const bool answer = VolumeCheck::renamesExclusively(location);
        renamesExclusivelyOn_.emplace(*device, answer);
        return answer;
    };
    return SetupCheck::issues(source_, rootMode_ ? std::nullopt : destination_,
                              effectiveWorkFolder(), VolumeCheck::device, probeOnce);
}

std::optional<SetupIssue> SessionModel::folderIssue(FolderRole role) const {
    return folderIssueIn(setupIssues(), role, rootMode_);
}

std::optional<SetupIssue> SessionModel::folderIssueIn(const std::vector<SetupIssue>& issues,
                                                      FolderRole role, bool rootMode) {
    for (SetupIssue issue : issues) {
        FolderRole owner = FolderRole::work;
        switch (issue) {
            case SetupIssue::sourceNotAFolder:
                owner = FolderRole::source;
                break;
            case SetupIssue::destinationInsideSource:
            case SetupIssue::differentVolume:
                owner = FolderRole::destination;
                break;
            case SetupIssue::workFolderInsideSource:
            case SetupIssue::workFolderInsideDestination:
            case SetupIssue::workFolderCannotRenameExclusively:
                owner = FolderRole::work;
                break;
            case SetupIssue::cannotRenameExclusively:
                // The folder whose file system takes the moves: the source in root mode.
                owner = rootMode ? FolderRole::source : FolderRole::destination;
                break;
        }
        if (owner == role) return issue;
    }
    return std::nullopt;
}

bool SessionModel::canScan() const {
    return source_ && (rootMode_ || destination_) && !scanning_ && busy_ == Busy::none &&
           !logPresent_ && setupIssues().empty() && (!sourceRisk() || riskAccepted());
}

// ---- The scan.

void SessionModel::startScan() {
    if (!canScan()) return;
    ChangeScope scope(*this);
    const std::string source = *source_;
    const std::string work = effectiveWorkFolder();
    clearRunResults();
    setVerifyResult(std::nullopt);
    const bool root = rootMode_;
    const bool rehash = fromScratch_;
    const std::optional<std::string> dest = root ? std::nullopt : destination_;
    // Outside root mode the option texts stay as typed but are not used.
    std::vector<std::string> exclude;
    std::optional<std::int64_t> olderThan;
    if (root) {
        exclude = parseExcludeText(excludeText_);
        olderThan = parseOlderThanText(olderThanText_);
    }
    const std::chrono::seconds settle = this->settle();
    auto box = std::make_shared<CancelBox>();
    cancelBox_ = box;
    assign(scanning_, true, &SessionModel::scanningChanged);
    assign(scanError_, std::nullopt, &SessionModel::scanErrorChanged);
    assign(scanProgress_, ScanProgress::reading(), &SessionModel::scanProgressChanged);
    digestsRebuilt_ = false;

    const QPointer<SessionModel> guard(this);
    runTask(
        *this, TaskPoint::scan,
        [source, work, root, rehash, dest, exclude, olderThan, settle, box, guard] {
            ScanRequest request;
            request.source = source;
            request.dest = dest;
            request.outDir = work;
            request.root = root;
            request.exclude = exclude;
            request.olderThanDays = olderThan;  // the whole 64-bit count, never narrowed
            request.settle = settle;
            request.rehash = rehash;
            auto reuse = std::make_shared<DigestReuse>();
            request.control.reuse = reuse.get();
            request.control.isCancelled = [box] { return box->isRaised(); };
            request.control.progress = [guard, reuse](std::int64_t count, std::int64_t) {
                if (count % scanProgressStep != 0) return;
                const std::int64_t unchanged = reuse->unchanged.load(std::memory_order_relaxed);
                const std::int64_t files = reuse->files.load(std::memory_order_relaxed);
                // The files are counted only once some came from the digest cache.
                const ScanProgress progress = unchanged > 0
                                                  ? ScanProgress::scanned(count, unchanged, files)
                                                  : ScanProgress::scanned(count);
                postToSession(guard, [progress](SessionModel& session) {
                    ChangeScope jobScope(session);
                    session.assign(session.scanProgress_, progress,
                                   &SessionModel::scanProgressChanged);
                });
            };
            request.deviceOf = VolumeCheck::device;
            // The same checks, inventory and plan as the tool's scan: what the plan would refuse
            // is refused before the source is hashed. Planning cannot be cancelled.
            ScanOutcome outcome = Workflow::scan(request);
            const bool rebuilt = outcome.inventory.digestCacheNote != DigestCacheNote::none;
            const std::int64_t leftOut = outcome.inventory.unrepresentableNames;
            LoadedPlan loaded =
                loadValidator(std::move(outcome.plan.entries), outcome.inventory.manifestURL);
            // What the scan wrote, as later saves and apply compare the plan on disk with it.
            const std::string planPath = WorkFolder{work}.plan();
            if (const std::optional<std::string> text = readUtf8File(planPath))
                loaded.identity = PlanEdit::identityOf(planPath, *text);
            return std::make_tuple(rebuilt, leftOut, std::move(loaded));
        },
        [](SessionModel& session, Outcome<std::tuple<bool, std::int64_t, LoadedPlan>> outcome) {
            if (!outcome.value) {
                session.finishScan(std::move(outcome.failure));
                return;
            }
            auto& [rebuilt, leftOut, plan] = *outcome.value;
            session.finishScan(std::nullopt, rebuilt, leftOut, std::move(plan));
        });
}

void SessionModel::cancelScan() {
    if (cancelBox_) cancelBox_->raise();
}

void SessionModel::finishScan(std::optional<Failure> failure, bool digestsRebuilt,
                              std::int64_t leftOutNames, std::optional<LoadedPlan> plan) {
    ChangeScope scope(*this);
    digestsRebuilt_ = digestsRebuilt;
    assign(scanning_, false, &SessionModel::scanningChanged);
    assign(leftOutNames_, leftOutNames, &SessionModel::leftOutNamesChanged);
    cancelBox_.reset();
    if (failure) {
        const PallistoError* error = failure->pallisto();
        const bool cancelled = error && error->errorCase() == PallistoError::Case::cancelled;
        assign(scanError_, cancelled ? std::nullopt : std::optional(Message::error(*failure)),
               &SessionModel::scanErrorChanged);
    } else if (std::optional<Failure> loadFailure =
                   plan ? adoptPlan(std::move(*plan)) : loadPlan()) {
        assign(scanError_, Message::error(*loadFailure), &SessionModel::scanErrorChanged);
    }
    refreshWorkFolder();
}

// ---- Loading and validating the plan.

std::optional<Failure> SessionModel::loadPlan() {
    const std::string work = effectiveWorkFolder();
    std::vector<PlanEntry> loaded;
    try {
        // An unreadable plan, or one that is not UTF-8, is missing, as apply would report it.
        const std::string planPath = WorkFolder{work}.plan();
        const std::optional<std::string> text = readUtf8File(planPath);
        if (!text) throw PallistoError::planMissing(planPath);
        loaded = PlanFile::decode(*text);
        planIdentity_ = PlanEdit::identityOf(planPath, *text);
    } catch (...) {
        return Failure::capture(std::current_exception());
    }
    return adoptPlan(loadValidator(std::move(loaded), WorkFolder{work}.manifest()));
}

SessionModel::LoadedPlan SessionModel::loadValidator(std::vector<PlanEntry> rows,
                                                     const std::string& manifest) {
    LoadedPlan plan{std::move(rows), std::nullopt, std::nullopt, std::nullopt};
    try {
        plan.validator = PlanValidator::load(manifest);
    } catch (...) {
        plan.validatorFailure = Failure::capture(std::current_exception());
    }
    return plan;
}

std::optional<Failure> SessionModel::adoptPlan(LoadedPlan plan) {
    ChangeScope scope(*this);
    std::unordered_map<std::string, PlanEntry> planned;
    if (plan.identity) planIdentity_ = std::move(plan.identity);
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
    recheck();
    const bool applied = restore_.kind == SessionState::Case::applied;
    assign(stage_, applied ? Stage::apply : Stage::review, &SessionModel::stageChanged);
    assign(selectedEarlierID_, std::nullopt, &SessionModel::selectedEarlierIDChanged);
    return std::nullopt;
}

void SessionModel::recheck() {
    if (!validator_) return;
    ChangeScope scope(*this);
    std::vector<PlanProblem> problems =
        validator_->problems(rows_, WorkFolder{effectiveWorkFolder()}.log(), VolumeCheck::device);
    std::map<std::string, std::vector<PlanProblem>> bySource;
    std::vector<PlanProblem> general;
    for (PlanProblem& problem : problems) {
        if (problem.source) {
            bySource[*problem.source].push_back(std::move(problem));
        } else {
            general.push_back(std::move(problem));
        }
    }
    assign(problemsBySource_, std::move(bySource), &SessionModel::problemsBySourceChanged);
    assign(generalProblems_, std::move(general), &SessionModel::generalProblemsChanged);
}

std::int64_t SessionModel::problemCount() const {
    std::size_t count = generalProblems_.size();
    for (const auto& [source, problems] : problemsBySource_) count += problems.size();
    return static_cast<std::int64_t>(count);
}

bool SessionModel::isChanged(const PlanEntry& row) const {
    const auto it = suggested_.find(row.source);
    if (it == suggested_.end()) return false;
    return it->second.destination != row.destination || it->second.rule != row.rule;
}

// ---- Edits.

bool SessionModel::planUnchangedOnDisk() const {
    return planIdentity_ &&
           PlanEdit::hasIdentity(WorkFolder{effectiveWorkFolder()}.plan(), *planIdentity_);
}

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
    for (const PlanEntry& row : loaded) suggested_.emplace(row.source, row);
    assign(rows_, std::move(loaded), &SessionModel::rowsChanged);
    assign(notice, std::optional(Message::ofKey(key::planChangedOutside)), noticeChanged);
    recheck();
}

void SessionModel::saveRows(std::vector<PlanEntry> rows) {
    // A scan is about to replace the plan; an edit of the old rows would overwrite it.
    if (scanning_) return;
    ChangeScope scope(*this);
    try {
        const std::string work = effectiveWorkFolder();
        std::optional<PlanIdentity> written;
        if (planIdentity_) {
            written = PlanEdit::saveIfUnchanged(rows, work, *planIdentity_);
            if (!written) {
                // Another program changed the plan: its rows win, and the edit is not made.
                readChangedPlan(editError_, &SessionModel::editErrorChanged);
                return;
            }
        } else {
            PlanEdit::save(rows, work);
        }
        planIdentity_ = std::move(written);
        assign(rows_, std::move(rows), &SessionModel::rowsChanged);
    } catch (...) {
        // Apply reads plan.csv: the table keeps showing what it holds.
        assign(editError_, Message::error(std::current_exception()),
               &SessionModel::editErrorChanged);
    }
    recheck();
}

void SessionModel::keepInPlace(const std::set<std::string>& sources) {
    if (scanning_) return;
    ChangeScope scope(*this);
    assign(editError_, std::nullopt, &SessionModel::editErrorChanged);
    std::vector<PlanEntry> rows = rows_;
    for (PlanEntry& row : rows) {
        if (sources.count(row.source) && row.rule != PlanRule::skipped) {
            row = PlanEdit::keepInPlace(row);
        }
    }
    saveRows(std::move(rows));
}

void SessionModel::restoreSuggested(const std::set<std::string>& sources) {
    if (scanning_) return;
    ChangeScope scope(*this);
    std::vector<PlanEntry> rows = rows_;
    for (PlanEntry& row : rows) {
        if (!sources.count(row.source)) continue;
        const auto it = suggested_.find(row.source);
        if (it != suggested_.end()) row = it->second;
    }
    saveRows(std::move(rows));
}

void SessionModel::changeDestination(const std::set<std::string>& sources,
                                     const std::string& folder,
                                     const std::optional<std::string>& subfolder) {
    if (scanning_) return;
    const std::optional<std::string> root = destinationRoot();
    if (!root) return;
    ChangeScope scope(*this);
    assign(editError_, std::nullopt, &SessionModel::editErrorChanged);
    std::vector<PlanEntry> rows = rows_;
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
