// SPDX-License-Identifier: GPL-3.0-or-later
// The inventory walk when items cannot be examined, or change or are swapped while read.
#include "core/inventory.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "change_while_read.h"
#include "core/credential_content.h"
#include "core/digest.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/notes.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/timestamp.h"
#include "core/work_folder.h"
#include "expect_error.h"
#include "fault_injection.h"
#include "inventory_support.h"
#include "sys_guard.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::caseOf;
using testing::entryAt;
using testing::pathsOf;
using testing::scanOf;
using testing::SysGuard;
using testing::TempDir;
using testing::writeFile;

// Fault injection by name: the chosen call fails for the chosen item name.
std::mutex faultMutex;
std::string fstatatFails, openatFails, readFails, getdentsFails;
// The descriptor whose first read fails, with the thread that opened it: a hashing thread may
// open files in a descriptor table of its own, where the same number stands for another file.
std::atomic<std::uint64_t> readFailKey{0};
std::atomic<int> getdentsFailFd{-1};

std::uint64_t readKey(int fd) {
    return (static_cast<std::uint64_t>(::gettid()) << 32) | static_cast<std::uint32_t>(fd);
}

bool failsFirstRead(int fd) {
    std::uint64_t expected = readKey(fd);
    return fd >= 0 && readFailKey.compare_exchange_strong(expected, 0);
}

bool named(const std::string& wanted, const char* path) {
    std::lock_guard lock(faultMutex);
    return !wanted.empty() && wanted == path;
}

void installFaults() {
    sys().fstatat = [](int dirfd, const char* path, struct stat* st, int flags) {
        if (named(fstatatFails, path)) {
            errno = EACCES;
            return -1;
        }
        return realSysCalls().fstatat(dirfd, path, st, flags);
    };
    sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
        if (named(openatFails, path)) {
            errno = EACCES;
            return -1;
        }
        const int fd = realSysCalls().openat(dirfd, path, flags, mode);
        if (fd >= 0 && named(readFails, path)) readFailKey = readKey(fd);
        if (named(getdentsFails, path)) getdentsFailFd = fd;
        return fd;
    };
    sys().read = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        // Only the first read fails: the number may be reused once the file is closed.
        if (failsFirstRead(fd)) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().read(fd, buffer, count);
    };
    sys().preadNoWait = [](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
        if (failsFirstRead(fd)) {  // a file's first read may be this one
            errno = EIO;
            return -1;
        }
        return realSysCalls().preadNoWait(fd, buffer, count, offset);
    };
    sys().getdents64 = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        int expected = fd;
        if (fd >= 0 && getdentsFailFd.compare_exchange_strong(expected, -1)) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().getdents64(fd, buffer, count);
    };
}

void clearFaults() {
    std::lock_guard lock(faultMutex);
    fstatatFails = openatFails = readFails = getdentsFails = "";
    readFailKey = 0;
    getdentsFailFd = -1;
}

