#include "core/hash_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "change_while_read.h"
#include "core/digest.h"
#include "fault_injection.h"
#include "sys_guard.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::SysGuard;
using testing::TempDir;
using Outcome = HashResult::Outcome;

std::shared_ptr<const UniqueFd> openFolder(const std::string& path) {
    return std::make_shared<const UniqueFd>(::open(path.c_str(), O_RDONLY | O_DIRECTORY));
}

// How the page cache answers the pool's reads that take only what it holds.
enum class Cache { holds, misses, cannotTell, givesNothing };

ssize_t cacheHolds(int fd, void* buffer, std::size_t count, off_t offset) {
    return realSysCalls().preadNoWait(fd, buffer, count, offset);
}
ssize_t cacheMisses(int, void*, std::size_t, off_t) {
    errno = EAGAIN;
    return -1;
}
ssize_t cacheCannotTell(int, void*, std::size_t, off_t) {
    errno = EOPNOTSUPP;
    return -1;
}
// Nothing, as at the end of a file: only a blocking read can tell whether it is.
ssize_t cacheGivesNothing(int, void*, std::size_t, off_t) {
    return 0;
}

void pretendCache(Cache cache) {
    sys().preadNoWait = cache == Cache::holds          ? cacheHolds
                        : cache == Cache::misses       ? cacheMisses
                        : cache == Cache::givesNothing ? cacheGivesNothing
                                                       : cacheCannotTell;
}

TEST(HashPoolTest, ResultsComeBackInSubmissionOrderWhateverTheWorkerCount) {
    TempDir dir;
    std::vector<std::string> digests;
    constexpr int files = 300;
    for (int i = 0; i < files; ++i) {
        // Sizes vary so that later files often finish before earlier ones.
        const std::string content(static_cast<std::size_t>((i * 7919) % 200000),
                                  char('a' + i % 26));
        testing::writeFile(dir / ("f" + std::to_string(i)), content);
        digests.push_back(fileDigest(dir / ("f" + std::to_string(i))));
    }
    const auto folder = openFolder(dir.path());
    SysGuard guard;
    struct Shape {
        unsigned workers, threads;
        Cache cache;
    };
    // Reads that would wait hand the turn to more threads: results stay in order all the same.
    const std::vector<Shape> shapes = {{1, 1, Cache::holds},       {2, 2, Cache::holds},
                                       {9, 9, Cache::holds},       {1, 6, Cache::misses},
                                       {3, 12, Cache::misses},     {2, 8, Cache::cannotTell},
                                       {2, 8, Cache::givesNothing}};
    for (const Shape shape : shapes) {
        pretendCache(shape.cache);
        for (const std::size_t window : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
            SCOPED_TRACE(std::to_string(shape.workers) + " hashing of " +
                         std::to_string(shape.threads) + ", window " + std::to_string(window));
            HashPool pool(HashPool::Options{
                .workers = shape.workers, .threads = shape.threads, .window = window});
            EXPECT_EQ(pool.workers(), shape.threads);
            int next = 0;
            auto takeOne = [&] {
                const HashResult r = pool.take();
                ASSERT_EQ(r.job.tag, static_cast<std::uint64_t>(next));
                ASSERT_EQ(r.outcome, Outcome::hashed);
                EXPECT_EQ(r.sha256, digests[static_cast<std::size_t>(next)]);
                EXPECT_EQ(r.st.st_size, static_cast<off_t>((next * 7919) % 200000));
                ++next;
            };
            for (int i = 0; i < files; ++i) {
                while (pool.full()) takeOne();
                pool.submit(HashJob{.folder = folder,
                                    .name = "f" + std::to_string(i),
                                    .tag = static_cast<std::uint64_t>(i)});
                EXPECT_LE(pool.pending(), window);
            }
            while (pool.pending() > 0) takeOne();
            EXPECT_EQ(next, files);
        }
    }
}

