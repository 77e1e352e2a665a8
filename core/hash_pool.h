// A pool of worker threads that hash file contents while results come back in submission order.
//
// One thread (the caller) submits jobs and takes results; both happen on that thread only.
// A job names a file by a folder descriptor plus a name (or by a path); the worker opens it with
// O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC (and O_NOATIME where allowed), checks with fstat
// that it is a regular file, and hashes it in 128 KiB reads. `take()` returns the results strictly
// in the order of `submit()`, each with the fstat of the opened descriptor. At most `window` jobs
// are outstanding: when `full()`, take a result before submitting again. While `take()` would
// wait, the caller hashes jobs no worker has started yet. `cancel()` stops the workers from
// starting any further file and makes them abandon the file in progress at its next read;
// the outstanding results then come back as `dropped`. A file that changes while it is read
// comes back `changed`, never with a digest. The caller's own stop test
// (`Options::stopRequested`) is asked while it waits and between the reads of a file it hashes
// itself, so that a stop takes effect within one read whatever the file sizes.
// Hand-over is lock-free (an atomic ring). At most two idle threads spin a while for the next
// job; the others sleep on a futex and are woken only when work piles up or the caller has to
// wait, so that a slow producer does not keep every worker busy spinning.
// At most `workers` threads hash at once. A thread whose next read would wait on the disk
// hands its turn to another thread (a sleeping one, or a new one up to `threads` in all) for
// the time of the read, so that cold files get many reads in flight while warm ones never have
// more threads hashing than CPUs.
// Where the system allows it, each worker opens and closes its files in a descriptor table of
// its own (the caller's table stays shared with the rest of the process): threads that share a
// table take one lock for every open and close, which bounded many threads hashing small files.
// A worker takes its own descriptor of a job's folder from the process's table
// (pidfd_getfd), the same open folder, so a name is looked up exactly where the walk listed it.
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/sys.h"

namespace pallisto {

struct HashJob {
    // The folder `name` is relative to; no folder means `name` is a path (absolute, or relative
    // to the working folder). The pool keeps the folder alive until the result is taken.
    std::shared_ptr<const UniqueFd> folder{};
    std::string name{};
    std::uint64_t tag = 0;  // the caller's own, returned unchanged
    bool probe = false;     // run the pool's probe on the first bytes of the content
    // Look at the item first (fstatat, not following a link) and open only a regular file: for
    // names not known to be files, so that no device or FIFO is ever opened. Anything else
    // comes back notRegular (st from that look), a failed look as openFailed.
    bool regularOnly = false;
};

// Digests made earlier, asked before a file is opened: a file whose attributes (fstatat, not
// following a link) match one is not opened or read. `needsProbe`: the probe would run on this
// file, so the answer must be known too. Called from every thread at once.
class KnownDigests {
  public:
    virtual ~KnownDigests() = default;
    virtual bool find(const struct stat& st, bool needsProbe, std::string& sha256,
                      bool& probeHit) const = 0;
};

struct HashResult {
    enum class Outcome {
        hashed,      // sha256 and st hold the file's digest and attributes
        openFailed,  // error holds the open's errno (a symbolic link gives ELOOP)
        statFailed,  // fstat of the opened descriptor failed; error holds its errno
        notRegular,  // opened, but st says it is not a regular file (FIFO, device, folder)
        readFailed,  // a read failed; error holds its errno, st is valid
        dropped,     // never started, or abandoned half-way, because the pool was cancelled
        // Its size, modification or change time moved while it was read, or the bytes read
        // differ from its size: no digest (st and mtime from before the first read)
        changed,
    };
    HashJob job;
    Outcome outcome = Outcome::dropped;
    int error = 0;
    struct stat st {};
    std::string mtime;   // st's modification time as a manifest timestamp, when st is valid
    std::string sha256;  // 64 lower-case hexadecimal digits when hashed
    std::array<unsigned char, 32> digest{};  // the same as bytes, when hashed and not reused
    bool probeHit = false;                   // the probe ran and returned true
    bool reused = false;  // hashed: sha256 and probeHit came from KnownDigests, nothing was read
};

class HashPool {
  public:
    struct Options {
        unsigned workers = 0;  // threads hashing at once; 0: defaultWorkers()
        // Threads in all, at least `workers`; 0: defaultThreads(). Those beyond `workers` are
        // started only when reads wait on the disk.
        unsigned threads = 0;
        std::size_t window = 4096;
        // The probe sees the first `probeBytes` bytes of a job's content (fewer when the file
        // is shorter) for jobs with `probe` set whose size is at most `probeMaxSize`.
        bool (*probe)(std::string_view head) = nullptr;
        std::size_t probeBytes = 0;
        std::int64_t probeMaxSize = 0;
        // Asked on the caller's thread only, about every 10 ms while it waits and after each
        // read of a file it hashes itself; true cancels the pool.
        std::function<bool()> stopRequested{};
        // Bytes read so far by every thread, for a progress display; may be null.
        std::atomic<std::int64_t>* bytesRead = nullptr;
        // Looked up before each file is opened; may be null.
        const KnownDigests* known = nullptr;
    };

