// The work folder: its file names, default location, safe writes and lock. Whether it holds an
// open run is the log's question (move_log.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/sys.h"

namespace pallisto {

namespace Workflow {

inline constexpr std::string_view manifestName = "manifest.csv";
inline constexpr std::string_view planName = "plan.csv";
inline constexpr std::string_view logName = "moves.log";
inline constexpr std::string_view reportName = "verify-report.csv";

// $XDG_DATA_HOME/pallisto, or ~/.local/share/pallisto when that is unset or not absolute; the
// home folder is $HOME when that is absolute, else the user database's. Nothing is created by
// asking.
std::string defaultOutDirectory();

// The canonical work folder: `outDir` when given, else the default.
std::string workFolder(const std::optional<std::string>& outDir);

// Whether `folder` holds a manifest, a plan or a move log: what inventory or scan leaves in a
// work folder. Stages that need an existing work folder take its lock, and so create its lock
// file, only then; a folder given by mistake is left as it was. Never fails.
bool holdsWorkFiles(const std::string& folder);

// Refuses a work folder that lies inside the source folder (outputInsideSource) or inside a
// destination root (outputInsideDestination), before anything is written: a user's item named
// like a work file and moved there would meet the work files. Every path is made canonical
// first; either side may be absent or not exist yet. Call with the canonical work folder.
void checkWorkFolderPlace(const std::string& workFolder, const std::optional<std::string>& source,
                          const std::vector<std::string>& destinationRoots);
// The same check for the moves of a plan or a move log, given as source and destination paths:
// against each source's folder and each destination's root (the folder above its category
// folder, or the folder it lands in when that is no category folder).
void checkWorkFolderPlaceForMoves(const std::string& workFolder,
                                  const std::vector<std::pair<std::string, std::string>>& moves);
// The moves checkWorkFolderPlaceForMoves needs to see: of moves that share a source folder and
// a destination's folder only the first, since the check looks at nothing else. Lets a caller
// check the moves of a long plan or log without copying them all.
class WorkFolderPlaceMoves {
  public:
    void add(std::string_view source, std::string_view destination);
    const std::vector<std::pair<std::string, std::string>>& moves() const { return moves_; }

  private:
    std::unordered_set<std::string> seen_;
    std::vector<std::pair<std::string, std::string>> moves_;
};

// For plan rows and log entries: each record with a source and a destination.
template <class Moves>
void checkWorkFolderPlaceForRecords(const std::string& workFolder, const Moves& records) {
    WorkFolderPlaceMoves moves;
    for (const auto& record : records)
        if (!record.destination.empty()) moves.add(record.source, record.destination);
    checkWorkFolderPlaceForMoves(workFolder, moves.moves());
}

}  // namespace Workflow

// One work folder and the paths of its files.
struct WorkFolder {
    std::string path;

    // The canonical work folder: `outDir` when given, else the default (Workflow::workFolder).
    static WorkFolder at(const std::optional<std::string>& outDir);
    // The work folder at `folder`, made canonical.
    static WorkFolder of(const std::string& folder);