// Workers open files in descriptor tables of their own, taking each job's folder into theirs;
// where the system refuses a step of that, they share the caller's. Either way every file is
// read in the folder its job names: here the same names in folders opened one after another,
// whose descriptor numbers (and memory) the next ones reuse, and files of several folders in
// turn, more than a worker keeps at once.
TEST(HashPoolTest, EveryFileIsReadInItsJobsFolderWithOrWithoutOwnTables) {
    TempDir dir;
    constexpr int folders = 7;
    constexpr int names = 40;
    std::vector<std::vector<std::string>> digests(folders);
    for (int f = 0; f < folders; ++f) {
        for (int i = 0; i < names; ++i) {
            const std::string path = dir / ("d" + std::to_string(f) + "/n" + std::to_string(i));
            testing::writeFile(path, std::string(static_cast<std::size_t>(100 + i * 37 + f),
                                                 char('a' + (f + i) % 26)));
            digests[static_cast<std::size_t>(f)].push_back(fileDigest(path));
        }
    }
    struct Case {
        const char* name;
        testing::SysCall call;
        int error;
    };
    const std::vector<Case> cases = {
        {"own tables", testing::SysCall::open, 0},
        {"no process descriptor", testing::SysCall::pidfdOpen, EPERM},
        {"no descriptors taken", testing::SysCall::pidfdGetfd, ENOSYS},
        {"no table of its own", testing::SysCall::closeRange, EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::FaultInjection refusal(c.call, c.error == 0 ? 0 : 1, c.error,
                                              testing::FaultInjection::always);
        HashPool pool(HashPool::Options{.workers = 3, .threads = 3});
        const auto check = [&](int folder, int name) {
            const HashResult r = pool.take();
            ASSERT_EQ(r.outcome, Outcome::hashed) << r.job.name;
            EXPECT_EQ(r.sha256,
                      digests[static_cast<std::size_t>(folder)][static_cast<std::size_t>(name)]);
        };
        // One folder at a time, each let go before the next is opened.
        for (int f = 0; f < folders; ++f) {
            auto folder = openFolder(dir / ("d" + std::to_string(f)));
            for (int i = 0; i < names; ++i)
                pool.submit(HashJob{.folder = folder, .name = "n" + std::to_string(i)});
            folder.reset();
            for (int i = 0; i < names; ++i) check(f, i);
        }
        // All folders open, their files in turn.
        std::vector<std::shared_ptr<const UniqueFd>> open;
        for (int f = 0; f < folders; ++f)
            open.push_back(openFolder(dir / ("d" + std::to_string(f))));
        for (int i = 0; i < names; ++i)
            for (int f = 0; f < folders; ++f)
                pool.submit(HashJob{.folder = open[static_cast<std::size_t>(f)],
                                    .name = "n" + std::to_string(i)});
        for (int i = 0; i < names; ++i)
            for (int f = 0; f < folders; ++f) check(f, i);
    }
}

std::atomic<int> readsInFlight{0};
std::atomic<int> mostInFlight{0};
std::atomic<int> awaitedInFlight{0};

// A read that stays under way until `awaitedInFlight` reads are (or a while has passed, so that
// a pool that never gets there fails instead of hanging), noting the most at once.
ssize_t crowdedRead(int fd, void* buffer, std::size_t count) {
    const int now = ++readsInFlight;
    int most = mostInFlight.load();
    while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
    }
    if (awaitedInFlight.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
        // Once they were all under way together, the rest of the reads go through.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (readsInFlight.load() < awaitedInFlight.load() &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        awaitedInFlight = 0;
    }
    const ssize_t n = realSysCalls().read(fd, buffer, count);
    --readsInFlight;
    return n;
}

// A read from the page cache, counted as under way like the others.
ssize_t crowdedCachedRead(int fd, void* buffer, std::size_t count, off_t offset) {
    const int now = ++readsInFlight;
    int most = mostInFlight.load();
    while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
    }
    const ssize_t n = realSysCalls().preadNoWait(fd, buffer, count, offset);
    --readsInFlight;
    return n;
}

