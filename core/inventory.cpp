#include "core/inventory.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/codec.h"
#include "core/cpu_count.h"
#include "core/credential_content.h"
#include "core/digest_cache.h"
#include "core/error.h"
#include "core/folder_ahead.h"
#include "core/hash_pool.h"
#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/numbers.h"
#include "core/own_work_file.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/work_file_stream.h"
#include "core/work_folder.h"

namespace pallisto {

std::optional<std::string_view> rootSkipReason(std::string_view name, bool isFolder,
                                               const std::set<std::string>& excludeKeys) {
    const std::string key = nameKey(name);
    if (excludeKeys.count(key) != 0) return RootSkipText::excluded;
    if (isFolder) {
        const auto& reserved = reservedFolderNames();
        if (std::find(reserved.begin(), reserved.end(), key) != reserved.end())
            return RootSkipText::reservedFolder;
    }
    if (!name.empty() && name.front() == '.') return RootSkipText::hidden;
    if (isPartialDownloadKey(key)) return RootSkipText::partialDownload;
    return std::nullopt;
}

bool isPartialDownloadKey(std::string_view key) {
    static constexpr std::array<std::string_view, 5> partialSuffixes = {
        ".crdownload", ".download", ".part", ".partial", ".opdownload"};
    return std::any_of(partialSuffixes.begin(), partialSuffixes.end(),
                       [&](std::string_view suffix) { return key.ends_with(suffix); });
}

std::optional<std::string_view> topLevelSkipReason(std::string_view name, bool isFolder, bool root,
                                                   const std::set<std::string>& excludeKeys) {
    if (root) return rootSkipReason(name, isFolder, excludeKeys);
    if (isPartialDownloadKey(nameKey(name))) return RootSkipText::partialDownload;
    return std::nullopt;
}

namespace {

using Inventory::ScanResult;

constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

using Child = ListedChild;

// One folder of the walk: its descriptor, its relative path and the names still to visit.
struct Frame {
    Folder folder;       // empty while given up to bound the descriptors held; reopened on return
    std::string prefix;  // relative path ("" for the source itself)
    std::string name;    // its own name in the folder above (for reopening)
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<Child> children;
    std::size_t next = 0;
};

bool isContentTestExtension(std::string_view name) {
    return Rules::isContentTestCandidate(name, 0);
}

bool probeContent(std::string_view head) {
    return Rules::hasCredentialMarkersInText(head);
}

ManifestEntry entry(std::string path, EntryKind kind, std::string mtime = {},
                    std::string_view note = {}) {
    ManifestEntry e;
    e.path = std::move(path);
    e.kind = kind;
    e.mtime = std::move(mtime);
    e.note = std::string(note);
    return e;
}

// A path below `prefix` ("" for the source), made with one allocation.
std::string childPath(const std::string& prefix, std::string_view name) {
    std::string path;
    if (prefix.empty()) {
        path.assign(name);
        return path;
    }
    path.reserve(prefix.size() + 1 + name.size());
    path.append(prefix).append(1, '/').append(name);
    return path;
}

// The walk's entries not yet given to the writer, oldest first: a ring over storage that is
// kept, so recording an entry allocates nothing once the ring is large enough (a deque of
// entries allocated a block for every two).
class EntryRing {
  public:
    std::size_t size() const { return size_; }
    ManifestEntry& operator[](std::size_t i) { return slots_[(head_ + i) & mask()]; }
    void push(ManifestEntry&& e) {
        if (size_ == slots_.size()) grow();
        slots_[(head_ + size_) & mask()] = std::move(e);
        ++size_;
    }
    // Moves the oldest entry out.
    ManifestEntry pop() {
        ManifestEntry e = std::move(slots_[head_]);
        head_ = (head_ + 1) & mask();
        --size_;
        return e;
    }

  private:
    std::size_t mask() const { return slots_.size() - 1; }
    void grow() {
        std::vector<ManifestEntry> larger(slots_.empty() ? 1024 : slots_.size() * 2);
        for (std::size_t i = 0; i < size_; ++i) larger[i] = std::move((*this)[i]);
        slots_ = std::move(larger);
        head_ = 0;
    }

