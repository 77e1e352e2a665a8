#include "core/inventory.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <numeric>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/codec.h"
#include "core/credential_content.h"
#include "core/error.h"
#include "core/folder_ahead.h"
#include "core/hash_pool.h"
#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/timestamp.h"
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

// The walk: one depth-first pass in text order on the calling thread, with file contents
// hashed on a pool. Every entry is recorded in walk order when its item is visited; a file's
// entry is completed when its digest comes back, which happens in submission order.
class Walker {
  public:
    Walker(const RunControl& control, unsigned workers, bool root,
           const std::set<std::string>& exclude)
        : control_(control),
          root_(root),
          pool_(HashPool::Options{.workers = workers,
                                  .window = 4096,
                                  .probe = probeContent,
                                  .probeBytes = Rules::contentTestReadLimit,
                                  .probeMaxSize = Rules::contentTestSizeLimit,
                                  .stopRequested = [&control] { return control.cancelled(); },
                                  .bytesRead = control.bytesRead}) {
        if (root_)
            for (const auto& name : exclude) excludeKeys_.insert(nameKey(name));
        // Folders held open get half of what the hashing files and the reserve leave over.
        const std::size_t limit = openFileLimit();
        const std::size_t taken = HashPool::reservedFiles + pool_.workers() + 1;
        folderBudget_ = std::clamp<std::size_t>((limit > taken ? limit - taken : 0) / 2, 2, 4096);
        frameCap_ = std::clamp<std::size_t>(folderBudget_ / 2, 1, 256);
        // A few threads list folders ahead of the walk; the listings made ahead count against
        // the same budget.
        const unsigned hardware = std::thread::hardware_concurrency();
        ahead_.emplace(
            FolderAhead::Options{.threads = hardware < 2 ? 0U : std::clamp(hardware / 5, 1U, 4U),
                                 .ahead = std::clamp<std::size_t>(folderBudget_ / 4, 1, 64),
                                 .folderBudget = folderBudget_,
                                 .examine = [](std::string_view name, unsigned char type) {
                                     return type != DT_REG && name != Inventory::finderMetadataName;
                                 }});
    }

    ScanResult run(const std::string& source) {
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
        queueAhead(0);
        walk();
        while (pool_.pending() > 0) complete(take());
        if (!holdingUnrepresentable_.empty()) keepUnrepresentableInPlace();
        return ScanResult{std::move(entries_), unrepresentable_};
    }

  private:
    // Each top-level folder holding a name that is not valid UTF-8 becomes one skipped entry,
    // with nothing recorded beneath it, so it is never planned or moved.
    void keepUnrepresentableInPlace() {
        std::vector<ManifestEntry> kept;
        kept.reserve(entries_.size());
        for (auto& e : entries_) {
            const auto slash = e.path.find('/');
            if (!holdingUnrepresentable_.contains(e.path.substr(0, slash))) {
                kept.push_back(std::move(e));
            } else if (slash == std::string::npos) {
                kept.push_back(ManifestEntry{std::move(e.path), EntryKind::skipped, std::nullopt,
                                             std::move(e.mtime), "",
                                             std::string(SkipNote::unrepresentableInside), ""});
            }
        }
        entries_ = std::move(kept);
    }

    Folder makeFolder(int fd) { return ahead_->makeFolder(fd); }

    // Top-level items a skip rule may apply to: every one in root mode, partial downloads
    // (a browser still writing them) in both modes.
    bool topLevelChecked(std::size_t depth, std::string_view name) const {
        return depth == 0 && (root_ || isPartialDownloadKey(nameKey(name)));
    }