TEST(HashPoolTest, ReadsThatWaitOnTheDiskGoOnWhileOthersHash) {
    TempDir dir;
    constexpr int files = 48;
    std::vector<std::string> digests;
    for (int i = 0; i < files; ++i) {
        testing::writeFile(dir / ("f" + std::to_string(i)), std::string(5000 + i, 'r'));
        digests.push_back(fileDigest(dir / ("f" + std::to_string(i))));
    }
    const auto folder = openFolder(dir.path());
    SysGuard guard;
    sys().read = crowdedRead;
    struct Case {
        Cache cache;
        int awaited;  // reads the test holds back until they are under way at once
        int mostAtOnce;
    };
    // With one thread hashing: files not in the cache are read by all eight threads at once;
    // cached ones by that thread and the caller alone, never by the idle extra threads.
    const std::vector<Case> cases = {{Cache::misses, 8, 9}, {Cache::holds, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cache == Cache::misses ? "not cached" : "cached");
        pretendCache(c.cache);
        if (c.cache == Cache::holds) sys().preadNoWait = crowdedCachedRead;
        readsInFlight = 0;
        mostInFlight = 0;
        awaitedInFlight = c.awaited;
        HashPool pool(HashPool::Options{.workers = 1, .threads = 8});
        for (int i = 0; i < files; ++i)
            pool.submit(HashJob{.folder = folder, .name = "f" + std::to_string(i)});
        for (int i = 0; i < files; ++i) {
            const HashResult r = pool.take();
            ASSERT_EQ(r.outcome, Outcome::hashed);
            EXPECT_EQ(r.sha256, digests[static_cast<std::size_t>(i)]);
        }
        if (c.awaited > 0) {
            EXPECT_GE(mostInFlight.load(), c.awaited);
        }
        EXPECT_LE(mostInFlight.load(), c.mostAtOnce);
    }
}

TEST(HashPoolTest, ReportsWhatStoppedEachFile) {
    TempDir dir;
    testing::writeFile(dir / "plain", "content");
    testing::writeFile(dir / "unreadable", "content");
    testing::writeFile(dir / "nostat", "content");
    testing::makeSymlink(dir / "plain", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    testing::makeDirs(dir / "folder");
    const std::string plainDigest = fileDigest(dir / "plain");

    SysGuard guard;
    // Per thread: a worker opens, reads and closes a file in a descriptor table of its own, so
    // the same number may stand for another file in another worker at the same time.
    static thread_local std::atomic<int> failReadFd{-1};
    static thread_local std::atomic<int> failStatFd{-1};
    static std::atomic<int> fifoOpens{0};
    sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
        const int fd = realSysCalls().openat(dirfd, path, flags, mode);
        if (std::strcmp(path, "fifo") == 0) ++fifoOpens;
        if (std::strcmp(path, "unreadable") == 0) failReadFd = fd;
        if (std::strcmp(path, "nostat") == 0) failStatFd = fd;
        return fd;
    };
    sys().read = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        int expected = fd;  // once: the number is reused after the file is closed
        if (fd >= 0 && failReadFd.compare_exchange_strong(expected, -1)) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().read(fd, buffer, count);
    };
    // The first read of a file is either kind.
    sys().preadNoWait = [](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
        int expected = fd;
        if (fd >= 0 && failReadFd.compare_exchange_strong(expected, -1)) {
            errno = EIO;
            return -1;
        }
        return realSysCalls().preadNoWait(fd, buffer, count, offset);
    };
    sys().fstat = [](int fd, struct stat* st) {
        int expected = fd;
        if (fd >= 0 && failStatFd.compare_exchange_strong(expected, -1)) {
            errno = EACCES;
            return -1;
        }
        return realSysCalls().fstat(fd, st);
    };

    const auto folder = openFolder(dir.path());
    HashPool pool(HashPool::Options{.workers = 3});
    const std::vector<std::string> names = {"plain",  "missing", "link",      "fifo",
                                            "folder", "nostat",  "unreadable"};
    for (const auto& name : names) pool.submit(HashJob{.folder = folder, .name = name});
    // A job may also name its file by path.
    pool.submit(HashJob{.name = dir / "plain"});

    struct Expected {
        Outcome outcome;
        int error;
    };
    const std::vector<Expected> expected = {
        {Outcome::hashed, 0},       {Outcome::openFailed, ENOENT}, {Outcome::openFailed, ELOOP},
        {Outcome::notRegular, 0},   {Outcome::notRegular, 0},      {Outcome::statFailed, EACCES},
        {Outcome::readFailed, EIO}, {Outcome::hashed, 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const HashResult r = pool.take();
        SCOPED_TRACE(i < names.size() ? names[i] : "by path");
        EXPECT_EQ(r.outcome, expected[i].outcome);
        EXPECT_EQ(r.error, expected[i].error);
        if (r.outcome == Outcome::hashed) {
            EXPECT_EQ(r.sha256, plainDigest);
        }
        if (r.outcome == Outcome::readFailed) {
            EXPECT_EQ(r.st.st_size, 7);
        }
    }

    // Jobs for regular files only: other kinds are looked at, never opened.
    fifoOpens = 0;
    const std::vector<std::pair<std::string, Expected>> regularOnly = {
        {"plain", {Outcome::hashed, 0}},
        {"missing", {Outcome::openFailed, ENOENT}},
        {"link", {Outcome::notRegular, 0}},
        {"fifo", {Outcome::notRegular, 0}},
        {"folder", {Outcome::notRegular, 0}}};
    for (const auto& [name, _] : regularOnly)
        pool.submit(HashJob{.folder = folder, .name = name, .regularOnly = true});
    for (const auto& [name, want] : regularOnly) {
        const HashResult r = pool.take();
        SCOPED_TRACE(name);
        EXPECT_EQ(r.outcome, want.outcome);
        EXPECT_EQ(r.error, want.error);
    }
    EXPECT_EQ(fifoOpens, 0);
}

