/*
 * Locates the work folder, reads and replaces its files, and locks it against a second run. Reads
 * start at openRegularFile, then go through readToEnd for a whole text or appendPiece for one
 * taken in pieces. A write runs from writeWorkFile through createDirectories and
 * removeStaleTemporaries to writeFileWhole, and ends with an fsync of the folder. The lock has to
 * be held before writing to an existing folder, since the cleanup would otherwise delete a
 * temporary file another writer is still filling. The place checks compare canonical paths and
 * write nothing.
 */
#include "core/work_folder.h"

#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include "core/codec.h"
#include "core/error.h"
#include "core/moves.h"
#include "core/own_work_file.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/sys.h"
#include "core/text.h"

namespace pallisto {

namespace {

// $HOME when it is an absolute path; else the home folder the user database names (a HOME
// that is unset, empty or relative would put the work folder at "/" or below the current
// folder).
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    // getpwuid_r puts the strings of `entry` in this buffer, so pw_dir points into it; the return
    // below copies the text into a string before the buffer goes.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

}  // namespace

std::string Workflow::defaultOutDirectory() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return joinPath(xdg, "pallisto");
    return joinPath(joinPath(homeFolder(), ".local/share"), "pallisto");
}

std::string Workflow::workFolder(const std::optional<std::string>& outDir) {
    return canonicalURL(outDir ? *outDir : defaultOutDirectory());
}

WorkFolder WorkFolder::at(const std::optional<std::string>& outDir) {
    return WorkFolder{Workflow::workFolder(outDir)};
}

WorkFolder WorkFolder::of(const std::string& folder) {
    return WorkFolder{canonicalURL(folder)};
}

std::string WorkFolder::manifest() const {
    return joinPath(path, Workflow::manifestName);
}

std::string WorkFolder::plan() const {
    return joinPath(path, Workflow::planName);
}

std::string WorkFolder::log() const {
    return joinPath(path, Workflow::logName);
}

std::string WorkFolder::report() const {
    return joinPath(path, Workflow::reportName);
}