    std::string manifest() const;
    std::string plan() const;
    std::string log() const;
    std::string report() const;
};

// The whole file as UTF-8 text; nothing when it cannot be read, is not a regular file (a FIFO,
// a device) or is not valid UTF-8. Running out of descriptors or memory throws the system
// error (as does readWholeFile).
std::optional<std::string> readUtf8File(const std::string& path);
// The whole file's bytes; nothing when it cannot be read or is not a regular file.
std::optional<std::string> readWholeFile(const std::string& path);
// The file opened for reading as readWholeFile opens it, with its attributes; an invalid
// descriptor when it cannot be opened or is not a regular file. Running out of descriptors or
// memory throws the system error.
UniqueFd openRegularFile(const std::string& path, struct stat& st);
// The bytes of the open file `fd` (at `path`) from its position to the end; nothing when a read
// fails, the system's error when memory or descriptors ran out. `st` is its attributes (a
// regular file's size reserves the room).
std::optional<std::string> readToEnd(int fd, const struct stat& st, const std::string& path);
// Appends the next piece (up to 1 MiB) of the open file `fd` (at `path`) to `buffer`: whether
// the end was reached, or nothing when the read failed (running out of memory or descriptors
// throws the system error). For the readers that take a work file a piece at a time.
std::optional<bool> appendPiece(int fd, std::string& buffer, const std::string& path);
// Reads the file (opened as readWholeFile opens it) a piece at a time, so that its whole text is
// never held: `rows` gets the text up to each piece's last line feed outside quotes (a row's end
// in the work files' codec, and a code point boundary), then what is left at the end (which may
// be empty) with `atEnd` set. False when the file cannot be opened or read, when the text is
// not valid UTF-8 (what came before may have been handed on) or when `rows` says false.
bool forEachPieceOfRows(const std::string& path,
                        const std::function<bool(std::string_view text, bool atEnd)>& rows);

// A name beside `location` for a temporary file that no other writer in this or another process
// picks; removeStaleTemporaries knows it as one.
std::string temporaryName(const std::string& location);
// Removes the temporary files that writeFileWhole left for `location` in a process that ended
// before it could rename or remove them (killed, or the power lost). Only for a caller holding
// the work-folder lock: every writer of work files holds it, so none of them is still in use.
// Returns 0, or the errno of listing the folder (one that cannot be listed now, out of
// descriptors say, is no folder without temporaries).
int removeStaleTemporaries(const std::string& location);

// Writes one work-folder file atomically and durably: a 0600 temporary file in the same folder,
// fsync, rename into place, fsync of the folder. Stale temporary files of the name are removed
// first (see removeStaleTemporaries), so the caller holds the lock where the folder exists. With
// `replace` false an existing item (even a dangling symbolic link) fails with outputExists. Other
// failures are system errors.
void writeWorkFile(std::string_view text, const std::string& location, bool replace);

// Where writeFileWhole stopped: the failing call's error number (0 when nothing failed), its
// name and the path it was given.
struct FileWriteFailure {
    int error = 0;
    std::string_view call;
    std::string path;
};
// Writes `text` to a new private (0600) temporary file beside `location`, flushes it and
// renames it to `location` with renameat2 and `renameFlags`, so that a reader sees the file
// whole or not at all. The folder is not flushed. On failure the temporary file is removed.
FileWriteFailure writeFileWhole(std::string_view text, const std::string& location,
                                unsigned renameFlags);

// Creates a folder and its missing parents (`mode` less the umask: private by default, as every
// folder made for the work folder is); the folder holding each new one is flushed so the new
// entry survives a power loss. Throws system errors.
void createDirectories(const std::string& path, mode_t mode = 0700);
// fsync of a folder, so that entries created in it survive a power loss. Returns errno or 0.
int syncDirectory(const std::string& path);

// Refuses a work folder or a move log (followed where it is a link) that another user than the
// running one or root owns (foreignWorkFolder), or that group or others may write without the
// sticky bit of a folder (sharedWorkFolder): whoever can change the work files decides what
// undo moves. Nothing at `path` passes (the caller reports it).
void checkKeptPrivate(const std::string& path);

// An exclusive advisory lock on a work folder's ".lock" file; move-only.
class WorkFolderLock {
  public:
    static constexpr std::string_view fileName = ".lock";

    // No lock when nothing (or no folder) exists at `folder`. Checks the folder with
    // checkKeptPrivate before the lock file is made. Throws its errors, runAlreadyOpen when the
    // lock is held elsewhere, lockFailed for any other failure.
    static std::optional<WorkFolderLock> acquire(const std::string& folder);

    WorkFolderLock(WorkFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    WorkFolderLock& operator=(WorkFolderLock&& other) noexcept;
    WorkFolderLock(const WorkFolderLock&) = delete;
    WorkFolderLock& operator=(const WorkFolderLock&) = delete;
    ~WorkFolderLock() { release(); }

    // Gives the lock up; calling it again does nothing.
    void release();
    int fd() const { return fd_; }

  private:
    explicit WorkFolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace pallisto