// A file cut short, grown or rewritten between two reads never gets a digest: the size and
// times seen after the last read must be those seen before the first, and the bytes read the
// size.
TEST(HashPoolTest, FileChangedWhileReadComesBackChanged) {
    using testing::Change;
    const std::vector<std::pair<Change, std::string>> changes = {{Change::truncate, "truncated"},
                                                                 {Change::append, "appended"},
                                                                 {Change::rewrite, "rewritten"}};
    for (const unsigned workers : {1U, 3U}) {
        for (const auto& [change, label] : changes) {
            SCOPED_TRACE(label + " with " + std::to_string(workers) + " workers");
            TempDir dir;
            testing::writeFile(dir / "big", std::string(3 * digestChunkSize + 5, 'b'));
            testing::ChangeWhileRead hook(dir / "big", change);
            HashPool pool(HashPool::Options{.workers = workers});
            pool.submit(HashJob{.name = dir / "big"});
            const HashResult r = pool.take();
            EXPECT_TRUE(hook.fired());
            EXPECT_EQ(r.outcome, Outcome::changed);
            EXPECT_EQ(r.sha256, "");
        }
    }
    // A file that holds still is hashed as before.
    TempDir dir;
    testing::writeFile(dir / "still", std::string(3 * digestChunkSize + 5, 's'));
    HashPool pool(HashPool::Options{.workers = 1});
    pool.submit(HashJob{.name = dir / "still"});
    const HashResult r = pool.take();
    EXPECT_EQ(r.outcome, Outcome::hashed);
    EXPECT_EQ(r.sha256, fileDigest(dir / "still"));
}

TEST(HashPoolTest, ShortReadsBeforeTheEndDoNotEndTheFile) {
    TempDir dir;
    const std::vector<std::size_t> sizes = {0, 1, 776, 777, 778, 5000, 3 << 20};
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        testing::writeFile(dir / std::to_string(i), std::string(sizes[i], char('a' + i)));
        digests.push_back(fileDigest(dir / std::to_string(i)));
    }
    SysGuard guard;
    sys().read = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        return realSysCalls().read(fd, buffer, std::min<std::size_t>(count, 777));
    };
    // Reads from the page cache come short too: that is not the end either.
    sys().preadNoWait = [](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
        return realSysCalls().preadNoWait(fd, buffer, std::min<std::size_t>(count, 777), offset);
    };
    const auto folder = openFolder(dir.path());
    HashPool pool(HashPool::Options{.workers = 2});
    for (std::size_t i = 0; i < sizes.size(); ++i)
        pool.submit(HashJob{.folder = folder, .name = std::to_string(i)});
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const HashResult r = pool.take();
        EXPECT_EQ(r.outcome, Outcome::hashed);
        EXPECT_EQ(r.sha256, digests[i]) << sizes[i];
    }
}