    // Has the subfolders of the frame at `depth` that the walk will enter listed ahead.
    void queueAhead(std::size_t depth) {
        Frame& frame = stack_[depth];
        ahead_->queue(frame.folder, frame.children, [&](const Child& child) {
            if (!child.examined || child.statError != 0 || !S_ISDIR(child.mode) ||
                child.name == Inventory::finderMetadataName)
                return false;
            return !topLevelChecked(depth, child.name) ||
                   !topLevelSkipReason(child.name, true, root_, excludeKeys_);
        });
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
            control_.report(static_cast<std::int64_t>(entries_.size()), 0);
            visit(stack_.size() - 1, std::move(child));
        }
    }

    void visit(std::size_t depth, Child child) {
        Frame& frame = stack_[depth];
        std::string path = frame.prefix.empty() ? child.name : frame.prefix + "/" + child.name;
        const bool checked = topLevelChecked(depth, child.name);
        // A regular file is examined by the worker that hashes it: its attributes come from
        // fstat of the descriptor it opened.
        if (child.type == DT_REG && !checked) {
            submitFile(frame.folder, std::move(child.name), std::move(path));
            return;
        }
        // Everything else was examined when its folder was listed; a folder that could not be
        // opened again since cannot tell anything about its items.
        if (!frame.folder->valid()) child.statError = EBADF;
        if (child.statError != 0) {
            throwIfResourceExhaustion(child.statError, "fstatat", path);
            entries_.push_back(
                entry(std::move(path), EntryKind::unreadable, {}, SkipNote::cannotStat));
            return;
        }
        std::string mtime = std::move(child.mtime);
        if (checked) {
            if (const auto reason =
                    topLevelSkipReason(child.name, S_ISDIR(child.mode), root_, excludeKeys_)) {
                entries_.push_back(entry(std::move(path), EntryKind::skipped, std::move(mtime),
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
                entries_.push_back(entry(std::move(path), EntryKind::symlink, std::move(mtime),
                                         SkipNote::symlink));
                return;
            default:
                entries_.push_back(entry(std::move(path), EntryKind::other, std::move(mtime),
                                         SkipNote::notRegular));
                return;
        }
    }

    void submitFile(const Folder& folder, std::string name, std::string path) {
        while (pool_.full()) complete(take());
        const bool probe = isContentTestExtension(name);
        pool_.submit(HashJob{
            .folder = folder, .name = std::move(name), .tag = entries_.size(), .probe = probe});
        entries_.push_back(entry(std::move(path), EntryKind::file));
        while (pool_.ready()) complete(take());
    }

    void enterFolder(std::size_t depth, Child& child, std::string path, std::string mtime) {
        // Files waiting for their digest keep their folder open; finish some before opening
        // more folders than the descriptor budget allows.
        while (ahead_->liveFolders() >= folderBudget_ && pool_.pending() > 0) complete(take());
        const Folder& parent = stack_[depth].folder;
        if (!parent->valid()) child.ahead.reset();
        std::optional<Listing> listed =
            ahead_->take(parent->get(), child, [this] { return control_.cancelled(); });
        if (!listed) {
            pool_.cancel();
            throw PallistoError::cancelled();
        }
        Listing& listing = *listed;
        if (listing.openError != 0) {
            throwIfResourceExhaustion(listing.openError, "open", path);
            entries_.push_back(entry(std::move(path), EntryKind::unreadable, std::move(mtime),
                                     SkipNote::cannotList));
            return;
        }
        unrepresentable_ += listing.unrepresentable;
        if (listing.unrepresentable > 0)
            holdingUnrepresentable_.insert(path.substr(0, path.find('/')));
        if (listing.listError != 0) {
            throwIfResourceExhaustion(listing.listError, "getdents64", path);
            entries_.push_back(entry(std::move(path), EntryKind::unreadable, std::move(mtime),
                                     SkipNote::cannotList));
            return;
        }
        entries_.push_back(entry(path, EntryKind::dir, std::move(mtime)));
        Frame frame;
        frame.folder = std::move(listing.folder);
        frame.children = std::move(listing.children);
        frame.prefix = std::move(path);
        frame.name = std::move(child.name);
        frame.device = child.device;
        frame.inode = child.inode;
        stack_.push_back(std::move(frame));
        queueAhead(stack_.size() - 1);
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
        ManifestEntry& e = entries_[result.job.tag];
        // Out of descriptors or memory says nothing about the file: the walk ends with it.
        throwIfResourceExhaustion(result.error, "open", e.path);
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
            case HashResult::Outcome::dropped:
                return;  // only after cancellation, which fails the walk
        }
    }

    static void unreadable(ManifestEntry& e, std::string_view note) {
        e.kind = EntryKind::unreadable;
        e.note = std::string(note);
    }

    const RunControl& control_;
    bool root_;
    std::set<std::string> excludeKeys_;
    std::size_t folderBudget_ = 4096;
    std::size_t frameCap_ = 256;
    // Declared before everything holding folders: their count lives here.
    std::optional<FolderAhead> ahead_;
    std::vector<ManifestEntry> entries_;
    std::int64_t unrepresentable_ = 0;
    std::unordered_set<std::string> holdingUnrepresentable_;  // top-level names
    std::vector<Frame> stack_;
    // Declared last so that it ends first: its workers are joined before the folders they use
    // are closed.
    HashPool pool_;
};

ScanResult walkSource(const std::string& source, bool root, const std::set<std::string>& exclude,
                      const RunControl& control, unsigned workers) {
    Walker walker(control, workers, root, exclude);
    return walker.run(source);
}

}  // namespace