UniqueFd openRegularFile(const std::string& path, struct stat& st) {
    // Work files are regular files: a FIFO would block the open or the reads, a device such as
    // /dev/zero would never end, so either counts as unreadable.
    // Out of descriptors or memory is no fact about the file: that is the system's error.
    UniqueFd fd(sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd.valid()) {
        throwIfResourceExhaustion(errno, "open", path);
        return fd;
    }
    // The type is checked on the open descriptor, not the path, so the file cannot be swapped
    // between the check and the reads.
    if (sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
    return fd;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    struct stat st {};
    const UniqueFd fd = openRegularFile(path, st);
    if (!fd.valid()) return std::nullopt;
    return readToEnd(fd.get(), st, path);
}

std::optional<std::string> readToEnd(int fd, const struct stat& st, const std::string& path) {
    std::string data;
    // The size only reserves room. The loop reads until read returns 0, so a file that has grown
    // since fstat is still read to its end.
    if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = sys().read(fd, buffer, sizeof buffer);
        if (n < 0) {
            throwIfResourceExhaustion(errno, "read", path);
            // What was read so far is dropped, so a caller never takes part of a file for the
            // whole.
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

std::optional<bool> appendPiece(int fd, std::string& buffer, const std::string& path) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    const std::size_t had = buffer.size();
    // Grows the buffer first, reads straight into the new room, then cuts it back to what arrived:
    // with 10 bytes held and 5 read it ends at 15. A short read is not the end; only a read of 0
    // bytes is.
    buffer.resize(had + piece);
    const ssize_t n = sys().read(fd, buffer.data() + had, piece);
    if (n < 0) {
        throwIfResourceExhaustion(errno, "read", path);
        buffer.resize(had);
        return std::nullopt;
    }
    buffer.resize(had + static_cast<std::size_t>(n));
    return n == 0;
}

bool forEachPieceOfRows(const std::string& path,
                        const std::function<bool(std::string_view text, bool atEnd)>& rows) {
    struct stat st {};
    const UniqueFd fd = openRegularFile(path, st);
    if (!fd.valid()) return false;
    std::string buffer;
    std::size_t scanned = 0;  // bytes of `buffer` looked at for quotes
    bool inQuotes = false;    // after `scanned` bytes
    for (bool atEnd = false; !atEnd;) {
        const std::optional<bool> end = appendPiece(fd.get(), buffer, path);
        if (!end) return false;
        atEnd = *end;
        // Taken after appendPiece, whose resize may have moved the buffer's storage.
        const char* data = buffer.data();
        std::size_t cut = buffer.size();
        if (!atEnd) {
            cut = Codec::wholeRowsEnd(buffer, scanned, inQuotes);
            // No row ends in the buffer yet, so another piece is added. A row longer than a piece,
            // or a quote that stays open, makes the buffer grow until the row or the file ends.
            if (cut == 0) continue;
        }
        const std::string_view text(data, cut);
        // The cut falls just after a line feed or at the file's end, so a character split between
        // two reads is not mistaken for bad UTF-8. The view points into `buffer`, so `rows` must
        // not keep it: the erase below overwrites those bytes.
        if (!isValidUtf8(text) || !rows(text, atEnd)) return false;
        buffer.erase(0, cut);
        // Keeps the count relative to the shortened buffer: with 100 bytes scanned and 80 handed
        // on, the 20 left are already scanned and `inQuotes` still holds for the position after
        // them.
        scanned -= cut;
    }
    return true;
}

std::optional<std::string> readUtf8File(const std::string& path) {
    auto data = readWholeFile(path);
    if (!data || !isValidUtf8(*data)) return std::nullopt;
    return data;
}

void createDirectories(const std::string& path, mode_t mode) {
    if (isDirectory(path)) return;
    const std::string parent = parentPath(path);
    // Parents come first, each flushed into its own parent. For /a/b/c with only /a present: mkdir
    // /a/b, fsync /a, mkdir /a/b/c, fsync /a/b.
    if (!parent.empty() && parent != path) createDirectories(parent, mode);
    if (sys().mkdir(path.c_str(), mode) != 0) {
        // Saved because isDirectory below may change errno.
        const int error = errno;
        if (error == EEXIST && isDirectory(path)) return;  // made by someone else meanwhile
        throwSystemError(error, "mkdir", path);
    }
    if (const int error = syncDirectory(parent); error != 0)
        throwSystemError(error, "fsync", parent);
}

int syncDirectory(const std::string& path) {
    UniqueFd fd(sys().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd.valid()) return errno;
    return sys().fsync(fd.get()) == 0 ? 0 : errno;
}

// The process id separates processes, the counter separates calls within one, and the clock part
// makes a clash with a leftover of an earlier process of the same id unlikely. For /w/plan.csv a
// name could be /w/.plan.csv.412-0-53817.tmp. It stays in the same folder because a rename cannot
// cross file systems. isTemporaryOf must be changed along with this pattern.
std::string temporaryName(const std::string& location) {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return joinPath(parentPath(location), "." + std::string(lastComponent(location)) + "." +
                                              std::to_string(::getpid()) + "-" +
                                              std::to_string(counter++) + "-" +
                                              std::to_string(now % 1000000) + ".tmp");
}

namespace {

// Whether `name` is a temporary file of temporaryName for `location`.
bool isTemporaryOf(std::string_view name, std::string_view location) {
    const std::string prefix = "." + std::string(lastComponent(location)) + ".";
    constexpr std::string_view suffix = ".tmp";
    // Requires at least one character between prefix and suffix, which also keeps the length
    // computed below from wrapping.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const auto middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // For plan.csv, the middle "412-0-53817" matches, while ".plan.csv.old.tmp" has letters there
    // and is left alone.
    return middle.find_first_not_of("0123456789-") == std::string_view::npos;
}

}  // namespace

// Failed unlinks are ignored: a leftover cannot block the next write, which picks a fresh name.
int removeStaleTemporaries(const std::string& location) {
    const std::string folder = parentPath(location);
    std::vector<std::string> names;
    if (const int error = folderNames(folder, names); error != 0) return error;
    for (const auto& name : names)
        if (isTemporaryOf(name, location)) sys().unlink(joinPath(folder, name).c_str());
    return 0;
}

FileWriteFailure writeFileWhole(std::string_view text, const std::string& location,
                                unsigned renameFlags) {
    std::string temp;
    UniqueFd fd;
    // O_EXCL refuses any existing item, links included, so nothing is overwritten. A taken name is
    // tried again under a new one, up to 100 times; any other error ends the attempt at once.
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temp = temporaryName(location);
        fd = UniqueFd(
            sys().open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid() && errno != EEXIST) return {errno, "open", temp};
    }
    if (!fd.valid()) return {EEXIST, "open", temp};

    // Must be called right after the failing call: it copies errno before reset and unlink can
    // change it. `call` is kept as a view, so pass string literals only.
    auto fail = [&](std::string_view call, const std::string& path) {
        FileWriteFailure failure{errno, call, path};
        fd.reset();
        sys().unlink(temp.c_str());
        return failure;
    };
    if (!writeAll(fd.get(), text.data(), text.size())) return fail("write", temp);
    // The data is flushed before the rename, or a power loss could leave the final name on a file
    // with missing content.
    if (sys().fsync(fd.get()) != 0) return fail("fsync", temp);
    // release() gives up ownership first, so that reset() in `fail` does not close the same number
    // twice. The result counts because close can report a late write error.
    if (sys().close(fd.release()) != 0) return fail("close", temp);
    if (sys().renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, location.c_str(), renameFlags) != 0)
        return fail("rename", location);
    return {};
}