// A failed read fails the file, whichever of its reads met it: the one from the page cache, or
// the blocking one made after the cache said the read would wait.
TEST(HashPoolTest, AFailedReadFromTheCacheOrTheDiskFailsTheFile) {
    TempDir dir;
    testing::writeFile(dir / "f", "content");
    const auto folder = openFolder(dir.path());
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "from the cache" : "from the disk");
        SysGuard guard;
        if (!cached) pretendCache(Cache::misses);
        testing::FaultInjection fault(
            cached ? testing::SysCall::preadNoWait : testing::SysCall::read, 1, EIO);
        HashPool pool(HashPool::Options{.workers = 1});
        pool.submit(HashJob{.folder = folder, .name = "f"});
        while (!pool.ready()) std::this_thread::yield();  // hashed by the worker, not the caller
        const HashResult r = pool.take();
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(r.outcome, Outcome::readFailed);
        EXPECT_EQ(r.error, EIO);
        EXPECT_EQ(r.st.st_size, 7);
    }
}

bool seenHead(std::string_view head);
std::atomic<std::size_t> lastHeadSize{0};
std::atomic<int> probeCalls{0};
bool seenHead(std::string_view head) {
    lastHeadSize = head.size();
    ++probeCalls;
    return head.substr(0, 4) == "KEY:";
}

TEST(HashPoolTest, ProbeSeesTheFirstBytesOfSmallFilesOnly) {
    TempDir dir;
    testing::writeFile(dir / "small", "KEY: short");
    testing::writeFile(dir / "long", "KEY:" + std::string(100000, 'x'));
    testing::writeFile(dir / "large", "KEY:" + std::string(300000, 'x'));
    const auto folder = openFolder(dir.path());
    HashPool pool(HashPool::Options{
        .workers = 2, .probe = seenHead, .probeBytes = 65536, .probeMaxSize = 200000});

    struct Case {
        std::string name;
        bool probe;
        bool hit;
        std::size_t headSize;
        int calls;
    };
    const std::vector<Case> cases = {
        {"small", true, true, 10, 1},
        {"long", true, true, 65536, 1},  // cut at probeBytes
        {"large", true, false, 0, 0},    // above probeMaxSize: not probed
        {"small", false, false, 0, 0},   // job did not ask
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.probe ? " probed" : " unprobed"));
        probeCalls = 0;
        lastHeadSize = 0;
        pool.submit(HashJob{.folder = folder, .name = c.name, .probe = c.probe});
        const HashResult r = pool.take();
        EXPECT_EQ(r.outcome, Outcome::hashed);
        EXPECT_EQ(r.sha256, fileDigest(dir / c.name));
        EXPECT_EQ(r.probeHit, c.hit);
        EXPECT_EQ(probeCalls.load(), c.calls);
        EXPECT_EQ(lastHeadSize.load(), c.headSize);
    }
}

// The probe looks at the bytes of the first read where they are; reads that come short leave it
// the same bytes, gathered.
TEST(HashPoolTest, ProbeSeesTheSameHeadWhenReadsComeShort) {
    TempDir dir;
    testing::writeFile(dir / "long", "KEY:" + std::string(100000, 'x'));
    const auto folder = openFolder(dir.path());
    SysGuard guard;
    sys().read = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        return realSysCalls().read(fd, buffer, std::min<std::size_t>(count, 777));
    };
    sys().preadNoWait = [](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
        return realSysCalls().preadNoWait(fd, buffer, std::min<std::size_t>(count, 777), offset);
    };
    HashPool pool(HashPool::Options{
        .workers = 2, .probe = seenHead, .probeBytes = 65536, .probeMaxSize = 200000});
    probeCalls = 0;
    lastHeadSize = 0;
    pool.submit(HashJob{.folder = folder, .name = "long", .probe = true});
    const HashResult r = pool.take();
    EXPECT_EQ(r.outcome, Outcome::hashed);
    EXPECT_TRUE(r.probeHit);
    EXPECT_EQ(probeCalls.load(), 1);
    EXPECT_EQ(lastHeadSize.load(), 65536U);
}