Inventory::ScanResult Inventory::scanCounted(const ScanRequest& request) {
    ScanResult result =
        walkSource(request.source, request.root, request.exclude, request.control, request.workers);
    const auto n = static_cast<std::int64_t>(result.entries.size());
    request.control.report(n, n);
    return result;
}

std::vector<ManifestEntry> Inventory::scan(const ScanRequest& request) {
    return scanCounted(request).entries;
}

std::vector<std::string> Inventory::encodeManifestParts(const std::vector<ManifestEntry>& entries,
                                                        RunMode mode, std::size_t rowsPerTask) {
    rowsPerTask = std::max<std::size_t>(rowsPerTask, 1);
    const std::size_t tasks = (entries.size() + rowsPerTask - 1) / rowsPerTask;
    if (tasks <= 1) return {ManifestFile::encode(entries, mode)};
    // The same rows as ManifestFile::encode, a slice per task after the marker line and header.
    std::vector<std::string> parts(tasks + 1);
    parts[0] = ManifestFile::encode({}, mode);
    auto encodeSlice = [&](std::size_t task) {
        std::string& out = parts[task + 1];
        const std::size_t end = std::min(entries.size(), (task + 1) * rowsPerTask);
        const std::size_t begin = task * rowsPerTask;
        out.reserve((end - begin) * 160);
        ManifestFile::appendRows(out, std::span(entries).subspan(begin, end - begin));
    };
    const std::size_t threads =
        std::min<std::size_t>(tasks, std::max(1U, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t task; (task = next.fetch_add(1)) < tasks;) encodeSlice(task);
    };
    {
        std::vector<std::jthread> pool;
        try {
            for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(worker);
        } catch (const std::system_error&) {
            // Fewer threads: the ones started and this one share every slice all the same.
        }
        worker();
    }
    return parts;
}

std::string Inventory::encodeManifest(const std::vector<ManifestEntry>& entries, RunMode mode,
                                      std::size_t rowsPerTask) {
    const std::vector<std::string> parts = encodeManifestParts(entries, mode, rowsPerTask);
    std::size_t size = 0;
    for (const auto& part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (const auto& part : parts) text += part;
    return text;
}

InventoryResult Workflow::inventory(const InventoryRequest& request) {
    if (!request.root && !request.exclude.empty()) throw PallistoError::rootOnlyOption("--exclude");
    const std::string resolved = resolveSourceFolder(request.source);
    const WorkFolder work = WorkFolder::at(request.outDir);
    const std::string& folder = work.path;
    Workflow::checkWorkFolderPlace(folder, resolved, request.destinationRoots);
    const std::string manifest = work.manifest();

    // Held for the write too, which clears what killed writers left behind.
    std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(folder);
    if (request.replace) {
        if (Workflow::hasOpenRun(folder)) throw PallistoError::openRunBlocksReplace(work.log());
    } else if (itemExists(manifest)) {
        throw PallistoError::outputExists(manifest);
    }

    const std::set<std::string> exclude(request.exclude.begin(), request.exclude.end());
    ScanResult scan = walkSource(resolved, request.root, exclude, request.control, request.workers);
    const auto n = static_cast<std::int64_t>(scan.entries.size());
    request.control.report(n, n);

    // Written slice after slice, never joined: no second copy of the whole text.
    writeWorkFile(Inventory::encodeManifestParts(scan.entries,
                                                 request.root ? RunMode::root : RunMode::normal),
                  manifest, request.replace);
    if (lock) lock->release();
    return InventoryResult{manifest, std::move(scan.entries), scan.unrepresentableNames};
}

}  // namespace pallisto
