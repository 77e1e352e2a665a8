// The digest cache through the inventory: what a second inventory reads again after a change,
// and that its manifest is byte for byte the one a full reading writes.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "core/digest_cache.h"
#include "core/inventory.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/verify.h"
#include "core/work_folder.h"
#include "fault_injection.h"
#include "run_fixture.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The clock the cache stamps its records with, fixed by each test.
std::atomic<std::int64_t> fixedNow{0};
std::int64_t fixedClock() {
    return fixedNow.load();
}
std::int64_t nanosOf(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
constexpr std::int64_t hour = std::int64_t{3600} * 1'000'000'000;

// Counts the bytes read from descriptors the hashing opened (openat relative to a folder),
// through the sys() table, each known with its thread (a hashing thread may have a descriptor
// table of its own); optionally reports other times for one inode, or another device
// for everything, as a file system would after a rewrite within its time granularity or a
// remount.
class SysSpy {
  public:
    SysSpy() {
        active = this;
        saved_ = sys();
        sys().openat = [](int dir, const char* path, int flags, mode_t mode) {
            const int fd = active->saved_.openat(dir, path, flags, mode);
            if (fd >= 0) {
                const std::lock_guard lock(active->mutex_);
                active->files_.insert({::gettid(), fd});
            }
            return fd;
        };
        sys().close = [](int fd) {
            {
                const std::lock_guard lock(active->mutex_);
                active->files_.erase({::gettid(), fd});
            }
            return active->saved_.close(fd);
        };
        sys().read = [](int fd, void* buffer, std::size_t count) {
            const ssize_t n = active->saved_.read(fd, buffer, count);
            if (n > 0) {
                const std::lock_guard lock(active->mutex_);
                if (active->files_.contains({::gettid(), fd})) active->bytes_ += n;
            }
            return n;
        };
        sys().preadNoWait = [](int fd, void* buffer, std::size_t count, off_t offset) {
            const ssize_t n = active->saved_.preadNoWait(fd, buffer, count, offset);
            if (n > 0) {
                const std::lock_guard lock(active->mutex_);
                if (active->files_.contains({::gettid(), fd})) active->bytes_ += n;
            }
            return n;
        };
        sys().fstat = [](int fd, struct stat* st) {
            const int r = active->saved_.fstat(fd, st);
            if (r == 0) active->disguise(*st);
            return r;
        };
        sys().fstatat = [](int dir, const char* path, struct stat* st, int flags) {
            const int r = active->saved_.fstatat(dir, path, st, flags);
            if (r == 0) active->disguise(*st);
            return r;
        };
    }
    ~SysSpy() {
        sys() = saved_;
        active = nullptr;
    }
    SysSpy(const SysSpy&) = delete;
    SysSpy& operator=(const SysSpy&) = delete;

    std::int64_t takeBytes() {
        const std::lock_guard lock(mutex_);
        return std::exchange(bytes_, 0);
    }
    // Reports `times` (mtime, ctime) for the inode `inode`.
    void keepTimes(ino_t inode, struct timespec mtime, struct timespec ctime) {
        inode_ = inode;
        mtime_ = mtime;
        ctime_ = ctime;
    }
    void shiftDevice() { shift_ = 1; }

  private:
    void disguise(struct stat& st) const {
        st.st_dev += shift_;
        if (inode_ != 0 && st.st_ino == inode_) {
            st.st_mtim = mtime_;
            st.st_ctim = ctime_;
        }
    }

    static inline SysSpy* active = nullptr;
    SysCalls saved_{};
    std::mutex mutex_;
    std::set<std::pair<pid_t, int>> files_;
    std::int64_t bytes_ = 0;
    ino_t inode_ = 0;
    struct timespec mtime_ {};
    struct timespec ctime_ {};
    dev_t shift_ = 0;
};

class DigestCacheTest : public ::testing::Test {
  public:
    void SetUp() override {
        writeFile(src("a.txt"), "hello");
        writeFile(src("b/c.bin"), std::string(70000, 'c'));
        writeFile(src("key.txt"), "-----BEGIN RSA PRIVATE KEY-----\nPRIVATE KEY\n");
        // A hard link that the content test does not apply to (its extension), walked first.
        ASSERT_EQ(::link(src("key.txt").c_str(), src("b/key-link.bin").c_str()), 0);
        writeFile(src("empty"), "");
    }

    std::string src(std::string_view p) const { return joinPath(source, p); }
    std::string cache() const { return joinPath(work, DigestCache::fileName); }
    std::int64_t sizeOf(std::string_view p) const {
        return static_cast<std::int64_t>(std::filesystem::file_size(src(p)));
    }
    struct stat statOf(std::string_view p) const {
        struct stat st {};
        ::lstat(src(p).c_str(), &st);
        return st;
    }

    InventoryResult run(const std::string& from, const std::string& into, bool rehash = false) {
        return Workflow::inventory(InventoryRequest{.source = from,
                                                    .outDir = into,
                                                    .replace = true,
                                                    .rehash = rehash,
                                                    .clock = &fixedClock});
    }

    TempDir tmp;
    std::string source = tmp / "source";
    std::string other = tmp / "other";
    std::string work = tmp / "work";
};

struct Case {
    const char* name;
    // The first inventory's clock: an hour past the latest time of any file, so that every record
    // it makes is trusted; with `firstWithinWindow`, within the racy window of the earliest, so
    // that none is, however long the earlier cases took since the fixture wrote its files.
    bool firstWithinWindow = false;
    std::function<void(DigestCacheTest&, SysSpy&)> change = {};
    std::set<std::string> readAgain = {};  // all: every file
    bool all = false;
    bool otherSource = false;
    bool rehash = false;
    DigestCacheNote note = DigestCacheNote::none;
};

// New content of the same size as "hello".
void rewriteKeepingSize(const std::string& path) {
    writeFile(path, "jello");
}

// Waits until the file system stamps a change made now past `latest`. Where file times come from
// a clock that moves once a tick (a few milliseconds), a change within the tick of a file's last
// one keeps its times, and no cache can tell it from no change.
void waitPastFileTimes(const std::string& scratch, std::int64_t latest) {
    for (int i = 0;; ++i) {
        writeFile(scratch, std::to_string(i));
        struct stat st {};
        ASSERT_EQ(::lstat(scratch.c_str(), &st), 0);
        if (nanosOf(st.st_ctim) > latest) return;
    }
}

void damageCache(const std::string& path, std::function<void(std::string&)> edit) {
    std::string bytes = readFile(path);
    edit(bytes);
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    writeFile(path, bytes);
}

TEST_F(DigestCacheTest, ASecondInventoryReadsOnlyWhatChangedAndWritesTheSameManifest) {
    const std::vector<Case> cases = {
        {.name = "nothing changed"},
        {.name = "rewritten within the racy window keeping size and both times",
         .firstWithinWindow = true,
         .change =
             [](DigestCacheTest& t, SysSpy& spy) {
                 const struct stat before = t.statOf("a.txt");
                 rewriteKeepingSize(t.src("a.txt"));
                 spy.keepTimes(before.st_ino, before.st_mtim, before.st_ctim);
             },
         .all = true},
        {.name = "rewritten with the modification time restored (touch -d)",
         .change =
             [](DigestCacheTest& t, SysSpy&) {
                 const struct stat before = t.statOf("a.txt");
                 rewriteKeepingSize(t.src("a.txt"));
                 const struct timespec times[2] = {before.st_atim, before.st_mtim};
                 ASSERT_EQ(::utimensat(AT_FDCWD, t.src("a.txt").c_str(), times, 0), 0);
             },
         .readAgain = {"a.txt"}},
        {.name = "replaced by another file of the same name and size",
         .change =
             [](DigestCacheTest& t, SysSpy&) {
                 writeFile(t.src("new"), "jello");
                 std::filesystem::rename(t.src("new"), t.src("a.txt"));
             },
         .readAgain = {"a.txt"}},
        {.name = "a hard link made to a file",
         .change =
             [](DigestCacheTest& t, SysSpy&) {
                 ASSERT_EQ(::link(t.src("a.txt").c_str(), t.src("b/a-link.md").c_str()), 0);
             },
         .readAgain = {"a.txt", "b/a-link.md"}},
        {.name = "another source", .all = true, .otherSource = true},
        {.name = "another device",
         .change = [](DigestCacheTest&, SysSpy& spy) { spy.shiftDevice(); },
         .all = true},
        {.name = "truncated cache",
         .change =
             [](DigestCacheTest& t, SysSpy&) {
                 damageCache(t.cache(), [](std::string& b) { b.resize(b.size() - 10); });
             },
         .all = true,
         .note = DigestCacheNote::damaged},
        {.name = "cut after a whole record",
         .change =
             [](DigestCacheTest& t, SysSpy&) {
                 damageCache(t.cache(), [](std::string& b) { b.resize(b.size() - 96); });
             },
         .readAgain = {"key.txt"}},
        {.name = "corrupted record",
         .change =
             [](DigestCacheTest& t, SysSpy&) {
                 damageCache(t.cache(), [](std::string& b) { b[b.size() - 50] ^= 0x20; });
             },
         .all = true,
         .note = DigestCacheNote::damaged},
        {.name = "corrupted header",
         .change = [](DigestCacheTest& t,
                      SysSpy&) { damageCache(t.cache(), [](std::string& b) { b[20] ^= 1; }); },
         .all = true,
         .note = DigestCacheNote::damaged},
        {.name = "writable by others",
         .change = [](DigestCacheTest& t,
                      SysSpy&) { ASSERT_EQ(::chmod(t.cache().c_str(), 0622), 0); },
         .all = true,
         .note = DigestCacheNote::foreign},
        {.name = "a link in its place",
         .change =
             [](DigestCacheTest& t, SysSpy&) {
                 std::filesystem::rename(t.cache(), t.tmp / "elsewhere");
                 testing::makeSymlink(t.tmp / "elsewhere", t.cache());
             },
         .all = true,
         .note = DigestCacheNote::foreign},
        {.name = "rehash", .all = true, .rehash = true},
    };
    const std::vector<std::string> files = {"a.txt", "b/c.bin", "b/key-link.bin", "empty",
                                            "key.txt"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(work);
        std::filesystem::remove_all(tmp / "full");
        std::filesystem::remove(src("b/a-link.md"));
        writeFile(src("a.txt"), "hello");
        if (c.otherSource)
            std::filesystem::copy(source, other, std::filesystem::copy_options::recursive);
        std::int64_t earliest = INT64_MAX;
        std::int64_t latest = 0;
        for (const std::string& f : files) {
            for (const std::int64_t t : {nanosOf(statOf(f).st_mtim), nanosOf(statOf(f).st_ctim)}) {
                earliest = std::min(earliest, t);
                latest = std::max(latest, t);
            }
        }
        fixedNow = c.firstWithinWindow ? earliest + DigestCache::racyMargin / 2 : latest + hour;

        SysSpy spy;
        const InventoryResult first = run(source, work);
        EXPECT_EQ(first.fileCount, 5);
        EXPECT_EQ(first.unchangedCount, 0);
        EXPECT_EQ(spy.takeBytes(), sizeOf("a.txt") + sizeOf("b/c.bin") + 2 * sizeOf("key.txt"));

        if (c.change) {
            waitPastFileTimes(tmp / "tick", latest);
            c.change(*this, spy);
        }
        fixedNow = DigestCache::systemClock() + hour;
        const std::string& second = c.otherSource ? other : source;
        const InventoryResult again = run(second, work, c.rehash);
        std::int64_t expected = 0;
        std::int64_t count = 0;
        for (const std::string& f : files)
            if (c.all || c.readAgain.contains(f)) expected += sizeOf(f), ++count;
        if (c.readAgain.contains("b/a-link.md")) expected += sizeOf("b/a-link.md"), ++count;
        EXPECT_EQ(spy.takeBytes(), expected);
        EXPECT_EQ(again.fileCount - again.unchangedCount, count);
        EXPECT_EQ(again.digestCacheNote, c.note);

        const std::string manifest = readFile(again.manifestURL);
        run(second, tmp / "full", true);
        spy.takeBytes();
        EXPECT_EQ(manifest, readFile(tmp / "full/manifest.csv"));

        // Rebuilt: a third inventory reads nothing.
        const InventoryResult third = run(second, work);
        EXPECT_EQ(spy.takeBytes(), 0);
        EXPECT_EQ(third.unchangedCount, third.fileCount);
        EXPECT_EQ(third.digestCacheNote, DigestCacheNote::none);
        EXPECT_EQ(readFile(third.manifestURL), manifest);
        struct stat st {};
        ASSERT_EQ(::lstat(cache().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (c.otherSource) std::filesystem::remove_all(other);
    }
}

// Killed at a random moment while it writes the cache, an inventory leaves a cache that the next
// one either uses or ignores: its manifest is the one a full reading writes.
TEST_F(DigestCacheTest, AKillWhileTheCacheIsWrittenNeverLeavesAWrongDigest) {
    for (int i = 0; i < 1500; ++i)
        writeFile(src("many/" + std::to_string(i % 30) + "/" + std::to_string(i)),
                  std::string(static_cast<std::size_t>(i % 700), static_cast<char>('a' + i % 26)));
    for (int i = 0; i < 40; ++i)
        writeFile(src("large/" + std::to_string(i)), std::string(std::size_t{300} << 10, 'L'));
    fixedNow = DigestCache::systemClock() + hour;
    run(source, tmp / "full", true);
    const std::string full = readFile(tmp / "full/manifest.csv");
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(work);
        const std::uintmax_t target =
            std::uniform_int_distribution<std::uintmax_t>(100, 150000)(random);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                Workflow::inventory(InventoryRequest{
                    .source = source,
                    .outDir = work,
                    .replace = true,
                    .control = RunControl{.isCancelled = {},
                                          .progress =
                                              [](std::int64_t, std::int64_t) {
                                                  std::this_thread::sleep_for(
                                                      std::chrono::microseconds(100));
                                              }},
                    .clock = &fixedClock});
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        // Waits for the cache to reach the size drawn, or for the child to end.
        int status = 0;
        for (;;) {
            if (::waitpid(child, &status, WNOHANG) == child) break;
            std::error_code error;
            if (std::filesystem::file_size(cache(), error) >= target && !error) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::yield();
        }
        const InventoryResult resumed = run(source, work);
        EXPECT_EQ(readFile(resumed.manifestURL), full);
    }
}

TEST_F(DigestCacheTest, VerifyReadsEveryFileWithACachePresent) {
    fixedNow = DigestCache::systemClock() + hour;
    run(source, work);
    const std::int64_t bytes = sizeOf("a.txt") + sizeOf("b/c.bin") + 2 * sizeOf("key.txt");
    EXPECT_EQ(run(source, work).unchangedCount, 5);
    // Verify hashes again what was moved: every item.
    std::vector<MoveLogEntry> moves;
    for (const char* item : {"a.txt", "b", "empty", "key.txt"})
        moves.push_back(testing::moveItem(src(item), joinPath(tmp / "sorted/other", item)));
    testing::writeLog(joinPath(work, Workflow::logName), moves);
    SysSpy spy;
    const VerifyResult result = Workflow::verify(VerifyRequest{.outDir = work});
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(spy.takeBytes(), bytes);
}

TEST_F(DigestCacheTest, AFullVolumeLeavesTheCacheWholeAndTheNextInventoryUsesIt) {
    for (int i = 0; i < 2000; ++i) writeFile(src("many/" + std::to_string(i)), std::to_string(i));
    fixedNow = DigestCache::systemClock() + hour;
    {
        // The header and the first batch of records go out; the second finds the volume full.
        testing::FaultInjection fault(testing::SysCall::pwrite, 3, ENOSPC);
        run(source, work);
        EXPECT_TRUE(fault.fired());
    }
    SysSpy spy;
    const InventoryResult again = run(source, work);
    EXPECT_EQ(again.digestCacheNote, DigestCacheNote::none);
    EXPECT_GT(again.unchangedCount, 0);
    EXPECT_LT(again.unchangedCount, again.fileCount);
    run(source, tmp / "full", true);
    EXPECT_EQ(readFile(again.manifestURL), readFile(tmp / "full/manifest.csv"));
}

TEST_F(DigestCacheTest, ForgetRemovesOnlyTheCache) {
    fixedNow = DigestCache::systemClock() + hour;
    run(source, work);
    EXPECT_TRUE(DigestCache::forget(work));
    EXPECT_FALSE(std::filesystem::exists(cache()));
    EXPECT_TRUE(std::filesystem::exists(joinPath(work, Workflow::manifestName)));
    EXPECT_FALSE(DigestCache::forget(work));
}

}  // namespace
}  // namespace pallisto
