#include "core/work_folder.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/codec.h"
#include "core/error.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/text.h"

namespace pallisto {

std::string Workflow::defaultOutDirectory() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return joinPath(xdg, "pallisto");
    const char* home = std::getenv("HOME");
    return joinPath(joinPath(home != nullptr && home[0] != '\0' ? home : "/", ".local/share"),
                    "pallisto");
}

std::string Workflow::workFolder(const std::optional<std::string>& outDir) {
    return canonicalURL(outDir ? *outDir : defaultOutDirectory());
}

std::optional<std::string> readWholeFile(const std::string& path) {
    // Work files are regular files: a FIFO would block the open or the reads, a device such as
    // /dev/zero would never end, so either counts as unreadable.
    UniqueFd fd(sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    std::string data;
    struct stat st {};
    if (sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = sys().read(fd.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

std::optional<std::string> readUtf8File(const std::string& path) {
    auto data = readWholeFile(path);
    if (!data || !isValidUtf8(*data)) return std::nullopt;
    return data;
}

void createDirectories(const std::string& path) {
    if (isDirectory(path)) return;
    const std::string parent = parentPath(path);
    if (!parent.empty() && parent != path) createDirectories(parent);
    if (sys().mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(path)))
        throwSystemError(errno, "mkdir", path);
}

int syncDirectory(const std::string& path) {
    UniqueFd fd(sys().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd.valid()) return errno;
    return sys().fsync(fd.get()) == 0 ? 0 : errno;
}

void writeWorkFile(std::string_view text, const std::string& location, bool replace) {
    if (!replace && itemExists(location)) throw PallistoError::outputExists(location);
    const std::string folder = parentPath(location);
    createDirectories(folder);

    std::string temp = joinPath(folder, "." + std::string(lastComponent(location)) + ".XXXXXX");
    const int raw = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (raw < 0) throwSystemError(errno, "mkstemp", temp);
    UniqueFd fd(raw);
    auto fail = [&](const char* call, const std::string& path) {
        const int error = errno;
        fd.reset();
        sys().unlink(temp.c_str());
        throwSystemError(error, call, path);
    };
    if (!writeAll(fd.get(), text.data(), text.size())) fail("write", temp);
    if (sys().fsync(fd.get()) != 0) fail("fsync", temp);
    if (sys().close(fd.release()) != 0) fail("close", temp);
    // Without replace, the rename itself refuses an item that appeared meanwhile.
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (sys().renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, location.c_str(), flags) != 0) {
        const int error = errno;
        sys().unlink(temp.c_str());
        if (error == EEXIST) throw PallistoError::outputExists(location);
        throwSystemError(error, "rename", location);
    }
    if (const int error = syncDirectory(folder); error != 0)
        throwSystemError(error, "fsync", folder);
}

std::optional<WorkFolderLock> WorkFolderLock::acquire(const std::string& folder) {
    if (!isDirectory(folder)) return std::nullopt;
    const std::string path = joinPath(folder, fileName);
    const int fd = sys().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw PallistoError::lockFailed(errorText(errno));
    if (sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        sys().close(fd);
        if (error == EWOULDBLOCK) throw PallistoError::runAlreadyOpen();
        throw PallistoError::lockFailed(errorText(error));
    }
    return WorkFolderLock(fd);
}

WorkFolderLock& WorkFolderLock::operator=(WorkFolderLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void WorkFolderLock::release() {
    if (fd_ < 0) return;
    sys().flock(fd_, LOCK_UN);
    sys().close(fd_);
    fd_ = -1;
}

bool Workflow::hasOpenRun(const std::string& folder) {
    const std::string log = joinPath(canonicalURL(folder), logName);
    if (!itemExists(log)) return false;
    auto text = readUtf8File(log);
    if (!text) return true;
    const auto lastLf = text->rfind('\n');
    text->resize(lastLf == std::string::npos ? 0 : lastLf + 1);
    const auto table = Codec::decode(*text);
    return !(table && table->size() == 1 && (*table)[0] == moveLogHeader());
}

}  // namespace pallisto
