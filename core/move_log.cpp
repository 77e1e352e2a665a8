#include "core/move_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/codec.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

constexpr int logOpenFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;

[[noreturn]] void throwWriteFailed(int error) {
    throw PallistoError::logWriteFailed(errorText(error));
}

// One write call for the whole line; after a short write the rest is written, so a failure
// reports its own reason (a full volume: ENOSPC). A line cut short is a torn tail to readers.
void writeLine(int fd, const std::string& line) {
    if (!writeAll(fd, line.data(), line.size())) throwWriteFailed(errno);
}

// Creates the log whole: the header goes to a temporary file that is flushed and then moved
// into place without replacing anything, so a crash never leaves a log without its header.
int createLog(const std::string& url) {
    if (itemExists(url)) throw PallistoError::logExists(url);
    if (const int error = removeStaleTemporaries(url); error != 0) throwWriteFailed(error);
    std::string header;
    Codec::appendRow(header, moveLogHeader());
    const auto failure = writeFileWhole(header, url, RENAME_NOREPLACE);
    if (failure.error == EEXIST && failure.call == "rename") throw PallistoError::logExists(url);
    if (failure.error != 0) throwWriteFailed(failure.error);

    const int out = sys().open(url.c_str(), logOpenFlags, 0600);
    if (out < 0) throwWriteFailed(errno);
    if (const int error = syncDirectory(parentPath(url)); error != 0) {
        sys().close(out);
        throwWriteFailed(error);
    }
    return out;
}

// The bytes of the file open as `fd`, read through a second descriptor of the same file;
// nothing when it cannot be read.
std::optional<std::string> readSameFile(const std::string& url, int fd) {
    UniqueFd in(sys().open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (!in.valid()) return std::nullopt;
    struct stat a {
    }, b{};
    if (sys().fstat(fd, &a) != 0 || sys().fstat(in.get(), &b) != 0) return std::nullopt;
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return std::nullopt;
    return readToEnd(in.get(), b, url);
}

// Continues an existing log, cutting off a torn last line so the next entry starts a line.
int openExistingLog(const std::string& url) {
    UniqueFd fd(sys().open(url.c_str(), logOpenFlags, 0600));
    if (!fd.valid()) throwWriteFailed(errno);
    struct stat st {};
    if (sys().fstat(fd.get(), &st) != 0) throwWriteFailed(errno);
    if (!S_ISREG(st.st_mode)) throwWriteFailed(EINVAL);
    if (const auto data = readSameFile(url, fd.get());
        data && !data->empty() && data->back() != '\n') {
        const auto lastLf = data->rfind('\n');
        const off_t length = lastLf == std::string::npos ? 0 : static_cast<off_t>(lastLf + 1);
        if (sys().ftruncate(fd.get(), length) != 0) throwWriteFailed(errno);
    }
    return fd.release();
}

}  // namespace

const std::vector<std::string>& moveLogHeader() {
    static const std::vector<std::string> header = {"timestamp", "source", "destination", "sha256",
                                                    "size"};
    return header;
}

MoveLogWriter::MoveLogWriter(const std::string& url, bool append)
    : fd_(append ? openExistingLog(url) : createLog(url)) {}

