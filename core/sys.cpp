/*
 * Routes the program's Linux calls through one replaceable table of functions, so that changing an
 * entry changes what its later callers run. The wrappers keep the system's own results and errno,
 * and many repeat a call that a signal interrupted. Descriptor ownership, folder listing and full
 * writes are built on the table, while the functions for the open-file limit ask the system
 * directly. Failures come back as an errno value or false, or are thrown as an exception holding
 * the call, the path and the error.
 */
#include "core/sys.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/text.h"

namespace pallisto {

namespace {

// The whole call is made again while it fails with EINTR. errno is looked at only after a result
// of -1, since a successful call may leave an old value there. A read that a signal cut short
// after 5 bytes returns 5 and is not repeated.
template <typename F>
auto retryEintr(F call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

int realOpen(const char* path, int flags, mode_t mode) {
    return retryEintr([&] { return ::open(path, flags, mode); });
}
int realOpenat(int dirfd, const char* path, int flags, mode_t mode) {
    return retryEintr([&] { return ::openat(dirfd, path, flags, mode); });
}
// close is never retried on Linux: the descriptor is gone even when EINTR is reported.
int realClose(int fd) {
    return ::close(fd);
}
ssize_t realRead(int fd, void* buffer, std::size_t count) {
    return retryEintr([&] { return ::read(fd, buffer, count); });
}
ssize_t realWrite(int fd, const void* buffer, std::size_t count) {
    return retryEintr([&] { return ::write(fd, buffer, count); });
}
int realFsync(int fd) {
    return retryEintr([&] { return ::fsync(fd); });
}
int realFstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int realFstatat(int dirfd, const char* path, struct stat* st, int flags) {
    return ::fstatat(dirfd, path, st, flags);
}
int realMkdir(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}
int realRenameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                  unsigned int flags) {
    return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}
int realUnlink(const char* path) {
    return ::unlink(path);
}
int realFtruncate(int fd, off_t length) {
    return retryEintr([&] { return ::ftruncate(fd, length); });
}
int realFlock(int fd, int operation) {
    return retryEintr([&] { return ::flock(fd, operation); });
}
ssize_t realGetdents64(int fd, void* buffer, std::size_t count) {
    return retryEintr(
        [&] { return static_cast<ssize_t>(::syscall(SYS_getdents64, fd, buffer, count)); });
}

char* realGetcwd(char* buffer, std::size_t size) {
    return ::getcwd(buffer, size);
}
char* realRealpath(const char* path, char* resolved) {
    return ::realpath(path, resolved);
}
ssize_t realPwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
    return retryEintr([&] { return ::pwrite(fd, buffer, count, offset); });
}

// With RWF_NOWAIT the read fails with EAGAIN instead of waiting for the disk, and it may return
// fewer bytes than asked. The descriptor's own position does not move.
ssize_t realPreadNoWait(int fd, void* buffer, std::size_t count, off_t offset) {
    struct iovec part {
        buffer, count
    };
    return retryEintr([&] { return ::preadv2(fd, &part, 1, offset, RWF_NOWAIT); });
}

// The argument is an int, so commands that take a pointer, such as the record locks, cannot go
// through here.
int realFcntl(int fd, int command, int argument) {
    return retryEintr([&] { return ::fcntl(fd, command, argument); });
}
// The result is the length of the target. No terminating null is written, and a result equal to
// `size` may mean that the target was cut off.
ssize_t realReadlinkat(int dirfd, const char* path, char* buffer, std::size_t size) {
    return ::readlinkat(dirfd, path, buffer, size);
}
int realFstatfs(int fd, struct statfs* st) {
    return retryEintr([&] { return ::fstatfs(fd, st); });
}

int realMkdirat(int dirfd, const char* path, mode_t mode) {
    return ::mkdirat(dirfd, path, mode);
}
int realUnlinkat(int dirfd, const char* path, int flags) {
    return ::unlinkat(dirfd, path, flags);
}
int realFchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int realSchedGetaffinity(pid_t pid, std::size_t size, cpu_set_t* set) {
    return ::sched_getaffinity(pid, size, set);
}
// Reads on until the end or a full buffer, because one read may return less than the file holds.
// The text gets no terminating null, and a result equal to `size` does not tell whether more
// followed.
ssize_t realReadKernelFile(const char* path, char* buffer, std::size_t size) {
    const int fd = retryEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return -1;
    std::size_t used = 0;
    while (used < size) {
        const ssize_t n = retryEintr([&] { return ::read(fd, buffer + used, size - used); });
        if (n <= 0) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            if (n == 0) return static_cast<ssize_t>(used);
            errno = error;
            return -1;
        }
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<ssize_t>(used);
}

int realInotifyInit1(int flags) {
    return ::inotify_init1(flags);
}
int realInotifyAddWatch(int fd, const char* path, std::uint32_t mask) {
    return ::inotify_add_watch(fd, path, mask);
}

int realCloseRange(unsigned int first, unsigned int last, int flags) {
    return ::close_range(first, last, flags);
}
int realPidfdOpen(pid_t pid, unsigned int flags) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
}
int realPidfdGetfd(int pidfd, int targetFd, unsigned int flags) {
    return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, targetFd, flags));
}

