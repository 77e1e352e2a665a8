// The thin layer over the POSIX calls the core makes. Every file-system call that can change
// or read user data goes through `sys()`, so tests can make a chosen call fail.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace pallisto {

// The call table. Each entry has the POSIX signature and errno convention; the defaults retry
// on EINTR where the call is restartable.
struct SysCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, std::size_t count);
    ssize_t (*write)(int fd, const void* buffer, std::size_t count);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
    int (*mkdir)(const char* path, mode_t mode);
    int (*renameat2)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                     unsigned int flags);
    int (*unlink)(const char* path);
    int (*ftruncate)(int fd, off_t length);
    int (*flock)(int fd, int operation);
    ssize_t (*getdents64)(int fd, void* buffer, std::size_t count);
    char* (*getcwd)(char* buffer, std::size_t size);
    char* (*realpath)(const char* path, char* resolved);
    // Reads at `offset` (-1: at the descriptor's position, which it advances) only what the
    // page cache holds: -1 with EAGAIN when the read would wait on the disk, or fewer bytes
    // than asked when the cache holds only part (preadv2 with RWF_NOWAIT).
    ssize_t (*preadNoWait)(int fd, void* buffer, std::size_t count, off_t offset);
    int (*mkdirat)(int dirfd, const char* path, mode_t mode);
    int (*unlinkat)(int dirfd, const char* path, int flags);
    int (*fchmod)(int fd, mode_t mode);
    ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t offset);
    // fcntl with an int argument (F_SETLEASE, F_SETSIG, F_GETFL).
    int (*fcntl)(int fd, int command, int argument);
    ssize_t (*readlinkat)(int dirfd, const char* path, char* buffer, std::size_t size);
    int (*fstatfs)(int fd, struct statfs* st);
    int (*schedGetaffinity)(pid_t pid, std::size_t size, cpu_set_t* set);
    // Reads the start of a small kernel file (/proc, /sys) into `buffer`: the bytes read, or -1
    // with errno. Apart from open and read, so that faults injected there do not reach it.
    ssize_t (*readKernelFile)(const char* path, char* buffer, std::size_t size);
    // inotify_init1 and inotify_add_watch: what is made in a folder while apply moves out of it.
    int (*inotifyInit1)(int flags);
    int (*inotifyAddWatch)(int fd, const char* path, std::uint32_t mask);
    // close_range(2); with CLOSE_RANGE_UNSHARE the calling thread first gets a descriptor table
    // of its own, holding the descriptors below `first`.
    int (*closeRange)(unsigned int first, unsigned int last, int flags);
    // pidfd_open(2), and pidfd_getfd(2): a descriptor of this thread's table for the open file
    // that `targetFd` is in the table of the process `pidfd` names.
    int (*pidfdOpen)(pid_t pid, unsigned int flags);
    int (*pidfdGetfd)(int pidfd, int targetFd, unsigned int flags);
};

// The table in use, shared by every thread. Tests may overwrite entries (and restore them) only
// while no operation runs on any thread; nothing else changes it.
SysCalls& sys();
// The table of real calls, for restoring.
const SysCalls& realSysCalls();

// An operating-system failure: errno, the call that failed and the path it was given. what()
// reads "call(path): reason", e.g. "open(/a/b): No such file or directory", so front ends can
// either print it whole or show the path and the reason on their own.
class SystemError : public std::system_error {
  public:
    SystemError(int error, std::string call, std::string path);

    const std::string& call() const { return call_; }
    const std::string& path() const { return path_; }
    // The operating system's text for the error alone, without call and path.
    std::string reason() const;

  private:
    std::string call_;
    std::string path_;
};

SystemError systemError(int error, const std::string& call, const std::string& path);
[[noreturn]] void throwSystemError(int error, const std::string& call, const std::string& path);

// The operating system's text for an error number.
std::string errorText(int error);

// An owning file descriptor; move-only.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// One entry of a folder: its name and the type the file system reports (DT_REG, DT_DIR, ... of
// <dirent.h>; DT_UNKNOWN when the file system does not say).
struct FolderEntry {
    std::string name;
    unsigned char type = 0;
};

// Every entry of the folder open at `fd` except "." and "..", in the file system's order, read
// through sys().getdents64 and appended to `entries`. Returns 0, or the errno of the failing
// call (EIO for a listing the kernel returned damaged); `entries` then holds what was read.
int listFolder(int fd, std::vector<FolderEntry>& entries);

// Writes all bytes, continuing after short writes; returns false with errno set to the error of
// the write that failed (ENOSPC for a full volume).
bool writeAll(int fd, const char* data, std::size_t size);

// Errors that tell of the system's resources, never of a file: out of descriptors (EMFILE,
// ENFILE) or of kernel memory (ENOMEM). An operation that meets one ends with it.
bool isResourceExhaustion(int error);
// Throws the system error for `call` on `path` when `error` is resource exhaustion.
void throwIfResourceExhaustion(int error, const std::string& call, const std::string& path);

// Raises the soft limit of open descriptors to the hard limit; front ends call it at start.
void raiseOpenFileLimit();
// The soft limit of open descriptors (a large number when unlimited).
std::size_t openFileLimit();

}  // namespace pallisto