MoveLogWriter::MoveLogWriter(MoveLogWriter&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

MoveLogWriter& MoveLogWriter::operator=(MoveLogWriter&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

MoveLogWriter::~MoveLogWriter() {
    close();
}

void MoveLogWriter::append(const MoveLogEntry& entry) {
    if (fd_ < 0) throwWriteFailed(EBADF);
    std::string line;
    Codec::appendRow(line, {entry.timestamp, entry.source, entry.destination, entry.sha256,
                            formatOptionalInt(entry.size)});
    // After any failure the descriptor is given up: the run ends, and a failed fsync must not
    // be retried (the kernel may already have dropped the unwritten pages).
    try {
        writeLine(fd_, line);
    } catch (const PallistoError&) {
        close();
        throw;
    }
    if (sys().fsync(fd_) != 0) {
        const int error = errno;
        close();
        throwWriteFailed(error);
    }
}

void MoveLogWriter::appendFolder(const std::string& folder) {
    append(MoveLogEntry{formatLogTimestamp(std::chrono::system_clock::now()), "", folder, "",
                        std::nullopt});
}

void MoveLogWriter::close() {
    if (fd_ < 0) return;
    sys().close(fd_);
    fd_ = -1;
}

namespace {

bool isFolderRow(const Row& row) {
    return row.size() == 5 && row[1].empty() && !row[2].empty() && row[2][0] == '/' &&
           row[3].empty() && row[4].empty();
}

bool isLogRow(const Row& row) {
    return isFolderRow(row) || (row.size() == 5 && !row[1].empty() && row[1][0] == '/' &&
                                !row[2].empty() && row[2][0] == '/');
}

// Reads the rows of a log text (the header first, once per log, as `sawHeader` tells): a made
// folder's row goes to `folders`, a move to `sink`. False at the first row that is no log row.
bool scanRows(std::string_view text, bool& sawHeader,
              const std::function<void(const MoveLog::EntryView&)>& sink,
              const std::function<void(std::string_view folder)>& folders) {
    return Codec::forEachRow(text, [&](Row& row) {
        if (!sawHeader) return sawHeader = row == moveLogHeader();
        if (!isLogRow(row)) return false;
        if (isFolderRow(row)) {
            if (folders) folders(row[2]);
        } else {
            sink(MoveLog::EntryView{row[0], row[1], row[2], row[3], row[4]});
        }
        return true;
    });
}

// Reports the first problem of a log text that the one-pass reader refused, in the order the
// checks are made (an unterminated quote anywhere before any header or row problem).
[[noreturn]] void throwLogProblem(std::string_view text) {
    const auto table = Codec::decode(text);
    if (!table) throw PallistoError::logInvalid(std::string(Codec::unterminatedQuote));
    if (table->empty() || (*table)[0] != moveLogHeader())
        throw PallistoError::logInvalid("unexpected header");
    for (std::size_t i = 1; i < table->size(); ++i) {
        if (!isLogRow((*table)[i]))
            throw PallistoError::logInvalid("bad row " + std::to_string(i + 1));
    }
    throw PallistoError::logInvalid("unexpected header");  // not reached: the reader refused it
}

}  // namespace

bool MoveLog::scan(const std::string& url, const std::function<void(const EntryView&)>& sink,
                   const std::function<void(std::string_view folder)>& folders) {
    auto text = readUtf8File(url);
    if (!text) throw PallistoError::logMissing(url);
    bool truncatedTail = false;
    if (!text->empty() && text->back() != '\n') {
        const auto lastLf = text->rfind('\n');
        text->resize(lastLf == std::string::npos ? 0 : lastLf + 1);
        truncatedTail = true;
    }
    bool sawHeader = false;
    const bool complete = scanRows(*text, sawHeader, sink, folders);
    if (!complete || !sawHeader) throwLogProblem(*text);
    return truncatedTail;
}

namespace {

void addEntry(MoveLogContents& contents, const MoveLog::EntryView& e) {
    contents.entries.push_back({std::string(e.timestamp), std::string(e.source),
                                std::string(e.destination), std::string(e.sha256),
                                parseInt64(e.size)});
}

// A log read a piece at a time (forEachPieceOfRows), the end of the file treated as scan treats
// a whole text: a torn last line cut off at the last line feed. Returns whether a torn line was
// left out, or nothing for anything scan would refuse.
std::optional<bool> scanInPieces(const std::string& url,
                                 const std::function<void(const MoveLog::EntryView&)>& sink,
                                 const std::function<void(std::string_view folder)>& folders) {
    bool sawHeader = false;
    bool truncatedTail = false;
    const bool complete = forEachPieceOfRows(url, [&](std::string_view text, bool atEnd) {
        if (atEnd && !text.empty() && text.back() != '\n') {
            const auto lastLf = text.rfind('\n');
            text = text.substr(0, lastLf == std::string_view::npos ? 0 : lastLf + 1);
            truncatedTail = true;
        }
        return scanRows(text, sawHeader, sink, folders);
    });
    if (!complete || !sawHeader) return std::nullopt;
    return truncatedTail;
}

}  // namespace

bool MoveLog::scanFile(const std::string& url, const std::function<void(const EntryView&)>& sink,
                       const std::function<void(std::string_view folder)>& folders,
                       const std::function<void()>& restart) {
    if (const auto truncatedTail = scanInPieces(url, sink, folders)) return *truncatedTail;
    // Refused, or changed since: read whole, for the error it gets or the lines as they are.
    restart();
    return scan(url, sink, folders);
}

MoveLogContents MoveLog::read(const std::string& url) {
    MoveLogContents contents;
    contents.truncatedTail = scanFile(
        url, [&](const EntryView& e) { addEntry(contents, e); },
        [&](std::string_view folder) { contents.createdFolders.emplace_back(folder); },
        [&] { contents = {}; });
    return contents;
}

void PackedMoveLogEntries::add(const MoveLog::EntryView& e) {
    add(e.timestamp, e.source, e.destination, e.sha256, parseInt64(e.size));
}

void PackedMoveLogEntries::add(const MoveLogEntry& e) {
    add(e.timestamp, e.source, e.destination, e.sha256, e.size);
}

void PackedMoveLogEntries::add(std::string_view timestamp, std::string_view source,
                               std::string_view destination, std::string_view sha256,
                               std::optional<std::int64_t> size) {
    const std::string_view fields[] = {timestamp, source, destination, sha256};
    std::size_t length = 0;
    for (const auto field : fields) length += field.size();
    if (length > room_) {
        // A new block; an entry longer than a block gets one of its own.
        constexpr std::size_t block = std::size_t{1} << 20;
        const std::size_t bytes = std::max(block, length);
        blocks_.push_back(std::make_unique<char[]>(bytes));
        next_ = blocks_.back().get();
        room_ = bytes;
    }
    Record record{next_, {}, size};
    for (std::size_t i = 0; i < 4; ++i) {
        std::memcpy(next_, fields[i].data(), fields[i].size());
        next_ += fields[i].size();
        record.lengths[i] = static_cast<std::uint32_t>(fields[i].size());
    }
    room_ -= length;
    records_.push_back(record);
}

MoveLogEntry PackedMoveLogEntries::operator[](std::size_t i) const {
    const Record& r = records_[i];
    const char* at = r.text;
    std::string fields[4];
    for (std::size_t k = 0; k < 4; ++k) {
        fields[k].assign(at, r.lengths[k]);
        at += r.lengths[k];
    }
    return {std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3]),
            r.size};
}

