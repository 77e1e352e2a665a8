// The setup flow: the option texts, the stored setup checks, and the scan task over
// Workflow::scan with its paced progress.
#include "app/model/setup_flow.h"

#include <QChar>
#include <QStringView>

#include <algorithm>
#include <future>
#include <tuple>
#include <utility>

#include "app/model/background.h"
#include "app/model/session_model.h"
#include "core/inventory.h"
#include "core/numbers.h"
#include "core/plan_edit.h"
#include "core/scan_run.h"
#include "core/still_writing.h"
#include "core/work_folder.h"

namespace pallisto::app {

namespace {

// Tabs and the Unicode space separators; line breaks are kept.
bool isBlank(QChar c) {
    // The no-break space is in this category too, while a line feed is a control character and
    // does not count.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Empty text is blank as well, since all_of is true for an empty range. The validity checks rely
// on that.
bool isBlank(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return isBlank(c); });
}

// Returns a view into the caller's text, not a copy, so that text must outlive the result.
QStringView trimBlanks(QStringView text) {
    while (!text.isEmpty() && isBlank(text.front())) text = text.mid(1);
    while (!text.isEmpty() && isBlank(text.back())) text.chop(1);
    return text;
}

std::optional<std::int64_t> parseSettleText(const QString& text) {
    bool ok = false;
    // An empty text, a stray letter or a number beyond 64 bits clears ok. "30" gives 30 and "-1"
    // is refused by the next line.
    const qlonglong seconds = text.trimmed().toLongLong(&ok);
    if (!ok || seconds < 0) return std::nullopt;
    return seconds;
}

}  // namespace

// Splits at commas and trims each name, keeping spaces inside it: " a, ,b c " gives "a" and "b c".
// A name that itself contains a comma cannot be entered.
std::vector<std::string> parseExcludeText(const QString& text) {
    std::vector<std::string> names;
    for (QStringView piece : QStringView(text).split(u',', Qt::SkipEmptyParts)) {
        const QStringView name = trimBlanks(piece);
        // SkipEmptyParts drops only pieces of no length; a piece of blanks becomes empty after
        // trimming and is dropped here.
        if (!name.isEmpty()) names.push_back(name.toString().toStdString());
    }
    return names;
}