void writeWorkFile(std::string_view text, const std::string& location, bool replace) {
    // An early refusal before any folder is made or temporary removed; the rename decides in the
    // end.
    if (!replace && itemExists(location)) throw PallistoError::outputExists(location);
    if (replace) checkReplaceable(location);
    const std::string folder = parentPath(location);
    createDirectories(folder);
    if (const int error = removeStaleTemporaries(location); error != 0)
        throwSystemError(error, "openat", folder);
    // Without replace, the rename itself refuses an item that appeared meanwhile.
    const auto failure = writeFileWhole(text, location, replace ? 0 : RENAME_NOREPLACE);
    // The call's name matters: EEXIST from "open" means that no free temporary name was found, not
    // that the output exists.
    if (failure.error == EEXIST && failure.call == "rename")
        throw PallistoError::outputExists(location);
    if (failure.error != 0)
        throwSystemError(failure.error, std::string(failure.call), failure.path);
    // The new file is already in place here, so an error from this step does not mean the old
    // content is still there.
    if (const int error = syncDirectory(folder); error != 0)
        throwSystemError(error, "fsync", folder);
}

void checkKeptPrivate(const std::string& path) {
    struct stat st {};
    if (sys().fstatat(AT_FDCWD, path.c_str(), &st, 0) != 0) return;
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        throw PallistoError::foreignWorkFolder(path, userName(st.st_uid));
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    // 022 is the write bit of group and others: 0755 passes, 0775 is refused, and a folder with
    // 1777 passes because the sticky bit stops users from removing or renaming each other's
    // entries.
    if ((st.st_mode & 022) != 0 && !sticky)
        throw PallistoError::sharedWorkFolder(path, userName(st.st_uid));
}