    std::vector<ManifestEntry> slots_;  // a power of two in size
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// Where the walk's finished rows go, in walk order. A top-level folder found to hold a name that
// is not valid UTF-8 becomes one skipped row with nothing recorded beneath it, so it is never
// planned or moved: the rows of it given already are taken back.
class RowSink {
  public:
    virtual ~RowSink() = default;
    std::int64_t rows() const { return rows_; }
    std::int64_t skipped() const { return skipped_; }

    void add(ManifestEntry e) {
        if (e.path.find('/') == std::string::npos) {
            dropping_ = false;
            mark_ = position();
            markRows_ = rows_;
            markSkipped_ = skipped_;
            topPath_ = e.path;
            topMtime_ = e.mtime;
            if (holding_.contains(e.path)) {
                keepInPlace();
                return;
            }
        } else if (dropping_) {
            return;
        }
        count(e);
        append(std::move(e));
    }

    // A name that is not valid UTF-8 was found inside the top-level item `name`; its own row
    // may have been given already, with some of its items.
    void holdsUnrepresentable(const std::string& name) {
        if (!holding_.insert(name).second || name != topPath_ || dropping_) return;
        rewind(mark_);
        rows_ = markRows_;
        skipped_ = markSkipped_;
        keepInPlace();
    }

  protected:
    virtual std::uint64_t position() const = 0;
    virtual void append(ManifestEntry&& e) = 0;
    virtual void rewind(std::uint64_t position) = 0;

  private:
    void keepInPlace() {
        ManifestEntry kept{topPath_,
                           EntryKind::skipped,
                           std::nullopt,
                           topMtime_,
                           "",
                           std::string(SkipNote::unrepresentableInside),
                           ""};
        count(kept);
        append(std::move(kept));
        dropping_ = true;
    }
    void count(const ManifestEntry& e) {
        ++rows_;
        if (e.isSkipped()) ++skipped_;
    }

    std::int64_t rows_ = 0;
    std::int64_t skipped_ = 0;
    std::unordered_set<std::string> holding_;  // top-level names
    std::string topPath_;                      // the top-level item being given
    std::string topMtime_;
    bool dropping_ = false;   // its rows are left out
    std::uint64_t mark_ = 0;  // the position before its row
    std::int64_t markRows_ = 0;
    std::int64_t markSkipped_ = 0;
};

// The entries kept in memory.
class EntryList final : public RowSink {
  public:
    std::vector<ManifestEntry> entries;

  protected:
    std::uint64_t position() const override { return entries.size(); }
    void append(ManifestEntry&& e) override { entries.push_back(std::move(e)); }
    void rewind(std::uint64_t position) override {
        entries.resize(static_cast<std::size_t>(position));
    }
};

// The rows encoded into the manifest's temporary file, after its marker line and header.
class ManifestRows final : public RowSink {
  public:
    ManifestRows(WorkFileStream& file, RunMode mode, StillWriting::Collector& writing)
        : file_(file), writing_(writing) {
        file_.buffer() = ManifestFile::encode({}, mode);
    }

  protected:
    std::uint64_t position() const override { return file_.size(); }
    void append(ManifestEntry&& e) override {
        writing_.row(e.path, e.mtime);
        ManifestFile::appendRows(file_.buffer(), std::span(&e, 1));
        file_.flushIfFull();
    }
    void rewind(std::uint64_t position) override { file_.rewind(position); }

