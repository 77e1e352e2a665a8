// The setup screen's part of the session: the scan's option texts, the setup checks of the
// chosen folders, and the scan itself (inventory then plan over Workflow::scan on the thread
// pool), with its progress and failure. A child of the session, used on the main thread only.
//
// The setup checks and the source's risk read the disk: they are computed when the folders,
// the mode or the work folder change (the session calls refreshChecks()) and stored, so a
// redraw never reads the disk.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/session_types.h"
#include "core/records.h"
#include "core/setup_check.h"
#include "core/volume_check.h"

namespace pallisto::app {

class CancelBox;
class SessionModel;

// The exclude names typed on the setup screen: split at commas, each piece trimmed of tabs and
// space separators (not line breaks), empty pieces dropped; typed order and repeats are kept.
std::vector<std::string> parseExcludeText(const QString& text);
// The age filter in days typed on the setup screen, trimmed as above: a whole decimal number
// within 64 bits, with an optional sign. Anything else means no filter.
std::optional<std::int64_t> parseOlderThanText(const QString& text);

class SetupFlow : public QObject {
    Q_OBJECT

  public:
    // What the setup checks read from the disk; tests replace them to count the reads.
    struct Checks {
        std::function<std::vector<SetupIssue>(
            const std::optional<std::string>& source, const std::optional<std::string>& destination,
            const std::string& workFolder,
            const std::function<bool(const std::string&)>& renamesExclusively)>
            issues;
        std::function<std::optional<SourceRisk>(const std::string& source)> sourceRisk;
        // The clock the scan's progress is paced by; called on the scanning thread.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };
    static Checks diskChecks();
    // Scan progress reaches the main thread at most this often, and once more with the count
    // the scan ended on.
    static constexpr std::chrono::milliseconds progressInterval{75};
    static constexpr const char* settleSettingKey = "scan.settle";

    explicit SetupFlow(SessionModel& session);
    ~SetupFlow() override;
    void setChecks(Checks checks);

    // ---- The scan's options.
    const QString& excludeText() const { return excludeText_; }
    void setExcludeText(const QString& text);
    const QString& olderThanText() const { return olderThanText_; }
    void setOlderThanText(const QString& text);
    // False when the older-than text is neither empty nor a whole number: it then means no
    // age filter, which the setup screen points out.
    bool olderThanValid() const;
    // The next scan reads every file, ignoring the digest cache.
    bool fromScratch() const { return fromScratch_; }
    void setFromScratch(bool fromScratch);
    // The settle time in seconds as typed; empty means the default. Kept in the settings
    // (settleSettingKey).
    const QString& settleText() const { return settleText_; }
    void setSettleText(const QString& text);
    // The settle time the scan uses: the typed whole number of seconds, else the default.
    std::chrono::seconds settle() const;
    // False when the settle text is neither empty nor a whole number (the default is used).
    bool settleValid() const;

    // ---- The setup checks, as last computed.
    // The setup checks of the chosen folders, in the order the check returns them.
    const std::vector<SetupIssue>& issues() const { return issues_; }
    // The first setup issue that concerns the role's folder.
    std::optional<SetupIssue> folderIssue(FolderRole role) const;
    static std::optional<SetupIssue> folderIssueIn(const std::vector<SetupIssue>& issues,
                                                   FolderRole role, bool rootMode);
    // What makes the chosen source risky to tidy.
    const std::optional<SourceRisk>& sourceRisk() const { return sourceRisk_; }
    // Whether the user asked to tidy the chosen source although it is risky; a system folder
    // is never accepted.
    bool riskAccepted() const;
    // "Tidy it anyway": accepts the risk of the source chosen now, once.
    void acceptRisk();
    // Runs the checks again over the session's folders and mode.
    void refreshChecks();

    // ---- The scan.
    // The folder to tidy chosen, and the one to sort into unless sorting in place.
    bool foldersChosen() const;
    // Folders chosen, no setup issue, a risky source accepted.
    bool foldersReady() const;
    // Folders ready, nothing running, no move log open.
    bool canScan() const;
    // Inventory then plan on a background task; does nothing unless canScan().
    void startScan();
    void cancelScan();
    bool scanning() const;
    ScanProgress scanProgress() const { return scanProgress_; }
    // Items the last scan left out because their names are not valid UTF-8.
    std::int64_t leftOutNames() const { return leftOutNames_; }
    // The last scan could not use the digest cache it found.
    bool digestsRebuilt() const { return digestsRebuilt_; }
    const std::optional<Message>& scanError() const { return scanError_; }
    // A failed plan load (the banner's, or a scan's), shown where scan failures show.
    void showLoadFailure(const Failure& failure);
    // Back to a new run's setup: the option texts and the scan error go.
    void reset();

  signals:
    void excludeTextChanged();
    void olderThanTextChanged();
    void settleTextChanged();
    void scanningChanged();
    void scanProgressChanged();
    // Once after every operation that changed the setup, and every job a scan posts.
    void changed();

  private:
    template <typename T, typename U>
    bool assign(T& field, U&& value);
    // The scan's task ended: the flow is idle again, with what the inventory reported.
    void endScan(bool digestsRebuilt, std::int64_t leftOutNames);
    // Shows a failed scan's failure; a cancel shows none.
    void showScanFailure(const Failure& failure);

    SessionModel& session_;
    Checks checks_;
    // Whether each volume renames without replacing, probed once per volume: the probe writes
    // a file into the user's folder.
    std::map<DeviceId, bool> renamesExclusivelyOn_;
    std::vector<SetupIssue> issues_;
    std::optional<SourceRisk> sourceRisk_;
    std::optional<std::string> riskAcceptedFor_;  // the source "Tidy it anyway" was pressed for
    QString excludeText_;
    QString olderThanText_;
    bool fromScratch_ = false;
    QString settleText_;
    ScanProgress scanProgress_;
    std::int64_t leftOutNames_ = 0;
    bool digestsRebuilt_ = false;
    std::optional<Message> scanError_;
    std::shared_ptr<CancelBox> cancelBox_;
};

}  // namespace pallisto::app