std::string_view PackedMoveLogEntries::field(std::size_t i, std::size_t k) const {
    const Record& r = records_[i];
    const char* at = r.text;
    for (std::size_t before = 0; before < k; ++before) at += r.lengths[before];
    return {at, r.lengths[k]};
}

std::vector<MoveLogEntry> PackedMoveLogEntries::unpacked() const {
    std::vector<MoveLogEntry> entries;
    entries.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) entries.push_back((*this)[i]);
    return entries;
}

void PackedMoveLogEntries::clear() {
    *this = PackedMoveLogEntries();
}

LogArchiving tryArchiveMoveLog(const std::string& log, std::string_view tag) {
    const std::string folder = parentPath(log);
    const std::string stamp = formatCompactStamp(std::chrono::system_clock::now());
    const std::string base = "moves." + std::string(tag) + "-" + stamp;
    int error = EEXIST;
    for (int n = 0; n <= 99 && error == EEXIST; ++n) {
        const std::string candidate =
            joinPath(folder, base + (n == 0 ? "" : "-" + std::to_string(n)) + ".log");
        if (sys().renameat2(AT_FDCWD, log.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) ==
            0) {
            syncDirectory(folder);
            return {candidate, 0};
        }
        error = errno;
    }
    return {std::nullopt, error};
}

std::optional<std::string> archiveMoveLog(const std::string& log, std::string_view tag) {
    return tryArchiveMoveLog(log, tag).archived;
}

MoveLogEntry logEntryFor(const PlanEntry& row) {
    return {formatLogTimestamp(std::chrono::system_clock::now()), row.source, row.destination,
            row.sha256, row.size};
}

bool Workflow::hasOpenRun(const std::string& folder) {
    const std::string log = WorkFolder::of(folder).log();
    if (!itemExists(log)) return false;
    std::optional<std::string> text;
    try {
        text = readWholeFile(log);
    } catch (const SystemError&) {
        return true;  // out of descriptors or memory: a log that cannot be judged counts as open
    }
    if (!text) return true;
    const auto lastLf = text->rfind('\n');
    const std::string_view lines(text->data(), lastLf == std::string::npos ? 0 : lastLf + 1);
    // Closed only when the lines are exactly the header row and the lines of folders made (and
    // the file is UTF-8): stop at a move, which makes the run open whether or not the rest
    // reads.
    std::size_t rows = 0;
    bool header = false;
    bool move = false;
    const bool complete = Codec::forEachRow(lines, [&](Row& row) {
        if (++rows == 1) return header = row == moveLogHeader();
        move = !isFolderRow(row);
        return !move;
    });
    return !(complete && header && !move && isValidUtf8(*text));
}

void Workflow::checkWorkFolderPlaceForLog(const std::string& workFolder,
                                          const std::string& logPath) {
    if (!itemExists(logPath)) return;
    // Read a piece at a time, keeping one move per pair of folders: the check needs no more.
    WorkFolderPlaceMoves moves;
    try {
        MoveLog::scanFile(
            logPath, [&](const MoveLog::EntryView& e) { moves.add(e.source, e.destination); }, {},
            [&] { moves = {}; });
    } catch (const std::exception&) {
        return;
    }
    checkWorkFolderPlaceForMoves(workFolder, moves.moves());
}

}  // namespace pallisto