    // Hardware threads less one (for the caller), at least one.
    static unsigned defaultWorkers();
    // Enough threads for the reads a fast disk serves best while files are not cached.
    static unsigned defaultThreads();
    // `requested` (0: defaultWorkers()) cut down so that the files open for hashing, one per
    // worker and one for the caller, take at most a quarter of the descriptors the process may
    // open (less a few kept for the rest); at least one.
    static unsigned fittingWorkers(unsigned requested);
    // The descriptors kept out of every budget: standard streams, the lock, the work files.
    static constexpr std::size_t reservedFiles = 8;

    explicit HashPool(Options options);
    // Cancels, waits for the files in progress and joins the workers.
    ~HashPool();
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // The most threads the pool runs, each holding at most one file open.
    unsigned workers() const { return maxThreads_; }
    // The most threads hashing at once.
    unsigned hashers() const { return hashers_; }
    std::size_t pending() const { return static_cast<std::size_t>(submitted_ - taken_); }
    bool full() const { return pending() >= window_; }

    // Requires !full().
    void submit(HashJob job);
    // Whether the oldest outstanding result is there without waiting.
    bool ready() const;
    // The oldest outstanding result, waiting for it. Requires pending() > 0.
    HashResult take();
    // No further file is started, files in progress are abandoned; outstanding results come
    // back dropped.
    void cancel();
    // Whether cancel() was called, or the caller's stop test said so.
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  private:
    struct Slot;
    struct Scratch;
    static void* workerMain(void* pool);
    void work();
    void run(std::uint64_t index, Scratch& scratch);
    void process(HashResult& result, Scratch& scratch);
    bool takeKnown(HashResult& result, int dirFd);
    int folderDescriptor(const HashJob& job, Scratch& scratch);
    void useOwnTable(Scratch& scratch);
    bool callerStops();
    void wakeWorkers(int count);
    int startThreadLocked();
    bool startThread();
    bool spin();
    void sleep(bool yielded);
    bool yieldTurn();
    ssize_t readChunk(int fd, std::int64_t offset, std::int64_t size, bool mayLend,
                      Scratch& scratch);
    void lendTurn();

    Options options_;
    std::size_t window_;
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<Scratch> callerScratch_;  // for jobs the caller runs while it would wait
    unsigned hashers_ = 1;                    // threads hashing at once
    unsigned maxThreads_ = 1;                 // threads in all
    int spinLimit_ = 1;                       // idle threads spinning at once
    std::mutex threadsMutex_;                 // guards threads_ while workers may start more
    std::vector<pthread_t> threads_;
    std::atomic<unsigned> threadCount_{0};
    std::atomic<bool> startFailed_{false};

    // Caller-side counters.
    std::uint64_t submitted_ = 0;
    std::uint64_t taken_ = 0;

    alignas(64) std::atomic<std::uint64_t> published_{0};  // jobs visible to workers
    alignas(64) std::atomic<std::uint64_t> claimed_{0};    // next job a worker takes
    alignas(64) std::atomic<std::uint32_t> workerSeq_{0};  // futex word for idle workers
    std::atomic<int> sleepers_{0};
    std::atomic<int> running_{0};   // threads neither asleep nor waiting on the disk
    std::atomic<int> lent_{0};      // threads waiting on the disk, their turn lent
    std::atomic<int> spinners_{0};  // idle threads spinning for the next job
    std::atomic<bool> wakePending_{false};
    alignas(64) std::atomic<std::uint32_t> callerSeq_{0};  // futex word for the waiting caller
    std::atomic<std::uint64_t> callerWaitsFor_{~std::uint64_t{0}};
    alignas(64) std::atomic<bool> cancelled_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> noAtimeRefused_{false};
    std::atomic<bool> noWaitRefused_{false};
    // This process, for the workers to take descriptors of folders from its table; invalid when
    // the system does not allow it, and the workers then share the caller's table.
    UniqueFd process_;
};

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, HashResult::Outcome value);

}  // namespace pallisto
