// The move log: the durable record of a run, one flushed line per move and per folder the run
// made; archiving of finished logs. The exclusive rename every move uses is in moves.h.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/moves.h"
#include "core/records.h"

namespace pallisto {

// The log's header row.
const std::vector<std::string>& moveLogHeader();

// Appends lines to a log, each flushed to stable storage before append returns; move-only.
class MoveLogWriter {
  public:
    // append false: creates a new log (whole, with its header) and fails with logExists when
    // one is there. append true: continues an existing log, cutting off a torn last line.
    // Throws PallistoError (logExists, logWriteFailed).
    MoveLogWriter(const std::string& url, bool append);
    MoveLogWriter(MoveLogWriter&& other) noexcept;
    MoveLogWriter& operator=(MoveLogWriter&& other) noexcept;
    MoveLogWriter(const MoveLogWriter&) = delete;
    MoveLogWriter& operator=(const MoveLogWriter&) = delete;
    ~MoveLogWriter();

    // One write and one fsync. Throws logWriteFailed; a failed fsync is never retried.
    void append(const MoveLogEntry& entry);
    // The line of a folder the run made (written once it exists), so that undo removes it again
    // once it is empty and never a folder that was there before: a row with the folder as its
    // destination and every other field but the time empty. Throws as append does.
    void appendFolder(const std::string& folder);
    void close();
    bool isClosed() const { return fd_ < 0; }

  private:
    int fd_ = -1;
};

struct MoveLogContents {
    std::vector<MoveLogEntry> entries;
    bool truncatedTail = false;
    // The folders the run made, in the order they were made (logs written before folders were
    // recorded have none).
    std::vector<std::string> createdFolders;
};

namespace MoveLog {
// Throws logMissing (unreadable or not UTF-8) and logInvalid.
MoveLogContents read(const std::string& url);

// One log entry as `scan` gives it; the views last only for the call.
struct EntryView {
    std::string_view timestamp;
    std::string_view source;
    std::string_view destination;
    std::string_view sha256;
    std::string_view size;
};
// Reads the log in one pass without keeping its entries, for readers that need counts or a few
// fields. Throws as `read` does (entries before the problem were given); returns whether a torn
// last line was left out. The lines of made folders go to `folders` when given, never to `sink`.
bool scan(const std::string& url, const std::function<void(const EntryView&)>& sink,
          const std::function<void(std::string_view folder)>& folders = {});
// As scan, reading the file a piece at a time instead of holding its whole text. Where the
// pieces are refused, `restart` is called and the file is scanned again whole (for the error,
// or for the lines as they are when it changed meanwhile): what was given before no longer
// counts.
bool scanFile(const std::string& url, const std::function<void(const EntryView&)>& sink,
              const std::function<void(std::string_view folder)>& folders,
              const std::function<void()>& restart);
}  // namespace MoveLog

// Log entries kept compactly, for runs of a million moves: the fields' text in large blocks and
// a small record per entry, where a vector of MoveLogEntry holds four strings of its own each.
// Entries are given back as MoveLogEntry values; move-only.
class PackedMoveLogEntries {
  public:
    PackedMoveLogEntries() = default;
    PackedMoveLogEntries(PackedMoveLogEntries&&) noexcept = default;
    PackedMoveLogEntries& operator=(PackedMoveLogEntries&&) noexcept = default;

    // The size is parsed as MoveLog::read parses it.
    void add(const MoveLog::EntryView& entry);
    void add(const MoveLogEntry& entry);
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    MoveLogEntry operator[](std::size_t i) const;
    std::string_view source(std::size_t i) const { return field(i, 1); }
    std::string_view destination(std::size_t i) const { return field(i, 2); }
    std::string_view sha256(std::size_t i) const { return field(i, 3); }
    std::vector<MoveLogEntry> unpacked() const;
    void clear();

  private:
    struct Record {
        const char* text;  // timestamp, source, destination, sha256, one after another
        std::uint32_t lengths[4];
        std::optional<std::int64_t> size;
    };
    void add(std::string_view timestamp, std::string_view source, std::string_view destination,
             std::string_view sha256, std::optional<std::int64_t> size);
    std::string_view field(std::size_t i, std::size_t k) const;

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t room_ = 0;  // bytes left at the end of the last block
    char* next_ = nullptr;
    std::deque<Record> records_;
};

namespace Workflow {
// Whether the work folder holds an open run: a log with anything beyond its header, or one
// that cannot be read. Never fails.
bool hasOpenRun(const std::string& folder);
}  // namespace Workflow

// Where an archived log went, or the errno of the rename that failed (0 when archived).
struct LogArchiving {
    std::optional<std::string> archived;
    int error = 0;
};
// Renames a log to "moves.<tag>-<stamp>[-n].log" beside it, without replacing anything; only
// a name already taken makes it try the next one.
LogArchiving tryArchiveMoveLog(const std::string& log, std::string_view tag);
// The same, with nothing when it could not.
std::optional<std::string> archiveMoveLog(const std::string& log, std::string_view tag);

// The log line of a planned move made now.
MoveLogEntry logEntryFor(const PlanEntry& row);

namespace Workflow {

// The work folder's place checked (checkWorkFolderPlaceForMoves) against the moves of a move
// log, read without the lock (before the lock file is made), for verify; a log that is
// missing or cannot be read is left to the caller to report.
void checkWorkFolderPlaceForLog(const std::string& workFolder, const std::string& logPath);

}  // namespace Workflow

}  // namespace pallisto