  private:
    WorkFileStream& file_;
    StillWriting::Collector& writing_;
};

// Gives the walk's finished rows to a sink on a thread of its own, batch after batch, so that
// encoding and writing them keep pace with the walk; at most a few batches wait.
class RowWriter {
  public:
    // `stop` is asked about every 10 ms while the walk waits for the writer.
    RowWriter(RowSink& sink, std::function<bool()> stop) : sink_(sink), stop_(std::move(stop)) {
        try {
            thread_ = std::jthread([this] { work(); });
        } catch (const std::system_error&) {
            // No thread: the walk gives the rows itself.
        }
    }
    ~RowWriter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // The rows of a batch: an emptied one given back by the writer thread when there is one, so
    // that batches are not allocated (and their pages faulted in) again and again.
    std::vector<ManifestEntry> emptyBatch() {
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                std::vector<ManifestEntry> rows = std::move(spare_.back());
                spare_.pop_back();
                return rows;
            }
        }
        std::vector<ManifestEntry> rows;
        rows.reserve(batchRows);
        return rows;
    }

    // Rows, then (when not empty) the top-level item `holder` found to hold unrepresentable
    // names. Rethrows a failure of the sink.
    void send(std::vector<ManifestEntry> rows, std::string holder = {}) {
        if (!thread_.joinable()) {
            Batch batch{std::move(rows), std::move(holder)};
            return give(batch);
        }
        std::unique_lock lock(mutex_);
        while (queue_.size() >= 4 && !failure_) {
            if (changed_.wait_for(lock, std::chrono::milliseconds(10)) == std::cv_status::timeout) {
                lock.unlock();
                if (stop_()) throw PallistoError::cancelled();
                lock.lock();
            }
        }
        if (failure_) std::rethrow_exception(failure_);
        queue_.push_back(Batch{std::move(rows), std::move(holder)});
        changed_.notify_all();
    }
    // Waits until every row is given; rethrows a failure of the sink.
    void finish() {
        if (!thread_.joinable()) return;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
        if (failure_) std::rethrow_exception(failure_);
    }

    static constexpr std::size_t batchRows = 4096;

  private:
    struct Batch {
        std::vector<ManifestEntry> rows;
        std::string holder;
    };
    void give(Batch& batch) {
        for (auto& e : batch.rows) sink_.add(std::move(e));
        if (!batch.holder.empty()) sink_.holdsUnrepresentable(batch.holder);
    }
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            Batch batch = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                give(batch);
                batch.rows.clear();  // the strings are let go here, the storage kept
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (!failure && batch.rows.capacity() >= batchRows && spare_.size() < 4)
                spare_.push_back(std::move(batch.rows));
            busy_ = false;
            failure_ = failure;
            changed_.notify_all();
            if (failure_) return;
        }
    }

    RowSink& sink_;
    std::function<bool()> stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    std::vector<std::vector<ManifestEntry>> spare_;  // emptied batches, for emptyBatch()
    bool busy_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::jthread thread_;  // last: joined before the rest ends
};

// The digest cache as the hashing pool asks it.
class CachedDigests final : public KnownDigests {
  public:
    explicit CachedDigests(const DigestCache& cache) : cache_(cache) {}
    bool find(const struct stat& st, bool needsProbe, std::string& sha256,
              bool& probeHit) const override {
        const DigestCache::Entry* e = cache_.use(st, needsProbe);
        if (e == nullptr) return false;
        sha256 = DigestCache::digestHex(*e);
        probeHit = needsProbe && DigestCache::markersPresent(*e);
        return true;
    }

  private:
    const DigestCache& cache_;
};

