// Where automatic batches live: one work folder per watched source under
// $XDG_DATA_HOME/pallisto/watch/NAME, NAME being the source's path escaped as the service
// manager escapes a path for a unit's instance, so the folder, the units and the logs name a
// source alike. The folder holds the source's stored options, the names the user kept in
// earlier reviews, and the marker of a batch that stopped on trouble.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/plan_run.h"
#include "core/session.h"
#include "core/volume_check.h"

namespace pallisto {

// A watch folder or one of its files that cannot be trusted or used; the message names it.
class WatchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What is stored for one watched source: the options every batch of it runs with.
struct WatchOptions {
    std::string source{};               // canonical
    std::optional<std::string> dest{};  // absent in root mode
    bool root = false;
    std::vector<std::string> exclude{};
    std::optional<std::int64_t> olderThanDays{};
    std::chrono::seconds settle{120};
    std::optional<std::int64_t> everyMinutes{};  // a periodic timer instead of watching changes

    friend bool operator==(const WatchOptions&, const WatchOptions&) = default;
};

namespace Watch {

inline constexpr std::string_view optionsName = "watch.options";
inline constexpr std::string_view keptNamesName = "kept-names.csv";
inline constexpr std::string_view attentionName = "needs-attention";
inline constexpr std::string_view noticedName = "noticed";
// The longest escaped name a unit instance can carry ("pallisto-watch@NAME.service" fits in
// the service manager's 255 bytes).
inline constexpr std::size_t longestName = 232;

// The path escaped as `systemd-escape --path` does: "/" between components becomes "-",
// bytes other than ASCII letters, digits, ":", "_" and "." (and a leading ".") become "\xNN".
// The root folder is "-".
std::string escapedPath(std::string_view path);

// $XDG_DATA_HOME/pallisto/watch (beside the default work folder, never inside it).
std::string watchRoot();
// The watch folder of a canonical source. Throws WatchError when the name would be too long
// for a unit instance.
std::string folderFor(const std::string& source);
// Creates the watch root and the source's watch folder (0700) when missing, and refuses either
// when it is not a real folder of this user that only this user may write.
void ensureFolder(const std::string& folder);

// Writes the options into the watch folder (replacing them), durably.
void writeOptions(const std::string& folder, const WatchOptions& options);
// The stored options, or nothing when the folder holds none. Refuses (WatchError) a file that
// is a link or not a regular file, is owned by another user or writable by others, or cannot be
// decoded.
std::optional<WatchOptions> readOptions(const std::string& folder);

// The names (as name keys) the user kept in place in earlier reviews of this source.
std::set<std::string> keptNames(const std::string& folder);
// Adds names to the remembered ones; for a holder of the folder's lock.
void rememberKeptNames(const std::string& folder, const std::set<std::string>& names);

// The note of a batch that stopped on trouble and waits for the user, or nothing.
std::optional<std::string> attention(const std::string& folder);
void setAttention(const std::string& folder, const std::string& note);
void clearAttention(const std::string& folder);

// What the desktop was last told of this folder's batches (lines naming a batch's log or a
// trouble), so that each batch is announced once; nothing before the first notice.
std::optional<std::string> noticed(const std::string& folder);
void setNoticed(const std::string& folder, const std::string& what);

// The watch folders, by name: those holding stored options (watched now), or all of them.
std::vector<std::string> watchFolders(bool withOptions = true);

// The finished automatic batches of every watch folder (a source no longer watched too), marked
// automatic, newest first, at most `limit`.
std::vector<ArchivedRun> automaticRuns(std::int64_t limit);
// `runs` (of a work folder, newest first) with the automatic batches among them by date, at
// most `limit` in all.
std::vector<ArchivedRun> withAutomaticRuns(std::vector<ArchivedRun> runs, std::int64_t limit);

// The plan request of a batch of the source, into its watch folder `work`.
PlanRequest planRequest(const WatchOptions& options, const std::string& work);

// The checks a source must pass before it is watched: those of a plan of it (the folders, the
// reserved folders, the watch folder's place, one volume) and of the setup screen (a file system
// that renames without replacing). Throws the plan's PallistoError or a WatchError.
void checkSource(const WatchOptions& options, const DeviceOf& deviceOf = VolumeCheck::device);

}  // namespace Watch

}  // namespace pallisto