// The first read of the first file waits until the test lets it go, so that the pool is
// cancelled while that file is in progress and the others have not started.
std::atomic<bool> releaseRead{false};
std::atomic<bool> readStarted{false};
std::atomic<int> opens{0};

TEST(HashPoolTest, CancelStartsNoFurtherFileAndDropsTheRest) {
    TempDir dir;
    for (int i = 0; i < 20; ++i) testing::writeFile(dir / ("f" + std::to_string(i)), "data");
    SysGuard guard;
    releaseRead = false;
    readStarted = false;
    opens = 0;
    sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
        ++opens;
        return realSysCalls().openat(dirfd, path, flags, mode);
    };
    sys().read = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        if (!readStarted.exchange(true))
            while (!releaseRead.load()) std::this_thread::yield();
        return realSysCalls().read(fd, buffer, count);
    };
    sys().preadNoWait = [](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
        if (!readStarted.exchange(true))
            while (!releaseRead.load()) std::this_thread::yield();
        return realSysCalls().preadNoWait(fd, buffer, count, offset);
    };
    const auto folder = openFolder(dir.path());
    HashPool pool(HashPool::Options{.workers = 1});
    for (int i = 0; i < 20; ++i)
        pool.submit(HashJob{.folder = folder, .name = "f" + std::to_string(i)});
    while (!readStarted.load()) std::this_thread::yield();
    pool.cancel();
    releaseRead = true;

    EXPECT_EQ(pool.take().outcome, Outcome::hashed);  // its one read was under way
    for (int i = 1; i < 20; ++i) EXPECT_EQ(pool.take().outcome, Outcome::dropped);
    EXPECT_EQ(opens.load(), 1);
}

std::atomic<int> slowReads{0};

TEST(HashPoolTest, AStopWhileWaitingAbandonsTheFileAtItsNextRead) {
    TempDir dir;
    testing::writeFile(dir / "big", std::string(std::size_t{16} << 20, 'b'));
    SysGuard guard;
    slowReads = 0;
    sys().read = [](int fd, void* buffer, std::size_t count) -> ssize_t {
        ++slowReads;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return realSysCalls().read(fd, buffer, count);
    };
    // Whichever thread hashes the file, the caller's stop test ends it within a read or two.
    for (const unsigned workers : {1U, 4U}) {
        slowReads = 0;
        std::atomic<std::int64_t> bytes{0};
        HashPool pool(HashPool::Options{.workers = workers,
                                        .stopRequested = [] { return slowReads.load() >= 3; },
                                        .bytesRead = &bytes});
        pool.submit(HashJob{.folder = nullptr, .name = dir / "big"});
        const HashResult result = pool.take();
        EXPECT_EQ(result.outcome, Outcome::dropped);
        EXPECT_TRUE(pool.cancelled());
        EXPECT_LE(slowReads.load(), 6) << "of " << (std::size_t{16} << 20) / digestChunkSize;
        EXPECT_EQ(bytes.load(),
                  std::int64_t{slowReads.load()} * static_cast<std::int64_t>(digestChunkSize));
    }
}

TEST(HashPoolTest, EndsCleanlyWithResultsNotTaken) {
    TempDir dir;
    testing::writeFile(dir / "f", std::string(1 << 20, 'z'));
    const auto folder = openFolder(dir.path());
    for (int round = 0; round < 20; ++round) {
        HashPool pool(HashPool::Options{.workers = 4, .window = 64});
        for (int i = 0; i < 64; ++i) pool.submit(HashJob{.folder = folder, .name = "f"});
    }
    EXPECT_GE(HashPool::defaultWorkers(), 1U);
}

}  // namespace
}  // namespace pallisto