// The walk: one depth-first pass in text order on the calling thread, with file contents
// hashed on a pool. Every entry is recorded in walk order when its item is visited; a file's
// entry is completed when its digest comes back, which happens in submission order.
class Walker {
  public:
    Walker(const RunControl& control, unsigned workers, std::optional<unsigned> listers, bool root,
           const std::set<std::string>& exclude, RowSink& sink, DigestCache* cache)
        : control_(control),
          root_(root),
          cache_(cache),
          known_(cache != nullptr && !cache->empty() ? std::optional<CachedDigests>(*cache)
                                                     : std::nullopt),
          writer_(sink, [&control] { return control.cancelled(); }),
          pool_(HashPool::Options{.workers = workers,
                                  .window = 4096,
                                  .probe = probeContent,
                                  .probeBytes = Rules::contentTestReadLimit,
                                  .probeMaxSize = Rules::contentTestSizeLimit,
                                  .stopRequested = [&control] { return control.cancelled(); },
                                  .bytesRead = control.bytesRead,
                                  .known = known_ ? &*known_ : nullptr}) {
        batch_ = writer_.emptyBatch();
        if (root_)
            for (const auto& name : exclude) excludeKeys_.insert(nameKey(name));
        // Folders held open get half of what the hashing files and the reserve leave over.
        const std::size_t limit = openFileLimit();
        const std::size_t taken = HashPool::reservedFiles + pool_.workers() + 1;
        folderBudget_ = std::clamp<std::size_t>((limit > taken ? limit - taken : 0) / 2, 2, 4096);
        frameCap_ = std::clamp<std::size_t>(folderBudget_ / 2, 1, 256);
        // Threads list folders ahead of the walk on the cores the hashing leaves free: where the
        // hashing takes every core, more threads only slowed the whole down. The listings made
        // ahead count against the same budget.
        const unsigned hardware = usableCpus();
        const unsigned busy = pool_.hashers() + 1;
        ahead_.emplace(FolderAhead::Options{
            .threads = listers.value_or(hardware > busy ? std::min(hardware - busy, 4U) : 0U),
            .ahead = std::clamp<std::size_t>(folderBudget_ / 4, 1, 64),
            .folderBudget = folderBudget_,
            .examine =
                [](std::string_view name, unsigned char type) {
                    return type != DT_REG && name != Inventory::finderMetadataName;
                },
            .enter = [this](const Child& child) { return entered(1, child); }});
    }
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    // A walk that ends early (a stop, a failure) still gives the digest cache the files that
    // were finished: the hashing threads finish them in any order, the walk takes them in its
    // own, so many may be done behind the one it waited for.
    ~Walker() {
        if (cache_ == nullptr || pool_.pending() == 0) return;
        try {
            pool_.cancel();
            while (pool_.pending() > 0) {
                const HashResult result = pool_.take();
                const std::int64_t stamp = stamps_.front();
                stamps_.pop_front();
                if (result.outcome == HashResult::Outcome::hashed && !result.reused)
                    remember(result, stamp);
            }
        } catch (...) {
            // The cache only saves work: what cannot be given to it is read again next time.
        }
    }

    // Walks and gives every row to the sink; returns the names left out.
    std::int64_t run(const std::string& source) {
        const int raw = sys().open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (raw < 0) throwSystemError(errno, "open", source);
        Frame top;
        top.folder = ahead_->makeFolder(raw);
        // Top-level files a skip rule may apply to are examined too.
        Listing listing;
        listExamined(raw, listing, [this](std::string_view name, unsigned char type) {
            return name != Inventory::finderMetadataName &&
                   (type != DT_REG || topLevelChecked(0, name));
        });
        if (listing.listError != 0) throwSystemError(listing.listError, "getdents64", source);
        unrepresentable_ += listing.unrepresentable;
        top.children = std::move(listing.children);
        stack_.push_back(std::move(top));
        ahead_->queue(stack_[0].folder, stack_[0].children,
                      [this](const Child& child) { return entered(0, child); });
        walk();
        while (pool_.pending() > 0) complete(take());
        release();
        writer_.send(std::move(batch_));
        writer_.finish();
        return unrepresentable_;
    }

  private:
    // Every entry is recorded when its item is visited; a file's is finished when its digest
    // comes back, in submission order. Finished entries at the front go to the writer.
    void record(ManifestEntry e) { window_.push(std::move(e)); }

    void release() {
        const std::uint64_t end =
            pendingFiles_.empty() ? base_ + window_.size() : pendingFiles_.front();
        for (; base_ < end; ++base_) batch_.push_back(window_.pop());
        if (batch_.size() >= RowWriter::batchRows)
            writer_.send(std::exchange(batch_, writer_.emptyBatch()));
    }