// The entries are matched by position, so their order must be that of the members of SysCalls.
// Swapping two with the same signature, such as realClose and realFsync, would still compile.
constexpr SysCalls realCalls = {
    realOpen,           realOpenat,       realClose,           realRead,       realWrite,
    realFsync,          realFstat,        realFstatat,         realMkdir,      realRenameat2,
    realUnlink,         realFtruncate,    realFlock,           realGetdents64, realGetcwd,
    realRealpath,       realPreadNoWait,  realMkdirat,         realUnlinkat,   realFchmod,
    realPwrite,         realFcntl,        realReadlinkat,      realFstatfs,    realSchedGetaffinity,
    realReadKernelFile, realInotifyInit1, realInotifyAddWatch, realCloseRange, realPidfdOpen,
    realPidfdGetfd};

}  // namespace

// Built on first use, so it is ready even for code that runs during static initialisation. Later
// changes to its entries are not synchronised with threads calling through it.
SysCalls& sys() {
    static SysCalls calls = realCalls;
    return calls;
}

const SysCalls& realSysCalls() {
    return realCalls;
}

// This strerror_r returns the text's address, which may be a fixed string outside `buffer`, so the
// returned pointer is what counts.
std::string errorText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

// The base is initialised before the members, so the message is built while `call` and `path`
// still hold their text. The message has the escaped path, path_ the raw one.
SystemError::SystemError(int error, std::string call, std::string path)
    : std::system_error(error, std::generic_category(), call + "(" + escapeForDisplay(path) + ")"),
      call_(std::move(call)),
      path_(std::move(path)) {}

std::string SystemError::reason() const {
    return errorText(code().value());
}

SystemError systemError(int error, const std::string& call, const std::string& path) {
    return SystemError(error, call, path);
}

void throwSystemError(int error, const std::string& call, const std::string& path) {
    throw systemError(error, call, path);
}

// A negative number means that nothing is held. `fd` must not be the descriptor already held,
// which would be closed and then kept.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) sys().close(fd_);
    fd_ = fd;
}

// Returns 0 or an errno value. Entries are appended, and those read before a failure stay. Listing
// starts at the descriptor's current position, so a second call without rewinding finds nothing
// more.
int listFolder(int fd, std::vector<FolderEntry>& entries) {
    alignas(8) static thread_local std::array<char, 1 << 16> buffer;
    for (;;) {
        const ssize_t n = sys().getdents64(fd, buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            // A length of 0 would loop forever, and one past the data would lead outside it: with
            // n 48 and at 24, a record of 32 bytes is refused.
            if (entry->d_reclen == 0 || entry->d_reclen > n - at) return EIO;
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            entries.push_back(FolderEntry{name, entry->d_type});
        }
    }
}

// On false errno has the reason, and part of the data may already be written: of 100 bytes, 60 may
// go out before the write of the other 40 fails.
bool writeAll(int fd, const char* data, std::size_t size) {
    // A short write (a volume that just filled up) is followed by a write of the rest, which
    // then reports the reason; only a write that makes no progress twice is an I/O error.
    int stalled = 0;
    while (size > 0) {
        const ssize_t n = sys().write(fd, data, size);
        if (n < 0) return false;
        if (n == 0) {
            if (++stalled == 2) {
                errno = EIO;
                return false;
            }
            continue;
        }
        stalled = 0;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool isResourceExhaustion(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// These errors concern the process or the system rather than the path, so they are thrown. Any
// other error returns normally and is left to the caller.
void throwIfResourceExhaustion(int error, const std::string& call, const std::string& path) {
    if (isResourceExhaustion(error)) throwSystemError(error, call, path);
}

// Raising the soft limit to the hard one needs no privilege. If it fails, the old limit simply
// stays.
void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// An unknown or unlimited limit is given as 1048576, so callers always get a finite number.
std::size_t openFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace pallisto
