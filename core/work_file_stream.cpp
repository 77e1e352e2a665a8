/*
 * Writes a file through a buffer into a temporary one and renames it into place on commit, so the
 * final name does not show a half-written file. The temporary is opened at the first flush.
 * written_ counts the bytes in it and buffer_ holds what follows, so the stream's size is their
 * sum.
 */
#include "core/work_file_stream.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <cerrno>
#include <utility>

#include "core/error.h"
#include "core/own_work_file.h"
#include "core/paths.h"
#include "core/work_folder.h"

namespace pallisto {

WorkFileStream::WorkFileStream(std::string location, bool replace, std::size_t bufferBytes)
    : location_(std::move(location)), replace_(replace), bufferBytes_(bufferBytes) {}

// After commit or fail the descriptor is no longer held, so only an abandoned stream removes its
// temporary here.
WorkFileStream::~WorkFileStream() {
    if (!fd_.valid()) return;
    fd_.reset();
    sys().unlink(temp_.c_str());
}

void WorkFileStream::open() {
    if (!replace_ && itemExists(location_)) throw PallistoError::outputExists(location_);
    if (replace_) checkReplaceable(location_);
    createDirectories(parentPath(location_));
    if (const int error = removeStaleTemporaries(location_); error != 0)
        throwSystemError(error, "openat", parentPath(location_));
    // Appending: after a rewind the next write goes to the new end.
    for (int attempt = 0; attempt < 100 && !fd_.valid(); ++attempt) {
        temp_ = temporaryName(location_);
        fd_ = UniqueFd(sys().open(
            temp_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_.valid() && errno != EEXIST) throwSystemError(errno, "open", temp_);
    }
    if (!fd_.valid()) throwSystemError(EEXIST, "open", temp_);
}

void WorkFileStream::fail(std::string_view call, const std::string& path) {
    // Saved first, because closing and unlinking may overwrite errno.
    const int error = errno;
    fd_.reset();
    sys().unlink(temp_.c_str());
    throwSystemError(error, std::string(call), path);
}

void WorkFileStream::flush() {
    // Opens even with an empty buffer, so a commit without any writes still makes an empty file.
    if (!fd_.valid()) open();
    if (!writeAll(fd_.get(), buffer_.data(), buffer_.size())) fail("write", temp_);
    written_ += buffer_.size();
    buffer_.clear();
}

void WorkFileStream::rewind(std::uint64_t size) {
    // With 100 bytes written and 20 buffered, rewind(110) keeps 10 in the buffer, while rewind(60)
    // empties it and truncates the file. The size must not exceed the current 120.
    if (size >= written_) {
        buffer_.resize(static_cast<std::size_t>(size - written_));
        return;
    }
    buffer_.clear();
    if (sys().ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) fail("ftruncate", temp_);
    written_ = size;
}

void WorkFileStream::commit() {
    flush();
    // Synced before the rename, so after a crash the final name does not point to data that was
    // not stored.
    if (sys().fsync(fd_.get()) != 0) fail("fsync", temp_);
    if (sys().close(fd_.release()) != 0) fail("close", temp_);
    // Without replace, the rename itself refuses an item that appeared meanwhile.
    if (sys().renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, location_.c_str(),
                        replace_ ? 0 : RENAME_NOREPLACE) != 0) {
        const int error = errno;
        sys().unlink(temp_.c_str());
        if (error == EEXIST) throw PallistoError::outputExists(location_);
        throwSystemError(error, "rename", location_);
    }
    const std::string folder = parentPath(location_);
    if (const int error = syncDirectory(folder); error != 0)
        throwSystemError(error, "fsync", folder);
}

}  // namespace pallisto