    Folder makeFolder(int fd) { return ahead_->makeFolder(fd); }

    // Top-level items a skip rule may apply to: every one in root mode, partial downloads
    // (a browser still writing them) in both modes.
    bool topLevelChecked(std::size_t depth, std::string_view name) const {
        return depth == 0 && (root_ || isPartialDownloadKey(nameKey(name)));
    }

    // Whether the walk enters a listed item at `depth` (if its folder can still be used).
    bool entered(std::size_t depth, const Child& child) const {
        if (!child.examined || child.statError != 0 || !S_ISDIR(child.mode) ||
            child.name == Inventory::finderMetadataName)
            return false;
        return !topLevelChecked(depth, child.name) ||
               !topLevelSkipReason(child.name, true, root_, excludeKeys_);
    }

    void walk() {
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.children.size()) {
                stack_.pop_back();
                if (!stack_.empty() && !stack_.back().folder) reopen(stack_.size() - 1);
                continue;
            }
            Child child = std::move(frame.children[frame.next++]);
            if (child.name == Inventory::finderMetadataName) continue;
            if (control_.cancelled()) {
                pool_.cancel();
                throw PallistoError::cancelled();
            }
            control_.report(static_cast<std::int64_t>(base_ + window_.size()), 0);
            visit(stack_.size() - 1, std::move(child));
        }
    }

    void visit(std::size_t depth, Child child) {
        Frame& frame = stack_[depth];
        std::string path = childPath(frame.prefix, child.name);
        const bool checked = topLevelChecked(depth, child.name);
        // A regular file is examined by the worker that hashes it: its attributes come from
        // fstat of the descriptor it opened.
        if (child.type == DT_REG && !checked) {
            submitFile(frame.folder, std::move(child.name), std::move(path));
            return;
        }
        // Everything else was examined when its folder was listed; a folder that could not be
        // opened again since cannot tell anything about its items.
        if (!frame.folder->valid()) {
            ahead_->abandon(child);
            child.statError = EBADF;
        }
        if (child.statError != 0) {
            throwIfResourceExhaustion(child.statError, "fstatat", path);
            record(entry(std::move(path), EntryKind::unreadable, {}, SkipNote::cannotStat));
            return;
        }
        std::string mtime = std::move(child.mtime);
        if (checked) {
            if (const auto reason =
                    topLevelSkipReason(child.name, S_ISDIR(child.mode), root_, excludeKeys_)) {
                record(entry(std::move(path), EntryKind::skipped, std::move(mtime),
                             SkipNote::forReason(*reason)));
                return;
            }
        }
        switch (child.mode & S_IFMT) {
            case S_IFREG:
                submitFile(frame.folder, std::move(child.name), std::move(path));
                return;
            case S_IFDIR:
                enterFolder(depth, child, std::move(path), std::move(mtime));
                return;
            case S_IFLNK:
                record(entry(std::move(path), EntryKind::symlink, std::move(mtime),
                             SkipNote::symlink));
                return;
            default:
                record(entry(std::move(path), EntryKind::other, std::move(mtime),
                             SkipNote::notRegular));
                return;
        }
    }

    // Files waiting for their digest keep their folder open; before a folder is opened or
    // pinned past the descriptor budget, digests are finished until it fits again.
    void keepToBudget(std::size_t opening) {
        while (ahead_->liveFolders() + opening > folderBudget_ && pool_.pending() > 0)
            complete(take());
    }

    void submitFile(const Folder& folder, std::string name, std::string path) {
        while (pool_.full()) complete(take());
        keepToBudget(0);
        const bool probe = isContentTestExtension(name);
        const std::uint64_t tag = base_ + window_.size();
        pool_.submit(
            HashJob{.folder = folder, .name = std::move(name), .tag = tag, .probe = probe});
        pendingFiles_.push_back(tag);
        if (cache_ != nullptr) stamps_.push_back(cache_->now());
        record(entry(std::move(path), EntryKind::file));
        while (pool_.ready()) complete(take());
        release();
    }

    void enterFolder(std::size_t depth, Child& child, std::string path, std::string mtime) {
        keepToBudget(1);
        const Folder& parent = stack_[depth].folder;
        if (!parent->valid()) ahead_->abandon(child);
        std::optional<Listing> listed =
            ahead_->take(parent->get(), child, [this] { return control_.cancelled(); });
        if (!listed) {
            pool_.cancel();
            throw PallistoError::cancelled();
        }
        Listing& listing = *listed;
        if (listing.openError != 0) {
            throwIfResourceExhaustion(listing.openError, "open", path);
            record(entry(std::move(path), EntryKind::unreadable, std::move(mtime),
                         SkipNote::cannotList));
            return;
        }
        unrepresentable_ += listing.unrepresentable;
        if (listing.unrepresentable > 0) {
            std::string top = path.substr(0, path.find('/'));
            if (holdingUnrepresentable_.insert(top).second) {
                // After the rows before it, so the writer knows where that item stands.
                release();
                writer_.send(std::exchange(batch_, writer_.emptyBatch()));
                writer_.send({}, std::move(top));
            }
        }
        if (listing.listError != 0) {
            throwIfResourceExhaustion(listing.listError, "getdents64", path);
            record(entry(std::move(path), EntryKind::unreadable, std::move(mtime),
                         SkipNote::cannotList));
            return;
        }
        record(entry(path, EntryKind::dir, std::move(mtime)));
        Frame frame;
        frame.folder = std::move(listing.folder);
        frame.children = std::move(listing.children);
        frame.prefix = std::move(path);
        frame.name = std::move(child.name);
        frame.device = child.device;
        frame.inode = child.inode;
        stack_.push_back(std::move(frame));
        // Very deep trees: hold descriptors only for the deepest folders (and the source).
        if (stack_.size() > frameCap_ + 1) stack_[stack_.size() - 1 - frameCap_].folder.reset();
    }

    // Opens a folder given up earlier again, one component at a time from the nearest open
    // folder above it, checking that each is still the folder that was listed. When that fails,
    // the folder's remaining items cannot be examined and are recorded as such.
    void reopen(std::size_t index) {
        std::size_t open = index;
        while (!stack_[open].folder) --open;  // the source's own frame is never given up
        for (std::size_t k = open + 1; k <= index; ++k) {
            keepToBudget(1);
            const int raw = sys().openat(stack_[k - 1].folder->get(), stack_[k].name.c_str(),
                                         folderOpenFlags, 0);
            if (raw < 0) throwIfResourceExhaustion(errno, "open", stack_[k].prefix);
            struct stat st {};
            if (raw >= 0 && sys().fstat(raw, &st) == 0 && st.st_dev == stack_[k].device &&
                st.st_ino == stack_[k].inode) {
                stack_[k].folder = makeFolder(raw);
            } else {
                if (raw >= 0) sys().close(raw);
                for (std::size_t j = k; j <= index; ++j) stack_[j].folder = makeFolder(-1);
                return;
            }
            if (k - 1 > 0 && k - 1 + frameCap_ <= index) stack_[k - 1].folder.reset();
        }
    }

    // The next result; a stop asked for while waiting for it ends the walk.
    HashResult take() {
        HashResult result = pool_.take();
        if (pool_.cancelled()) throw PallistoError::cancelled();
        return result;
    }

    void complete(HashResult result) {
        pendingFiles_.pop_front();
        std::int64_t stamp = 0;
        if (cache_ != nullptr) {
            stamp = stamps_.front();
            stamps_.pop_front();
        }
        ManifestEntry& e = window_[static_cast<std::size_t>(result.job.tag - base_)];
        // Out of descriptors or memory says nothing about the file: the walk ends with it.
        throwIfResourceExhaustion(result.error, "open", e.path);
        if (result.outcome != HashResult::Outcome::dropped) countFile(result, stamp);
        switch (result.outcome) {
            case HashResult::Outcome::hashed:
                e.size = result.st.st_size;
                e.mtime = std::move(result.mtime);
                e.sha256 = std::move(result.sha256);
                if (result.probeHit) e.flags = std::string(Rules::contentFlag);
                return;
            case HashResult::Outcome::openFailed: {
                // The attributes tell a vanished item from one that cannot be opened; an item
                // that is no longer a regular file (a link, a FIFO) is not followed or waited on.
                struct stat st {};
                const int dirFd = result.job.folder ? result.job.folder->get() : AT_FDCWD;
                if (sys().fstatat(dirFd, result.job.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    throwIfResourceExhaustion(errno, "fstatat", e.path);
                    unreadable(e, SkipNote::cannotStat);
                    return;
                }
                unreadable(e, SkipNote::cannotRead);
                e.mtime = manifestMtime(st);
                if (S_ISREG(st.st_mode)) e.size = st.st_size;
                return;
            }
            case HashResult::Outcome::statFailed:
                unreadable(e, SkipNote::cannotStat);
                return;
            case HashResult::Outcome::notRegular:
                unreadable(e, SkipNote::cannotRead);
                e.mtime = std::move(result.mtime);
                return;
            case HashResult::Outcome::readFailed:
                unreadable(e, SkipNote::cannotRead);
                e.size = result.st.st_size;
                e.mtime = std::move(result.mtime);
                return;
            case HashResult::Outcome::changed:
                // No size either: the one seen before the reads is no longer the file's.
                unreadable(e, SkipNote::changedWhileRead);
                e.mtime = std::move(result.mtime);
                return;
            case HashResult::Outcome::dropped:
                return;  // only after cancellation, which fails the walk
        }
    }

    // Counts a finished file and tells the digest cache what reading it produced: only a
    // digest made whole enters it.
    void countFile(const HashResult& result, std::int64_t stamp) {
        ++files_;
        if (result.reused) ++unchanged_;
        if (control_.reuse != nullptr) {
            control_.reuse->files.fetch_add(1, std::memory_order_relaxed);
            if (result.reused) control_.reuse->unchanged.fetch_add(1, std::memory_order_relaxed);
        }
        if (cache_ == nullptr || result.outcome != HashResult::Outcome::hashed) return;
        if (!result.reused) remember(result, stamp);
    }

    void remember(const HashResult& result, std::int64_t stamp) {
        const bool probed = result.job.probe && result.st.st_size <= Rules::contentTestSizeLimit;
        cache_->record(result.st, result.digest,
                       !probed           ? ContentMarkers::unknown
                       : result.probeHit ? ContentMarkers::present
                                         : ContentMarkers::absent,
                       stamp);
    }

  public:
    std::int64_t files() const { return files_; }
    std::int64_t unchanged() const { return unchanged_; }

  private:
    static void unreadable(ManifestEntry& e, std::string_view note) {
        e.kind = EntryKind::unreadable;
        e.note = std::string(note);
    }

    const RunControl& control_;
    bool root_;
    DigestCache* cache_;                  // null: no digest cache (a scan without work folder)
    std::optional<CachedDigests> known_;  // what the pool asks, when the cache has records
    std::deque<std::int64_t> stamps_;     // the clock before each pending file was submitted
    std::set<std::string> excludeKeys_;
    std::size_t folderBudget_ = 4096;
    std::size_t frameCap_ = 256;
    // Declared before everything holding folders: their count lives here.
    std::optional<FolderAhead> ahead_;
    RowWriter writer_;
    EntryRing window_;                        // entries not yet given to the writer
    std::uint64_t base_ = 0;                  // the walk-order index of window_'s first
    std::deque<std::uint64_t> pendingFiles_;  // files awaiting their digest, by index
    std::vector<ManifestEntry> batch_;
    std::int64_t unrepresentable_ = 0;
    std::int64_t files_ = 0;
    std::int64_t unchanged_ = 0;
    std::unordered_set<std::string> holdingUnrepresentable_;  // top-level names
    std::vector<Frame> stack_;
    // Declared last so that it ends first: its workers are joined before the folders they use
    // are closed.
    HashPool pool_;
};

