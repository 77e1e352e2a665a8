// Plain value records shared by every stage of the core.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pallisto {

using TimePoint = std::chrono::system_clock::time_point;

// What the inventory found at a path.
enum class EntryKind { file, dir, symlink, other, unreadable, skipped };

std::string_view rawText(EntryKind kind);
std::optional<EntryKind> entryKindFromRaw(std::string_view text);

// One row of the manifest.
namespace Rules {
// The manifest flag of a file whose content looks like a credential.
inline constexpr std::string_view contentFlag = "credential-content";
}  // namespace Rules

struct ManifestEntry {
    std::string path;  // relative to the source folder, "/"-joined
    EntryKind kind = EntryKind::file;
    std::optional<std::int64_t> size;
    std::string mtime;  // manifest timestamp, or empty
    std::string sha256;
    std::string note;
    std::string flags;

    bool hasCredentialContent() const;
    bool isSkipped() const;
    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

// The rule that decided a plan row, in declaration order.
enum class PlanRule { credential, duplicate, folder, byExtension, other, skipped };
inline constexpr PlanRule allPlanRules[] = {PlanRule::credential, PlanRule::duplicate,
                                            PlanRule::folder,     PlanRule::byExtension,
                                            PlanRule::other,      PlanRule::skipped};

std::string_view rawText(PlanRule rule);
std::optional<PlanRule> planRuleFromRaw(std::string_view text);

struct PlanReason;

// One row of the plan.
struct PlanEntry {
    std::string source;       // absolute path of a top-level item
    std::string destination;  // absolute path, empty for a skipped row
    PlanRule rule = PlanRule::other;
    std::optional<std::int64_t> size;
    std::string sha256;
    std::string note;  // note parts joined by "; "

    // Derived views of the row (defined with the plan file).
    std::vector<PlanReason> reasons() const;
    bool needsAttention() const;
    friend bool operator==(const PlanEntry&, const PlanEntry&) = default;
};

// File categories, in declaration order.
enum class Category { dmg, pkg, zip, doc, media, app, other };
inline constexpr Category allCategories[] = {Category::dmg,  Category::pkg,   Category::zip,
                                             Category::doc,  Category::media, Category::app,
                                             Category::other};

std::string_view rawText(Category category);
std::optional<Category> categoryFromRaw(std::string_view text);

inline constexpr std::string_view duplicatesFolderName = "_duplicates";
inline constexpr std::string_view secretsFolderName = "_secrets";

// The nine reserved category folder names of root mode (all lower case).
const std::vector<std::string>& reservedFolderNames();
// Whether a top-level name is one of the reserved folders (compared by name key).
bool isReservedFolderName(std::string_view name);

// One row of the move log.
struct MoveLogEntry {
    std::string timestamp;
    std::string source;
    std::string destination;
    std::string sha256;
    std::optional<std::int64_t> size;
    friend bool operator==(const MoveLogEntry&, const MoveLogEntry&) = default;
};

enum class RunMode { normal, root };

std::string_view rawText(RunMode mode);
std::optional<RunMode> runModeFromRaw(std::string_view text);

// Options that make the planner skip items. Exclude names are kept as name keys.
struct PlanFilters {
    std::set<std::string> exclude;
    std::optional<std::int64_t> olderThanDays;  // any day count, negative ones too
    TimePoint now{};

    PlanFilters() = default;
    PlanFilters(const std::set<std::string>& excludeNames, std::optional<std::int64_t> olderThan,
                TimePoint present);
    friend bool operator==(const PlanFilters&, const PlanFilters&) = default;
};

// The caller's handle on a long operation. The core calls both functions on the thread that
// runs the operation, between items only.
// Regular files an inventory has finished so far, and of them those whose digests came from the
// digest cache (unchanged since an earlier inventory), for a progress display. Added to on the
// thread running the inventory; read from any.
struct DigestReuse {
    std::atomic<std::int64_t> files{0};
    std::atomic<std::int64_t> unchanged{0};
};

struct RunControl {
    std::function<bool()> isCancelled;
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    // Bytes of file content read so far, added to by the hashing threads of inventory and
    // verify while a file is read, so that a front end can show progress within a large file
    // on its own timer. May be null.
    std::atomic<std::int64_t>* bytesRead = nullptr;
    // Files finished and taken from the digest cache so far (inventory). May be null.
    DigestReuse* reuse = nullptr;

    bool cancelled() const { return isCancelled && isCancelled(); }
    void report(std::int64_t done, std::int64_t total) const {
        if (progress) progress(done, total);
    }
    static const RunControl& none();
};

// Why an inventory did not use the digest cache it found (none: it did, or there was none).
enum class DigestCacheNote { none, damaged, unreadable, foreign };

// What an inventory wrote: the manifest's rows are in the file, not kept in memory.
struct InventoryResult {
    std::string manifestURL;
    std::int64_t entryCount = 0;    // rows of the manifest
    std::int64_t skippedCount = 0;  // of them, items that will not be moved
    // Items left out because their names are not valid UTF-8 (everything beneath them too).
    std::int64_t unrepresentableNames = 0;
    std::int64_t fileCount = 0;       // regular files digested
    std::int64_t unchangedCount = 0;  // of them, taken from the digest cache without reading
    DigestCacheNote digestCacheNote = DigestCacheNote::none;
    // Top-level items the plan will leave for a later scan: still being written.
    std::int64_t stillBeingWritten = 0;

    std::int64_t skipped() const { return skippedCount; }
};

struct PlanResult {
    std::string planURL;
    std::vector<PlanEntry> entries;    // empty unless asked for (PlanRequest::keepRows)
    std::vector<std::string> summary;  // PlanSummary::lines of the rows
};

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, EntryKind value);
std::ostream& operator<<(std::ostream& out, PlanRule value);
std::ostream& operator<<(std::ostream& out, Category value);
std::ostream& operator<<(std::ostream& out, RunMode value);
std::ostream& operator<<(std::ostream& out, DigestCacheNote value);

}  // namespace pallisto
