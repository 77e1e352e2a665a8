#include "core/hash_pool.h"

#include <linux/close_range.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/cpu_count.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/timestamp.h"

namespace pallisto {

namespace {

constexpr std::uint64_t noIndex = ~std::uint64_t{0};
// Idle rounds a thread spins before it sleeps; a round is one pause instruction.
constexpr int spinRounds = 4000;
// Idle workers spinning at once; the others sleep. More than one keeps a burst from waiting
// for a wake-up, more than two only burns CPU while the producer is the slower side.
constexpr int maxSpinners = 2;
// Files up to this size hand over their thread's turn while a read waits on the disk.
constexpr std::int64_t lendSizeLimit = std::int64_t{1} << 20;
// Threads in all by default: the disk measured best with 32 to 64 reads outstanding.
constexpr unsigned defaultThreadCount = 48;
// Jobs waiting that make an awake worker, or the caller, wake another worker.
constexpr std::uint64_t workerWakeBacklog = 8;
constexpr std::uint64_t callerWakeBacklog = 64;
constexpr std::size_t workerStackSize = std::size_t{512} << 10;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&word);
}

// Sleeps while `word` still holds `seen` (returns at once otherwise, or spuriously), at most
// `timeout` when one is given.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t seen,
               const struct timespec* timeout = nullptr) {
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

// Whether the file open at `fd` changed while it was read: its size, modification or change
// time moved since `before`, or the bytes read differ from the size. A file cut short or grown
// half-way has no digest that was ever its content.
bool changedWhileRead(int fd, const struct stat& before, std::int64_t bytesRead) {
    struct stat after {};
    if (sys().fstat(fd, &after) != 0) return true;
    return !sameStamp(after, before) || bytesRead != before.st_size;
}

// How often a waiting caller asks its stop test.
constexpr struct timespec stopPollInterval { 0, 10'000'000 };

void futexWake(std::atomic<std::uint32_t>& word, int count) {
    ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

struct alignas(64) HashPool::Slot {
    std::atomic<std::uint32_t> done{0};
    HashResult result;
};

// Per-worker buffers, reused for every file.
struct HashPool::Scratch {
    explicit Scratch(bool caller) : onCaller(caller) {}
    Sha256 hasher;
    ReadBuffer buffer;
    std::vector<char> head;  // the probe's bytes gathered from short reads; sized when needed
    bool onCaller;           // the caller's own, used while it would wait
    // With a table of its own: the process's descriptor there, and the folders of recent jobs
    // as descriptors of that table. A folder is known by its owner, which the weak reference
    // keeps from being reused for another folder; the walk's order brings a folder's files
    // together, with its subfolders' files between them.
    int process = -1;
    struct OwnFolder {
        std::weak_ptr<const UniqueFd> folder;
        UniqueFd fd;
    };
    std::array<OwnFolder, 4> folders;
    std::size_t nextFolder = 0;
};

unsigned HashPool::defaultWorkers() {
    const unsigned hardware = usableCpus();
    return hardware > 1 ? hardware - 1 : 1;
}

unsigned HashPool::defaultThreads() {
    return std::max(defaultWorkers(), defaultThreadCount);
}

unsigned HashPool::fittingWorkers(unsigned requested) {
    const unsigned wanted = requested > 0 ? requested : defaultWorkers();
    const std::size_t limit = openFileLimit();
    const std::size_t files = limit > reservedFiles ? (limit - reservedFiles) / 4 : 0;
    return static_cast<unsigned>(std::clamp<std::size_t>(files > 1 ? files - 1 : 1, 1, wanted));
}

HashPool::HashPool(Options options)
    : options_(options),
      window_(std::max<std::size_t>(options.window, 1)),
      slots_(std::make_unique<Slot[]>(window_)) {
    hashers_ = fittingWorkers(options_.workers);
    maxThreads_ = std::max(
        hashers_, fittingWorkers(options_.threads > 0 ? options_.threads : defaultThreads()));
    spinLimit_ = std::min(maxSpinners, static_cast<int>(hashers_));
    threads_.reserve(maxThreads_);
    // Descriptors can be taken from this process's table where pidfd_getfd is allowed (a
    // filter may refuse it); tried once here, on a descriptor known to be open.
    process_ = UniqueFd(sys().pidfdOpen(::getpid(), 0));
    if (process_.valid()) {
        const UniqueFd copy(sys().pidfdGetfd(process_.get(), process_.get(), 0));
        if (!copy.valid()) process_.reset();
    }
    int failed = 0;
    {
        const std::lock_guard lock(threadsMutex_);
        for (unsigned i = 0; i < hashers_ && failed == 0; ++i) failed = startThreadLocked();
    }
    // A thread limit (RLIMIT_NPROC) below what was asked for: the pool hashes with the threads
    // the system allows, as long as there is one.
    if (failed == EAGAIN && !threads_.empty()) {
        failed = 0;
        hashers_ = static_cast<unsigned>(threads_.size());
        spinLimit_ = std::min(maxSpinners, static_cast<int>(hashers_));
        startFailed_.store(true, std::memory_order_relaxed);
    }
    if (failed != 0) {
        {
            const std::lock_guard lock(threadsMutex_);
            stopping_.store(true, std::memory_order_seq_cst);
        }
        wakeWorkers(INT_MAX);
        for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
        // A thread that cannot be started fails like any other system call.
        throwSystemError(failed, "pthread_create", "");
    }
}

int HashPool::startThreadLocked() {
    // Hashing needs little stack (the buffers are on the heap): a small one is quicker to set
    // up and to tear down, which a stop waits for.
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, workerStackSize);
    pthread_t thread;
    running_.fetch_add(1, std::memory_order_seq_cst);
    const int failed = ::pthread_create(&thread, &attributes, &HashPool::workerMain, this);
    ::pthread_attr_destroy(&attributes);
    if (failed != 0) {
        running_.fetch_sub(1, std::memory_order_seq_cst);
        return failed;
    }
    threads_.push_back(thread);
    threadCount_.store(static_cast<unsigned>(threads_.size()), std::memory_order_relaxed);
    return 0;
}

// A worker about to wait on the disk (or the caller, when every thread waits on it) starts one
// more thread, while the pool has room for it.
bool HashPool::startThread() {
    if (threadCount_.load(std::memory_order_relaxed) >= maxThreads_ ||
        startFailed_.load(std::memory_order_relaxed))
        return false;
    const std::lock_guard lock(threadsMutex_);
    if (stopping_.load(std::memory_order_seq_cst) || threads_.size() >= maxThreads_) return false;
    // Without another thread the reads just stay fewer; the pool goes on with what it has.
    if (startThreadLocked() != 0) {
        startFailed_.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void* HashPool::workerMain(void* pool) {
    static_cast<HashPool*>(pool)->work();
    return nullptr;
}

HashPool::~HashPool() {
    cancelled_.store(true, std::memory_order_seq_cst);
    {
        // No thread is started after this: the list below is complete.
        const std::lock_guard lock(threadsMutex_);
        stopping_.store(true, std::memory_order_seq_cst);
    }
    wakeWorkers(INT_MAX);
    for (const pthread_t thread : threads_) ::pthread_join(thread, nullptr);
}

void HashPool::wakeWorkers(int count) {
    workerSeq_.fetch_add(1, std::memory_order_seq_cst);
    futexWake(workerSeq_, count);
}

void HashPool::submit(HashJob job) {
    Slot& slot = slots_[submitted_ % window_];
    slot.result = HashResult{};
    slot.result.job = std::move(job);
    slot.done.store(0, std::memory_order_relaxed);
    published_.store(++submitted_, std::memory_order_seq_cst);
    // A wake-up costs more than a small file, so the caller wakes a worker only when none is
    // awake, or when work piles up behind busy workers; awake workers wake the others as the
    // queue grows. One wake-up at a time is outstanding.
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
        const int running = running_.load(std::memory_order_seq_cst);
        if ((running == 0 ||
             (running < static_cast<int>(hashers_) &&
              submitted_ - claimed_.load(std::memory_order_relaxed) >= callerWakeBacklog)) &&
            !wakePending_.exchange(true, std::memory_order_seq_cst))
            wakeWorkers(1);
    } else if (running_.load(std::memory_order_seq_cst) == 0 &&
               lent_.load(std::memory_order_seq_cst) > 0) {
        // Every thread has lent its turn to a read waiting on the disk, and none sleeps: a
        // lent turn finds no job when the queue was empty, so the new job gets a thread of its
        // own, while the pool has room, rather than waiting for a read to come back.
        startThread();
    }
}

bool HashPool::ready() const {
    return taken_ < submitted_ &&
           slots_[taken_ % window_].done.load(std::memory_order_acquire) != 0;
}

HashResult HashPool::take() {
    Slot& slot = slots_[taken_ % window_];
    if (slot.done.load(std::memory_order_acquire) == 0 &&
        claimed_.load(std::memory_order_seq_cst) < published_.load(std::memory_order_seq_cst) &&
        sleepers_.load(std::memory_order_seq_cst) > 0) {
        const int room = static_cast<int>(hashers_) - running_.load(std::memory_order_seq_cst);
        if (room > 0) wakeWorkers(room);
    }
    // Rather than wait idle, the caller hashes files that no worker has started yet.
    while (slot.done.load(std::memory_order_acquire) == 0) {
        std::uint64_t index = claimed_.load(std::memory_order_relaxed);
        if (index >= published_.load(std::memory_order_acquire)) break;
        if (!claimed_.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel,
                                            std::memory_order_relaxed))
            continue;
        if (!callerScratch_) callerScratch_ = std::make_unique<Scratch>(true);
        run(index, *callerScratch_);
    }
    if (slot.done.load(std::memory_order_acquire) == 0) {
        for (int i = 0; i < spinRounds && slot.done.load(std::memory_order_acquire) == 0; ++i)
            cpuRelax();
        // After a stop the wait goes on, briefly: the worker abandons the file at its next read.
        const bool polls = static_cast<bool>(options_.stopRequested);
        while (slot.done.load(std::memory_order_acquire) == 0) {
            callerWaitsFor_.store(taken_, std::memory_order_seq_cst);
            const std::uint32_t seen = callerSeq_.load(std::memory_order_seq_cst);
            if (slot.done.load(std::memory_order_seq_cst) != 0) break;
            if (polls && callerStops()) continue;
            futexWait(callerSeq_, seen, polls ? &stopPollInterval : nullptr);
        }
        callerWaitsFor_.store(noIndex, std::memory_order_relaxed);
    }
    HashResult result = std::move(slot.result);
    ++taken_;
    return result;
}

void HashPool::run(std::uint64_t index, Scratch& scratch) {
    Slot& slot = slots_[index % window_];
    process(slot.result, scratch);
    slot.done.store(1, std::memory_order_seq_cst);
    if (callerWaitsFor_.load(std::memory_order_seq_cst) == index) {
        callerSeq_.fetch_add(1, std::memory_order_seq_cst);
        futexWake(callerSeq_, 1);
    }
}

void HashPool::cancel() {
    cancelled_.store(true, std::memory_order_seq_cst);
}

bool HashPool::callerStops() {
    if (cancelled()) return true;
    if (!options_.stopRequested || !options_.stopRequested()) return false;
    cancel();
    return true;
}

// Gives this worker a descriptor table of its own holding the standard streams and the
// process's descriptor: close_range copies the descriptors below the process's and closes the
// rest there, then the others below it are closed. Where that is refused, the worker goes on in
// the table it started with. Either way it takes its jobs' folders into its table: a worker
// started by another worker began in that worker's own table, where the walk's descriptor
// numbers name other files.
void HashPool::useOwnTable(Scratch& scratch) {
    if (!process_.valid()) return;
    scratch.process = process_.get();
    const auto process = static_cast<unsigned int>(process_.get());
    if (sys().closeRange(process + 1, ~0U, CLOSE_RANGE_UNSHARE) != 0) return;
    if (process > 3) sys().closeRange(3, process - 1, 0);
}

// The descriptor `job`'s name is relative to, in this thread's table; -1 with errno set when
// the folder cannot be taken into it.
int HashPool::folderDescriptor(const HashJob& job, Scratch& scratch) {
    if (!job.folder) return AT_FDCWD;
    const int shared = job.folder->get();
    if (scratch.process < 0 || shared < 0) return shared;
    for (const auto& own : scratch.folders)
        if (own.fd.valid() && !own.folder.owner_before(job.folder) &&
            !job.folder.owner_before(own.folder))
            return own.fd.get();
    Scratch::OwnFolder& own = scratch.folders[scratch.nextFolder++ % scratch.folders.size()];
    own.fd.reset();
    own.folder.reset();
    const int fd = sys().pidfdGetfd(scratch.process, shared, 0);
    if (fd < 0) return -1;
    own.fd = UniqueFd(fd);
    own.folder = job.folder;
    return fd;
}

void HashPool::work() {
    ::pthread_setname_np(::pthread_self(), "pallisto-hash");
    Scratch scratch(false);
    useOwnTable(scratch);
    for (;;) {
        // Back from the disk while another thread took this one's turn: sleep, not hash.
        if (!stopping_.load(std::memory_order_acquire) && yieldTurn()) {
            sleep(true);
            continue;
        }
        std::uint64_t index = claimed_.load(std::memory_order_relaxed);
        if (index < published_.load(std::memory_order_acquire)) {
            if (!claimed_.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
                continue;
            if (published_.load(std::memory_order_relaxed) - index > workerWakeBacklog &&
                sleepers_.load(std::memory_order_seq_cst) > 0 &&
                running_.load(std::memory_order_seq_cst) < static_cast<int>(hashers_) &&
                !wakePending_.exchange(true, std::memory_order_seq_cst))
                wakeWorkers(1);
            run(index, scratch);
            continue;
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        if (spin()) continue;
        sleep(false);
    }
}

// Spins a while for the next job, unless enough threads spin already. True when a job (or the
// end) came.
bool HashPool::spin() {
    if (spinners_.fetch_add(1, std::memory_order_relaxed) >= spinLimit_) {
        spinners_.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    bool found = false;
    for (int i = 0; i < spinRounds; ++i) {
        cpuRelax();
        if (claimed_.load(std::memory_order_relaxed) < published_.load(std::memory_order_relaxed) ||
            stopping_.load(std::memory_order_relaxed)) {
            found = true;
            break;
        }
    }
    spinners_.fetch_sub(1, std::memory_order_relaxed);
    return found;
}

// Gives up this thread's turn when more threads run than may hash at once. True when it did.
bool HashPool::yieldTurn() {
    int running = running_.load(std::memory_order_relaxed);
    while (running > static_cast<int>(hashers_))
        if (running_.compare_exchange_weak(running, running - 1, std::memory_order_seq_cst,
                                           std::memory_order_relaxed))
            return true;
    return false;
}

// Sleeps until woken: when idle, only while there is no job; after yielding its turn (which
// already left `running_`), whatever is queued, since the threads that run take it.
void HashPool::sleep(bool yielded) {
    const std::uint32_t seen = workerSeq_.load(std::memory_order_seq_cst);
    if (!yielded) running_.fetch_sub(1, std::memory_order_seq_cst);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    // A wake-up sent before `seen` was read is spent, or went to no one (its sender saw a
    // worker that was just leaving this path): it must not stop the next one while this
    // worker sleeps.
    wakePending_.store(false, std::memory_order_seq_cst);
    if ((yielded ||
         claimed_.load(std::memory_order_seq_cst) >= published_.load(std::memory_order_seq_cst)) &&
        !stopping_.load(std::memory_order_seq_cst))
        futexWait(workerSeq_, seen);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    running_.fetch_add(1, std::memory_order_seq_cst);
    // Whether woken or not, this worker has seen the latest wake-up: allow the next one.
    wakePending_.store(false, std::memory_order_seq_cst);
}

// Reads the next chunk of the file open at `fd` into the scratch buffer, from the descriptor's
// position. A thread that may lend its turn first takes what the page cache holds, in the same
// call that tells whether the read would wait; only when it would does the thread hand over its
// turn for a blocking read. `offset` (the bytes read so far) and `size` (fstat's) tell a read
// that has yet to reach the end.
ssize_t HashPool::readChunk(int fd, std::int64_t offset, std::int64_t size, bool mayLend,
                            Scratch& scratch) {
    unsigned char* buffer = scratch.buffer.data();
    if (mayLend && offset < size && !noWaitRefused_.load(std::memory_order_relaxed)) {
        // Offset -1: at the descriptor's position, which a blocking read then goes on from.
        const ssize_t n = sys().preadNoWait(fd, buffer, digestChunkSize, -1);
        if (n > 0) return n;  // perhaps short: the cache held only part, the next read goes on
        if (n < 0 && errno == EAGAIN) {
            lent_.fetch_add(1, std::memory_order_seq_cst);
            lendTurn();
            const ssize_t got = sys().read(fd, buffer, digestChunkSize);
            const int error = errno;
            running_.fetch_add(1, std::memory_order_seq_cst);
            lent_.fetch_sub(1, std::memory_order_seq_cst);
            errno = error;
            return got;
        }
        if (n < 0 && errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS) return n;
        if (n < 0) noWaitRefused_.store(true, std::memory_order_relaxed);
        // Where the system cannot tell, or nothing came before the size fstat reported (the
        // end, unless a blocking read finds more): a blocking read decides.
    }
    return sys().read(fd, buffer, digestChunkSize);
}

// Lets another thread hash while this one waits on the disk: a sleeping one, or a new one.
void HashPool::lendTurn() {
    running_.fetch_sub(1, std::memory_order_seq_cst);
    if (claimed_.load(std::memory_order_seq_cst) >= published_.load(std::memory_order_seq_cst))
        return;
    if (sleepers_.load(std::memory_order_seq_cst) > 0)
        wakeWorkers(1);
    else
        startThread();
}

// A file unchanged since its digest was made is looked at, not opened.
bool HashPool::takeKnown(HashResult& result, int dirFd) {
    if (sys().fstatat(dirFd, result.job.name.c_str(), &result.st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(result.st.st_mode))
        return false;
    const bool needsProbe =
        result.job.probe && options_.probe != nullptr && result.st.st_size <= options_.probeMaxSize;
    if (!options_.known->find(result.st, needsProbe, result.sha256, result.probeHit)) return false;
    result.mtime = manifestMtime(result.st);
    result.outcome = HashResult::Outcome::hashed;
    result.reused = true;
    return true;
}

void HashPool::process(HashResult& result, Scratch& scratch) {
    if (cancelled_.load(std::memory_order_acquire)) {
        result.outcome = HashResult::Outcome::dropped;
        return;
    }
    const HashJob& job = result.job;
    const int dirFd = folderDescriptor(job, scratch);
    if (dirFd == -1 && job.folder && job.folder->get() >= 0) {
        // Out of descriptors or memory, as an open of the file would have been.
        result.outcome = HashResult::Outcome::openFailed;
        result.error = errno;
        return;
    }
    if (options_.known != nullptr && takeKnown(result, dirFd)) return;
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (job.regularOnly) {
        if (sys().fstatat(dirFd, job.name.c_str(), &result.st, AT_SYMLINK_NOFOLLOW) != 0) {
            result.outcome = HashResult::Outcome::openFailed;
            result.error = errno;
            return;
        }
        if (!S_ISREG(result.st.st_mode)) {
            result.mtime = manifestMtime(result.st);
            result.outcome = HashResult::Outcome::notRegular;
            return;
        }
    }
    int raw = -1;
    bool plain = noAtimeRefused_.load(std::memory_order_relaxed);
    if (!plain) {
        // O_NOATIME spares an inode update per file, but only the owner (or a privileged
        // caller) may ask for it; after the first refusal, open without it.
        raw = sys().openat(dirFd, job.name.c_str(), flags | O_NOATIME, 0);
        if (raw < 0 && errno == EPERM) {
            noAtimeRefused_.store(true, std::memory_order_relaxed);
            plain = true;
        }
    }
    if (plain) raw = sys().openat(dirFd, job.name.c_str(), flags, 0);
    if (raw < 0) {
        result.outcome = HashResult::Outcome::openFailed;
        result.error = errno;
        return;
    }
    UniqueFd fd(raw);
    if (sys().fstat(fd.get(), &result.st) != 0) {
        result.outcome = HashResult::Outcome::statFailed;
        result.error = errno;
        return;
    }
    result.mtime = manifestMtime(result.st);
    if (!S_ISREG(result.st.st_mode)) {
        result.outcome = HashResult::Outcome::notRegular;
        return;
    }
    const bool wantHead =
        job.probe && options_.probe != nullptr && result.st.st_size <= options_.probeMaxSize;
    // The probe's bytes: what the first read brought, in place, when it holds them all (as it
    // does but for short reads); else copied together from the reads.
    const std::size_t headWanted = std::min(
        options_.probeBytes, static_cast<std::size_t>(std::max<off_t>(result.st.st_size, 0)));
    std::optional<bool> probeHit;
    std::size_t headSize = 0;
    std::int64_t total = 0;
    // Small files want many reads in flight, one request each; a large file's own read-ahead
    // keeps the disk busy, and more large files at once only spread it over more streams. The
    // caller is not one of the pool's turns; it just reads.
    const bool mayLend = !scratch.onCaller && result.st.st_size <= lendSizeLimit;
    scratch.hasher.reset();
    for (;;) {
        // A digest of a file half read is never used: after a stop the file is abandoned.
        if (scratch.onCaller ? callerStops() : cancelled()) {
            result.outcome = HashResult::Outcome::dropped;
            return;
        }
        const ssize_t n = readChunk(fd.get(), total, result.st.st_size, mayLend, scratch);
        if (n < 0) {
            result.outcome = HashResult::Outcome::readFailed;
            result.error = errno;
            return;
        }
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        if (wantHead && !probeHit) {
            if (headSize == 0 && got >= headWanted) {
                probeHit = options_.probe(std::string_view(
                    reinterpret_cast<const char*>(scratch.buffer.data()), headWanted));
            } else if (headSize < headWanted) {
                if (scratch.head.size() < headWanted) scratch.head.resize(options_.probeBytes);
                const std::size_t copy = std::min(got, headWanted - headSize);
                std::memcpy(scratch.head.data() + headSize, scratch.buffer.data(), copy);
                headSize += copy;
            }
        }
        scratch.hasher.update(scratch.buffer.data(), got);
        total += n;
        if (options_.bytesRead != nullptr)
            options_.bytesRead->fetch_add(n, std::memory_order_relaxed);
        // A short read that brings the content to the size fstat reported is the end of the
        // file; it spares the final empty read. (A short read before that size is not taken as
        // the end; a file that grew is caught below.)
        if (got < digestChunkSize && total == result.st.st_size) break;
    }
    // The end of a file's reading: its digest stands only for content that held still.
    if (changedWhileRead(fd.get(), result.st, total)) {
        result.outcome = HashResult::Outcome::changed;
        return;
    }
    result.digest = scratch.hasher.finish();
    result.sha256 = digestHex(result.digest);
    result.outcome = HashResult::Outcome::hashed;
    if (wantHead)
        result.probeHit =
            probeHit ? *probeHit : options_.probe(std::string_view(scratch.head.data(), headSize));
}

}  // namespace pallisto