std::optional<WorkFolderLock> WorkFolderLock::acquire(const std::string& folder) {
    if (!isDirectory(folder)) return std::nullopt;
    checkKeptPrivate(folder);
    const std::string path = joinPath(folder, fileName);
    int fd = sys().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EROFS) {
        // flock works on a descriptor opened for reading, so a read-only work folder can still
        // be locked (undo can move items back while it cannot write there); only a lock file
        // that was never made cannot be created now.
        fd = sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0 && errno == ENOENT) throw PallistoError::lockFileMissing(folder);
    }
    if (fd < 0) throw PallistoError::lockFailed(errorText(errno));
    // LOCK_NB makes a held lock fail at once instead of waiting. flock locks belong to the open
    // file, so a second acquire in the same process is refused too. The kernel drops the lock when
    // the process ends, so a leftover lock file by itself blocks nobody.
    if (sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        sys().close(fd);
        if (error == EWOULDBLOCK) throw PallistoError::runAlreadyOpen();
        throw PallistoError::lockFailed(errorText(error));
    }
    return WorkFolderLock(fd);
}

WorkFolderLock& WorkFolderLock::operator=(WorkFolderLock&& other) noexcept {
    // Without this test a self-move would release the lock. The lock held so far is given up
    // before the other is taken over, and the source is set to -1 so its destructor does not
    // unlock it.
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void WorkFolderLock::release() {
    if (fd_ < 0) return;
    // Unlocks explicitly because close alone would keep the lock while a duplicate of the
    // descriptor, in a forked child say, is open. The file itself stays: if it were removed, two
    // processes could each lock a different file of that name.
    sys().flock(fd_, LOCK_UN);
    sys().close(fd_);
    fd_ = -1;
}

bool Workflow::holdsWorkFiles(const std::string& folder) {
    const std::string work = canonicalURL(folder);
    // The verify report and the lock file do not count, so a folder holding only those gives
    // false.
    for (const std::string_view name : {manifestName, planName, logName})
        if (itemExists(joinPath(work, name))) return true;
    return false;
}

void Workflow::checkWorkFolderPlace(const std::string& workFolder,
                                    const std::optional<std::string>& source,
                                    const std::vector<std::string>& destinationRoots) {
    // Only one direction is refused: a work folder /data/in/work with source /data/in fails, while
    // a source below the work folder is not looked for.
    if (source && isInside(workFolder, canonicalURL(*source)))
        throw PallistoError::outputInsideSource();
    for (const std::string& root : destinationRoots) {
        const std::string canonical = canonicalURL(root);
        if (isInside(workFolder, canonical))
            throw PallistoError::outputInsideDestination(canonical);
    }
}

void Workflow::WorkFolderPlaceMoves::add(std::string_view source, std::string_view destination) {
    // As checkWorkFolderPlaceForMoves reads a move: the source's folder, the folder the
    // destination lands in; moves it passes over are not kept either.
    if (!source.starts_with('/') || !destination.starts_with('/')) return;
    std::string key = parentPath(source);
    // A NUL cannot occur in a real path, so two different folder pairs never join into the same
    // key. Moves of /src/a.pdf and /src/b.pdf into /dst/doc share one key, and only the first is
    // kept.
    key += '\0';
    key += parentPath(standardizedPath(destination));
    if (seen_.insert(std::move(key)).second) moves_.emplace_back(source, destination);
}

void Workflow::checkWorkFolderPlaceForMoves(
    const std::string& workFolder, const std::vector<std::pair<std::string, std::string>>& moves) {
    // Sets, so that each folder is made canonical and checked once however many moves share it.
    std::set<std::string> sources;
    std::set<std::string> roots;
    for (const auto& [source, destination] : moves) {
        if (!source.starts_with('/') || !destination.starts_with('/')) continue;
        sources.insert(parentPath(source));
        // Planned destinations are root/category/name; a row edited to go elsewhere lands in
        // its own folder.
        const std::string folder = parentPath(standardizedPath(destination));
        // For /dst/doc/a.pdf the folder is /dst/doc; if "doc" is a reserved name the root is /dst,
        // else /dst/doc itself.
        roots.insert(isReservedFolderName(lastComponent(folder)) ? parentPath(folder) : folder);
    }
    // Sources go first, so when both checks would fail the caller sees outputInsideSource.
    for (const std::string& source : sources) checkWorkFolderPlace(workFolder, source, {});
    checkWorkFolderPlace(workFolder, std::nullopt, {roots.begin(), roots.end()});
}

}  // namespace pallisto
