// A test hook between the reads of one file: after the first read of `path` (whoever opens it,
// on whatever thread, blocking or from the page cache) the file is changed as `change` says,
// once. The real calls come back when
// the object ends; construct and destroy it while nothing runs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "core/sys.h"

namespace pallisto::testing {

enum class Change { truncate, append, rewrite };

class ChangeWhileRead {
  public:
    ChangeWhileRead(const std::string& path, Change change) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        // An old modification time, so that a rewrite in place always moves it.
        const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), old, 0);
        state().path = path;
        state().inode = st.st_ino;
        state().change = change;
        state().done = false;
        saved_ = sys();
        sys().read = &read;
        sys().preadNoWait = &readCached;
    }
    ~ChangeWhileRead() { sys() = saved_; }
    ChangeWhileRead(const ChangeWhileRead&) = delete;
    ChangeWhileRead& operator=(const ChangeWhileRead&) = delete;

    bool fired() const { return state().done.load(); }

  private:
    struct State {
        std::string path;
        ino_t inode = 0;
        Change change = Change::truncate;
        std::atomic<bool> done{false};
    };
    static State& state() {
        static State s;
        return s;
    }
    static ssize_t read(int fd, void* buffer, std::size_t count) {
        const ssize_t n = realSysCalls().read(fd, buffer, count);
        changeAfter(fd, n);
        return n;
    }
    static ssize_t readCached(int fd, void* buffer, std::size_t count, off_t offset) {
        const ssize_t n = realSysCalls().preadNoWait(fd, buffer, count, offset);
        changeAfter(fd, n);
        return n;
    }
    static void changeAfter(int fd, ssize_t n) {
        struct stat st {};
        if (n > 0 && !state().done.load() && ::fstat(fd, &st) == 0 && st.st_ino == state().inode &&
            !state().done.exchange(true)) {
            const int out = ::open(state().path.c_str(), O_WRONLY | O_CLOEXEC);
            switch (state().change) {
                case Change::truncate:
                    (void)::ftruncate(out, n);
                    break;
                case Change::append:
                    (void)::pwrite(out, "more", 4, st.st_size);
                    break;
                case Change::rewrite:
                    (void)::pwrite(out, "x", 1, 0);
                    break;
            }
            ::close(out);
        }
    }
    SysCalls saved_;
};

}  // namespace pallisto::testing