TEST(InventoryScanTest, ItemsThatCannotBeExaminedBecomeUnreadableEntries) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/item", "content!");
    writeFile(src + "/item-dir/inside", "x");
    writeFile(src + "/next", "next");

    struct Case {
        std::string label;
        std::string fstatat, openat, read, getdents;
        std::string path;  // the entry that is unreadable
        std::string note;
        bool keepsSize;
        bool keepsMtime;
    };
    const std::vector<Case> cases = {
        // A file: its attributes come from the descriptor the hashing opened, and the link
        // status when opening is refused.
        {"file, no attributes", "item", "item", "", "", "item", "skipped: cannot stat", false,
         false},
        {"file, cannot open", "", "item", "", "", "item", "skipped: cannot read file", true, true},
        {"file, cannot read", "", "", "item", "", "item", "skipped: cannot read file", true, true},
        {"folder, no attributes", "item-dir", "", "", "", "item-dir", "skipped: cannot stat", false,
         false},
        {"folder, cannot open", "", "item-dir", "", "", "item-dir",
         "skipped: cannot list directory", false, true},
        {"folder, cannot list", "", "", "", "item-dir", "item-dir",
         "skipped: cannot list directory", false, true},
    };
    SysGuard guard;
    installFaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard lock(faultMutex);
            fstatatFails = c.fstatat;
            openatFails = c.openat;
            readFails = c.read;
            getdentsFails = c.getdents;
        }
        const auto entries = scanOf(src, false, {}, 2, 2);
        clearFaults();
        // Nothing beneath an unreadable folder; the scan goes on with the siblings.
        std::vector<std::string> expected = {"item", "item-dir", "item-dir/inside", "next"};
        if (c.path == "item-dir") expected.erase(expected.begin() + 2);
        EXPECT_EQ(pathsOf(entries), expected);
        const auto& e = entryAt(entries, c.path);
        EXPECT_EQ(e.kind, EntryKind::unreadable);
        EXPECT_EQ(e.note, c.note);
        EXPECT_EQ(e.sha256, "");
        const auto st = linkStatus(src + "/" + c.path);
        EXPECT_EQ(e.size, c.keepsSize ? std::optional<std::int64_t>(st->st_size) : std::nullopt);
        EXPECT_EQ(e.mtime, c.keepsMtime ? manifestMtime(*st) : "");
        EXPECT_EQ(entryAt(entries, "next").kind, EntryKind::file);
    }
}

// The listing says "regular file", but by the time the file is opened something else is there.
std::string swappedName;
ssize_t reportAsRegular(int fd, void* buffer, std::size_t count) {
    const ssize_t n = realSysCalls().getdents64(fd, buffer, count);
    for (ssize_t at = 0; at < n;) {
        auto* entry = reinterpret_cast<struct dirent64*>(static_cast<char*>(buffer) + at);
        if (swappedName == entry->d_name) entry->d_type = DT_REG;
        at += entry->d_reclen;
    }
    return n;
}

// A file cut short or grown while it is hashed is recorded as changed, with neither a digest
// nor a size it never had.
TEST(InventoryScanTest, FileChangedWhileHashedIsRecordedAsChanged) {
    for (const auto change : {testing::Change::truncate, testing::Change::append}) {
        TempDir dir;
        writeFile(dir / "src/big.bin", std::string(4 * digestChunkSize, 'z'));
        writeFile(dir / "src/small.txt", "small");
        testing::ChangeWhileRead hook(dir / "src/big.bin", change);
        const auto entries = scanOf(dir / "src");
        ASSERT_TRUE(hook.fired());
        const ManifestEntry& big = entryAt(entries, "big.bin");
        EXPECT_EQ(big.kind, EntryKind::unreadable);
        EXPECT_EQ(big.note, SkipNote::changedWhileRead);
        EXPECT_EQ(big.sha256, "");
        EXPECT_EQ(big.size, std::nullopt);
        EXPECT_EQ(entryAt(entries, "small.txt").kind, EntryKind::file);
    }
}

TEST(InventoryScanTest, FileSwappedForSomethingElseIsNeitherFollowedNorWaitedOn) {
    TempDir dir;
    const std::string src = dir / "src";
    writeFile(src + "/target", "secret");
    testing::makeSymlink("target", src + "/link");
    ASSERT_EQ(::mkfifo((src + "/pipe").c_str(), 0600), 0);
    SysGuard guard;
    sys().getdents64 = reportAsRegular;
    for (const std::string name : {"link", "pipe"}) {
        SCOPED_TRACE(name);
        swappedName = name;
        const auto entries = scanOf(src);
        const auto& e = entryAt(entries, name);
        EXPECT_EQ(e.kind, EntryKind::unreadable);
        EXPECT_EQ(e.note, "skipped: cannot read file");
        EXPECT_EQ(e.size, std::nullopt);
        EXPECT_EQ(e.sha256, "");
        EXPECT_EQ(e.mtime, manifestMtime(*linkStatus(src + "/" + name)));
    }
}

}  // namespace
}  // namespace pallisto