// Blank text and text that is no number both give an empty result; olderThanValid tells the two
// apart.
std::optional<std::int64_t> parseOlderThanText(const QString& text) {
    const QStringView trimmed = trimBlanks(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return parseInt64(trimmed.toString().toStdString());
}

// The checks that ask the real disk, plus the clock that paces progress. They are held as
// functions so that setChecks can replace them.
SetupFlow::Checks SetupFlow::diskChecks() {
    Checks checks;
    checks.issues = [](const std::optional<std::string>& source,
                       const std::optional<std::string>& destination, const std::string& workFolder,
                       const std::function<bool(const std::string&)>& renamesExclusively) {
        return SetupCheck::issues(source, destination, workFolder, VolumeCheck::device,
                                  renamesExclusively);
    };
    checks.sourceRisk = [](const std::string& source) { return SetupCheck::sourceRisk(source); };
    checks.clock = &std::chrono::steady_clock::now;
    return checks;
}

SetupFlow::SetupFlow(SessionModel& session)
    : QObject(&session), session_(session), checks_(diskChecks()) {
    // The stored text goes straight into the field. The setter would write it back to the settings
    // and emit a signal.
    if (const std::optional<QString> settle = session_.storedText(QLatin1String(settleSettingKey)))
        settleText_ = *settle;
}

SetupFlow::~SetupFlow() {
    // Only asks the worker to stop, without waiting. The worker shares ownership of the cancel box
    // and reaches this object through a guarded pointer.
    cancelScan();
}

void SetupFlow::setChecks(Checks checks) {
    // Does not run the new checks; the results change at the next refreshChecks.
    checks_ = std::move(checks);
}

// Stores a value only if it differs, marks the setup part as touched and tells whether it changed,
// so that callers emit their signal only for a real change.
template <typename T, typename U>
bool SetupFlow::assign(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    session_.touch(SessionModel::setupPart);
    return true;
}

// ---- Options.

void SetupFlow::setExcludeText(const QString& text) {
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    if (assign(excludeText_, text)) emit excludeTextChanged();
}

void SetupFlow::setOlderThanText(const QString& text) {
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    if (assign(olderThanText_, text)) emit olderThanTextChanged();
}

bool SetupFlow::olderThanValid() const {
    // Blank (only tabs and space separators, as the parse trims) means no filter on purpose.
    return parseOlderThanText(olderThanText_) || isBlank(olderThanText_);
}

void SetupFlow::setFromScratch(bool fromScratch) {
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    assign(fromScratch_, fromScratch);
}

void SetupFlow::setSettleText(const QString& text) {
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    if (!assign(settleText_, text)) return;
    emit settleTextChanged();
    // The text is stored as typed, even if it is no valid number; settle() then falls back to the
    // default.
    session_.storeText(QLatin1String(settleSettingKey), text);
}

std::chrono::seconds SetupFlow::settle() const {
    // Tests whether there is a value, not what it is, so "0" means zero seconds and not the
    // default.
    if (const auto seconds = parseSettleText(settleText_)) return std::chrono::seconds(*seconds);
    return StillWriting::defaultSettle;
}

bool SetupFlow::settleValid() const {
    return parseSettleText(settleText_) || isBlank(settleText_);
}

// ---- Setup checks.

void SetupFlow::refreshChecks() {
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    // Probes each device once and remembers the answer, so a source and a work folder on the same
    // volume cost one probe. If the device cannot be told, the location is probed without
    // remembering, as there is no key to store it under.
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
    const std::optional<std::string>& source = session_.source();
    // In root mode a destination that is still chosen is withheld, so it cannot raise issues.
    assign(issues_,
           checks_.issues(source, session_.rootMode() ? std::nullopt : session_.destination(),
                          session_.effectiveWorkFolder(), probeOnce));
    assign(sourceRisk_, source ? checks_.sourceRisk(*source) : std::nullopt);
}

std::optional<SetupIssue> SetupFlow::folderIssue(FolderRole role) const {
    return folderIssueIn(issues_, role, session_.rootMode());
}

// Returns the first issue in list order that belongs to the role. With differentVolume before
// destinationInsideSource, the destination shows differentVolume and the source shows nothing.
std::optional<SetupIssue> SetupFlow::folderIssueIn(const std::vector<SetupIssue>& issues,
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

// Acceptance is tied to the source path it was given for: choosing another source voids it, and
// returning to the first one brings it back. A refused risk stays unaccepted whatever the user
// chose.
bool SetupFlow::riskAccepted() const {
    const std::optional<std::string>& source = session_.source();
    if (!source || riskAcceptedFor_ != source) return false;
    return !sourceRisk_ || !sourceRisk_->refused();
}

void SetupFlow::acceptRisk() {
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    riskAcceptedFor_ = session_.source();  // the scope's changed() redraws the screen
}

// ---- The scan.

bool SetupFlow::scanning() const {
    return session_.activity() == Activity::scan;
}

bool SetupFlow::foldersChosen() const {
    return session_.source() && (session_.rootMode() || session_.destination());
}

bool SetupFlow::foldersReady() const {
    // Any issue blocks the scan, while a source risk blocks it only until it is accepted.
    return foldersChosen() && issues_.empty() && (!sourceRisk_ || riskAccepted());
}

// Besides ready folders, no task of the session may be running and no log may be present.
bool SetupFlow::canScan() const {
    return foldersReady() && !session_.taskRunning() && !session_.logPresent();
}

// Starts the scan in the background and returns at once. The inputs are copied here, the work runs
// away from the main thread, and the result comes back to the last function given to runTask.
void SetupFlow::startScan() {
    if (!canScan()) return;
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    // The disk may have changed since the checks last ran: they are read once more here.
    refreshChecks();
    if (!canScan()) return;
    // Copies, because the user may change the session's folders and options while the worker runs.
    const std::string source = *session_.source();
    const std::string work = session_.effectiveWorkFolder();
    const bool root = session_.rootMode();
    const bool rehash = fromScratch_;
    const std::optional<std::string> dest = root ? std::nullopt : session_.destination();
    // Outside root mode the option texts stay as typed but are not used.
    std::vector<std::string> exclude;
    std::optional<std::int64_t> olderThan;
    if (root) {
        exclude = parseExcludeText(excludeText_);
        olderThan = parseOlderThanText(olderThanText_);
    }
    const std::chrono::seconds settle = this->settle();
    // A new box for each scan, so a cancel raised for an earlier one cannot stop this one. The
    // flow and the worker both hold it.
    auto box = std::make_shared<CancelBox>();
    cancelBox_ = box;
    session_.scanStarting();
    session_.setActivity(Activity::scan);
    emit scanningChanged();
    assign(scanError_, std::nullopt);
    if (assign(scanProgress_, ScanProgress::reading())) emit scanProgressChanged();
    assign(digestsRebuilt_, false);

    // The worker may outlive this object, so posted progress goes through the guard and not
    // through this.
    const QPointer<QObject> guard(this);
    const auto clock = checks_.clock;
    runTask(
        this, TaskPoint::scan,
        [source, work, root, rehash, dest, exclude, olderThan, settle, box, guard, clock] {
            ScanRequest request;
            request.source = source;
            request.dest = dest;
            request.outDir = work;
            request.root = root;
            request.exclude = exclude;
            request.olderThanDays = olderThan;  // the whole 64-bit count, never narrowed
            request.settle = settle;
            request.rehash = rehash;
            // The request holds a plain pointer to these counters, so the shared pointers here and
            // in the progress callback must keep them alive throughout the scan.
            auto reuse = std::make_shared<DigestReuse>();
            request.control.reuse = reuse.get();
            request.control.isCancelled = [box] { return box->isRaised(); };
            // Progress is paced on this thread, so the main thread redraws a few times a second
            // however fast the items come; the count held back last is posted at the end.
            auto throttle = std::make_shared<ProgressThrottle>(progressInterval, clock);
            auto heldBack = std::make_shared<std::optional<ScanProgress>>();
            const auto post = [guard](ScanProgress progress) {
                // Runs later on the flow's own thread, and only if the flow still exists, so its
                // fields are not touched from the worker.
                postWhileAlive(guard, [guard, progress] {
                    auto* flow = static_cast<SetupFlow*>(guard.data());
                    SessionModel::ChangeScope jobScope(flow->session_, SessionModel::setupPart);
                    if (flow->assign(flow->scanProgress_, progress))
                        emit flow->scanProgressChanged();
                });
            };
            request.control.progress = [reuse, throttle, heldBack, post](std::int64_t count,
                                                                         std::int64_t total) {
                // Relaxed reads are enough, as these counts are only displayed and no other data
                // depends on them.
                const std::int64_t unchanged = reuse->unchanged.load(std::memory_order_relaxed);
                const std::int64_t files = reuse->files.load(std::memory_order_relaxed);
                // The files are counted only once some came from the digest cache.
                const ScanProgress progress = unchanged > 0
                                                  ? ScanProgress::scanned(count, unchanged, files)
                                                  : ScanProgress::scanned(count);
                // The inventory's last report, (n, n), always goes.
                if ((total > 0 && count == total) || throttle->due()) {
                    // Drops the older count, or postHeldBack would show it after this newer one
                    // and the number would go backwards.
                    heldBack->reset();
                    post(progress);
                } else {
                    *heldBack = progress;
                }
            };
            request.deviceOf = VolumeCheck::device;
            const auto postHeldBack = [heldBack, post] {
                if (*heldBack) post(**heldBack);
            };
            // The review waits for the validator of the new manifest: it is read while the plan
            // is made, from the manifest the inventory has just written.
            std::future<LoadedPlan> validated;
            request.inventoryDone = [&validated](const InventoryResult& inventory) {
                // The manifest path is copied into the task, which runs on after this callback has
                // returned. If the scan fails later, destroying the future waits for the read to
                // finish.
                validated = std::async(std::launch::async, [manifest = inventory.manifestURL] {
                    return LoadedPlan::withValidator({}, manifest);
                });
            };
            // The same checks, inventory and plan as the tool's scan: what the plan would refuse
            // is refused before the source is hashed. Planning cannot be cancelled.
            ScanOutcome outcome;
            try {
                outcome = Workflow::scan(request);
            } catch (...) {
                // Progress is brought up to date on failure and cancellation too, before the
                // exception goes on to become the outcome's failure.
                postHeldBack();
                throw;
            }
            postHeldBack();
            const bool rebuilt = outcome.inventory.digestCacheNote != DigestCacheNote::none;
            const std::int64_t leftOut = outcome.inventory.unrepresentableNames;
            // The future is valid only if the inventory callback ran; get() then waits for the
            // read to finish. Otherwise the validator is loaded now.
            LoadedPlan loaded = validated.valid()
                                    ? validated.get()
                                    : LoadedPlan::withValidator({}, outcome.inventory.manifestURL);
            // The validator was loaded with no rows, as the plan did not exist yet; the rows are
            // added here.
            loaded.takeRows(std::move(outcome.plan.entries));
            // What the scan wrote, as later saves and apply compare the plan on disk with it.
            const std::string planPath = WorkFolder{work}.plan();
            if (const std::optional<std::string> text = readUtf8File(planPath))
                loaded.identity = PlanEdit::identityOf(planPath, *text);
            return std::make_tuple(rebuilt, leftOut, std::move(loaded));
        },
        [this](Outcome<std::tuple<bool, std::int64_t, LoadedPlan>> outcome) {
            SessionModel::ChangeScope jobScope(session_, SessionModel::setupPart);
            if (!outcome.value) {
                // The activity is set back before the session hears of the end, here and on
                // success, because edits are refused while it is still scan.
                endScan(false, 0);
                showScanFailure(*outcome.failure);
                // No plan came out, and the session is told so even after a cancellation.
                session_.scanEnded(std::nullopt);
                return;
            }
            auto& [rebuilt, leftOut, plan] = *outcome.value;
            endScan(rebuilt, leftOut);
            // A failure here means that the scan itself succeeded but its plan could not be fully
            // adopted. It is shown in the same place as a scan error.
            if (std::optional<Failure> failure = session_.scanEnded(std::move(plan)))
                showLoadFailure(*failure);
        });
}

// Raises the flag that the worker polls. The scan counts as running until its outcome arrives and
// endScan is called. Without a scan this does nothing.
void SetupFlow::cancelScan() {
    if (cancelBox_) cancelBox_->raise();
}

// Closes a scan, failed or not, and is called within the caller's change scope. A failed scan
// passes false and 0, which clears the notes of the one before.
void SetupFlow::endScan(bool digestsRebuilt, std::int64_t leftOutNames) {
    assign(digestsRebuilt_, digestsRebuilt);
    session_.setActivity(Activity::none);
    emit scanningChanged();
    assign(leftOutNames_, leftOutNames);
    cancelBox_.reset();
}

void SetupFlow::showScanFailure(const Failure& failure) {
    // A scan the user stopped leaves no error on the screen.
    assign(scanError_, failure.cancelled() ? std::nullopt : std::optional(Message::error(failure)));
}

void SetupFlow::showLoadFailure(const Failure& failure) {
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    assign(scanError_, Message::error(failure));
}

// Clears the two filter texts and the error. The settle text, the from-scratch choice and an
// accepted risk are kept.
void SetupFlow::reset() {
    SessionModel::ChangeScope scope(session_, SessionModel::setupPart);
    if (assign(excludeText_, QString())) emit excludeTextChanged();
    if (assign(olderThanText_, QString())) emit olderThanTextChanged();
    assign(scanError_, std::nullopt);
}

}  // namespace pallisto::app