struct WalkCounts {
    std::int64_t leftOut = 0;  // names that are not valid UTF-8
    std::int64_t files = 0;
    std::int64_t unchanged = 0;
};

// Walks the source, giving every row to `sink`, with digests taken from and given to `cache`
// when there is one.
WalkCounts walkSource(const std::string& source, bool root, const std::set<std::string>& exclude,
                      const RunControl& control, unsigned workers, std::optional<unsigned> listers,
                      RowSink& sink, DigestCache* cache = nullptr) {
    Walker walker(control, workers, listers, root, exclude, sink, cache);
    const std::int64_t leftOut = walker.run(source);
    control.report(sink.rows(), sink.rows());
    return WalkCounts{leftOut, walker.files(), walker.unchanged()};
}

}  // namespace

Inventory::ScanResult Inventory::scanCounted(const ScanRequest& request) {
    EntryList list;
    const WalkCounts counts =
        walkSource(request.source, request.root, request.exclude, request.control, request.workers,
                   request.listingThreads, list);
    return ScanResult{std::move(list.entries), counts.leftOut};
}

std::vector<ManifestEntry> Inventory::scan(const ScanRequest& request) {
    return scanCounted(request).entries;
}

InventoryResult Workflow::inventory(const InventoryRequest& request) {
    if (!request.root && !request.exclude.empty()) throw PallistoError::rootOnlyOption("--exclude");
    const std::string resolved = resolveSourceFolder(request.source);
    const WorkFolder work = WorkFolder::at(request.outDir);
    const std::string& folder = work.path;
    Workflow::checkWorkFolderPlace(folder, resolved, request.destinationRoots);
    const std::string manifest = work.manifest();

    // Held for the write too, which clears what killed writers left behind. A fresh work folder
    // is made first, so that a second inventory into it waits for the lock like any other.
    createDirectories(folder);
    std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(folder);
    if (request.replace) {
        if (Workflow::hasOpenRun(folder)) throw PallistoError::openRunBlocksReplace(work.log());
    } else if (itemExists(manifest)) {
        throw PallistoError::outputExists(manifest);
    }
    // Before the walk: a file of the user's that would be refused at the end is refused now.
    if (request.replace) checkReplaceable(manifest);

    const std::set<std::string> exclude(request.exclude.begin(), request.exclude.end());
    const TimePoint started = std::chrono::system_clock::now();
    StillWriting::Collector writing;
    // Digests are written to the cache as they are made, so a stopped inventory resumes.
    std::optional<DigestCache> cache;
    if (struct stat sourceStat{}; sys().fstatat(AT_FDCWD, resolved.c_str(), &sourceStat, 0) == 0)
        cache = DigestCache::open(folder, resolved, sourceStat, !request.rehash, request.clock);
    // The rows go to the temporary file as the walk finishes them; it is put in place only
    // after a complete walk, and removed when the walk fails.
    WorkFileStream file(manifest, request.replace);
    ManifestRows rows(file, request.root ? RunMode::root : RunMode::normal, writing);
    const WalkCounts counts =
        walkSource(resolved, request.root, exclude, request.control, request.workers,
                   request.listingThreads, rows, cache ? &*cache : nullptr);
    const StillWriting::Facts facts =
        writing.finish(resolved, started, std::chrono::system_clock::now(), request.settle);
    StillWriting::discard(folder);  // none may stay beside a manifest they do not belong to
    file.commit();
    StillWriting::save(facts, folder);
    if (cache) cache->finish();
    if (lock) lock->release();
    InventoryResult result{manifest, rows.rows(), rows.skipped(), counts.leftOut};
    result.stillBeingWritten = static_cast<std::int64_t>(facts.items.size());
    result.fileCount = counts.files;
    result.unchangedCount = counts.unchanged;
    result.digestCacheNote = cache ? cache->note() : DigestCacheNote::none;
    return result;
}

}  // namespace pallisto
