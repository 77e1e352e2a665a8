#include "core/verify.h"

#include <climits>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/codec.h"
#include "core/digest.h"
#include "core/error.h"
#include "core/hash_pool.h"
#include "core/inventory.h"
#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/notes.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/text_index.h"
#include "core/work_folder.h"

namespace pallisto {

std::string_view rawText(VerifyProblem::Kind kind) {
    switch (kind) {
        case VerifyProblem::Kind::missing:
            return "missing";
        case VerifyProblem::Kind::mismatch:
            return "mismatch";
        case VerifyProblem::Kind::extra:
            return "extra";
    }
    return {};
}

namespace {

std::int64_t countKind(const std::vector<VerifyProblem>& problems, VerifyProblem::Kind kind) {
    return std::count_if(problems.begin(), problems.end(),
                         [kind](const VerifyProblem& p) { return p.kind == kind; });
}

}  // namespace

std::int64_t VerifyResult::missing() const {
    return countKind(problems, VerifyProblem::Kind::missing);
}
std::int64_t VerifyResult::mismatches() const {
    return countKind(problems, VerifyProblem::Kind::mismatch);
}
std::int64_t VerifyResult::extras() const {
    return countKind(problems, VerifyProblem::Kind::extra);
}

std::vector<std::string> VerifyResult::summaryLines() const {
    using std::to_string;
    return {
        "Verify: " + to_string(manifestEntries) + " manifest entries, " + to_string(loggedMoves) +
            " logged moves",
        "  at destination: " + to_string(atDestination) + " (" + to_string(hashedFiles) +
            " files hashed)",
        "  still in source: " + to_string(inSource),
        "  missing: " + to_string(missing()),
        "  mismatches: " + to_string(mismatches()),
        "  extra in source (not in manifest): " + to_string(extras()),
        "  counts reconcile: " + std::string(reconciles() ? "yes" : "no") + " (" +
            to_string(manifestEntries) + " entries vs " + to_string(atDestination) + " + " +
            to_string(inSource) + " found)",
        "  result: " + std::string(failed() ? "FAILED" : "ok"),
        "  report: " + reportURL,
    };
}

namespace {

// The names GNU stat prints for file types.
std::string_view typeName(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "regular file";
        case S_IFDIR:
            return "directory";
        case S_IFLNK:
            return "symbolic link";
        case S_IFIFO:
            return "fifo";
        case S_IFSOCK:
            return "socket";
        case S_IFCHR:
            return "character special file";
        case S_IFBLK:
            return "block special file";
        default:
            return "unknown";
    }
}

std::string kindDetail(mode_t mode, EntryKind expected) {
    return "kind is " + std::string(typeName(mode)) + ", manifest says " +
           std::string(rawText(expected));
}

std::string sizeText(const std::optional<std::int64_t>& size) {
    return size ? std::to_string(*size) : "?";
}

// ---- Listing the source folder for extras -------------------------------------------------

struct Frame {
    dev_t device;
    ino_t inode;
    std::string prefix;  // relative path of the folder followed by "/", empty for the root
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

// Walks every item below `root` at any depth, calling visit(relativePath, isFolder) for each;
// a folder is entered when visit returns true. Symbolic links are never followed; folders that
// cannot be opened are visited but not entered. Only one folder is open at a time (the walk
// climbs back through ".." and checks it arrived where it came from), so trees of any depth
// need neither deep recursion nor many descriptors. False when the walk fails.
template <typename Visit>
bool walkTree(const std::string& root, Visit&& visit) {
    constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    UniqueFd fd(sys().open(root.c_str(), dirFlags, 0));
    if (!fd.valid()) {
        throwIfResourceExhaustion(errno, "open", root);
        return false;
    }
    std::vector<Frame> stack;
    std::vector<FolderEntry> entries;

    auto enter = [&](std::string prefix) -> bool {
        struct stat st {};
        if (sys().fstat(fd.get(), &st) != 0) return false;
        entries.clear();
        if (listFolder(fd.get(), entries) != 0) return false;
        Frame frame{st.st_dev, st.st_ino, std::move(prefix), {}, 0};
        for (auto& e : entries) {
            bool folder = e.type == DT_DIR;
            if (e.type == DT_UNKNOWN) {
                struct stat child {};
                folder =
                    sys().fstatat(fd.get(), e.name.c_str(), &child, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(child.st_mode);
            }
            if (visit(frame.prefix + e.name, folder) && folder)
                frame.subfolders.push_back(std::move(e.name));
        }
        stack.push_back(std::move(frame));
        return true;
    };

    if (!enter({})) return false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.subfolders.size()) {
            const std::string& name = top.subfolders[top.next++];
            UniqueFd child(sys().openat(fd.get(), name.c_str(), dirFlags | O_NOFOLLOW, 0));
            if (!child.valid()) {
                throwIfResourceExhaustion(errno, "open", joinPath(root, top.prefix + name));
                continue;  // visited, but its content cannot be read
            }
            std::string prefix = top.prefix + name + "/";
            fd = std::move(child);
            if (!enter(std::move(prefix))) return false;
            continue;
        }
        stack.pop_back();
        if (stack.empty()) break;
        UniqueFd parent(sys().openat(fd.get(), "..", dirFlags, 0));
        if (!parent.valid())
            throwIfResourceExhaustion(errno, "open", joinPath(root, stack.back().prefix));
        struct stat st {};
        if (!parent.valid() || sys().fstat(parent.get(), &st) != 0 ||
            st.st_dev != stack.back().device || st.st_ino != stack.back().inode)
            return false;  // the tree changed under the walk
        fd = std::move(parent);
    }
    return true;
}

// ---- The reconciliation --------------------------------------------------------------------

// Throws the error of a manifest that a pass could not read through: the reader's or the
// decoder's (one rewritten between the two reads counts as gone).
[[noreturn]] void failedManifest(const std::string& path) {
    ManifestFile::load(path);
    throw PallistoError::manifestMissing(path);
}

struct Setup {
    std::string workFolder;
    std::string sourceFolder;
    // Read a piece at a time in each pass, never held whole; checked by the first pass, and
    // under the lock every pass reads the same rows.
    std::string manifestPath;
    std::int64_t manifestEntries = 0;
    bool root = false;
    // Logged moves keyed by the source's last component, in order of first appearance.
    std::vector<std::string> loggedNames;
    std::unordered_map<std::string, MoveLogEntry> logged;
};

// Looks items up below one folder through open descriptors of the folders that hold them, so
// that a lookup is one fstatat of a name rather than a walk of the whole path. The folders of
// the last item looked up stay open, a manifest listing each folder's items one after another:
// the root and the deepest `Budget::levels` of them. A level given up is opened again from the
// nearest one kept above it when the walk comes back to it, so a tree of any depth needs no
// more descriptors. Gives the same answers as linkStatus on the joined path.
class FolderCursor {
  public:
    using Folder = std::shared_ptr<const UniqueFd>;

    // Folders held open by lookups and by files waiting for their digest, so that verify keeps
    // to its share of the descriptors the process may open. `makeRoom` is called before a
    // folder is opened while the budget is used up; it lets some go if it can.
    struct Budget {
        std::atomic<std::size_t> live{0};
        std::size_t folders = 2;
        std::size_t levels = 2;  // levels one cursor keeps open, its root's included
        std::function<void()> makeRoom;
    };

    FolderCursor(std::string root, Budget& budget) : root_(std::move(root)), budget_(budget) {}

    // The open folder holding `relative` (not empty) and its name in it; nothing when the
    // folder is not there, and a null folder when it must be reached through the whole path.
    struct Place {
        Folder folder;
        std::string name;
    };
    std::optional<Place> place(std::string_view relative) {
        const std::string_view name = lastComponent(relative);
        // Names the kernel's own walk treats specially go the whole way.
        if (relative.empty() || relative.front() == '/' || relative.back() == '/' ||
            relative.find("//") != std::string_view::npos || name == "." || name == "..")
            return Place{nullptr, {}};
        const std::string_view parent = relative.size() > name.size()
                                            ? relative.substr(0, relative.size() - name.size() - 1)
                                            : std::string_view();
        const Level* level = open(parent);
        if (level == nullptr) return Place{nullptr, {}};
        if (!level->folder) return std::nullopt;
        return Place{level->folder, std::string(name)};
    }

    std::optional<struct stat> linkStatus(std::string_view relative) {
        const auto at = place(relative);
        if (!at) return std::nullopt;
        if (!at->folder) return pallisto::linkStatus(joinPath(root_, relative));
        struct stat st {};
        if (sys().fstatat(at->folder->get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            throwIfResourceExhaustion(errno, "fstatat", joinPath(root_, relative));
            return std::nullopt;
        }
        return st;
    }

  private:
    struct Level {
        std::string path;  // below the root, "" for the root itself
        Folder folder;     // null: not there, or given up (then `absent` is false)
        bool absent = false;
    };

    // The level of `folder`, opened as far as needed; null when it cannot be opened for a
    // reason that says nothing about the folder. Out of descriptors or memory ends the
    // operation with the system's error.
    const Level* open(std::string_view folder) {
        while (!levels_.empty() && !holds(levels_.back().path, folder)) pop();
        if (levels_.empty()) {
            makeRoom();
            const int fd = sys().open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
            if (fd < 0 && !absent(errno)) return failed(errno, root_);
            levels_.push_back(Level{{}, nullptr, fd < 0});
            keep(0, fd);
        }
        if (!reopen(levels_.size() - 1)) return nullptr;
        while (levels_.back().path.size() < folder.size() && levels_.back().folder) {
            const std::string& above = levels_.back().path;
            const std::size_t start = above.empty() ? 0 : above.size() + 1;
            const std::size_t end = std::min(folder.find('/', start), folder.size());
            const std::string component(folder.substr(start, end - start));
            makeRoom();
            const int fd = sys().openat(levels_.back().folder->get(), component.c_str(),
                                        O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
            if (fd < 0 && !absent(errno))
                return failed(errno, joinPath(root_, folder.substr(0, end)));
            levels_.push_back(Level{std::string(folder.substr(0, end)), nullptr, fd < 0});
            keep(levels_.size() - 1, fd);
        }
        return &levels_.back();
    }

    // Opens level `index` again if it was given up, from the nearest level kept above it. False
    // when that fails for a reason that says nothing about the folders.
    bool reopen(std::size_t index) {
        if (levels_[index].folder || levels_[index].absent) return true;
        std::size_t from = index;
        while (!levels_[from].folder) --from;  // the root is never given up
        for (std::size_t k = from + 1; k <= index; ++k) {
            const std::string name = levels_[k].path.substr(
                levels_[k - 1].path.empty() ? 0 : levels_[k - 1].path.size() + 1);
            makeRoom();
            const int fd = sys().openat(levels_[k - 1].folder->get(), name.c_str(),
                                        O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
            if (fd < 0 && !absent(errno)) {
                failed(errno, joinPath(root_, levels_[k].path));
                return false;
            }
            if (fd < 0) {
                // Gone since: what lay below it is not there either.
                for (std::size_t j = k; j <= index; ++j) levels_[j].absent = true;
                return true;
            }
            keep(k, fd);
        }
        return true;
    }

    // Gives level `index` its descriptor (none for -1), giving up the shallowest level kept
    // below the root when the cursor keeps more than its share.
    void keep(std::size_t index, int fd) {
        if (fd < 0) return;
        levels_[index].folder = held(fd);
        ++kept_;
        for (std::size_t i = 1; kept_ > std::max<std::size_t>(budget_.levels, 2) && i < index;
             ++i) {
            if (!levels_[i].folder) continue;
            levels_[i].folder.reset();
            --kept_;
        }
    }

    void pop() {
        if (levels_.back().folder) --kept_;
        levels_.pop_back();
    }

    const Level* failed(int error, const std::string& path) {
        throwIfResourceExhaustion(error, "open", path);
        return nullptr;
    }

    void makeRoom() {
        if (budget_.live.load(std::memory_order_relaxed) >= budget_.folders && budget_.makeRoom)
            budget_.makeRoom();
    }

    // An opened folder, counted while it is held; null for none.
    Folder held(int fd) {
        if (fd < 0) return nullptr;
        budget_.live.fetch_add(1, std::memory_order_relaxed);
        return Folder(new UniqueFd(fd), [&live = budget_.live](const UniqueFd* folder) {
            delete folder;
            live.fetch_sub(1, std::memory_order_relaxed);
        });
    }

    // Whether `folder` is `level` or lies below it.
    static bool holds(std::string_view level, std::string_view folder) {
        return level.empty() || (folder.starts_with(level) &&
                                 (folder.size() == level.size() || folder[level.size()] == '/'));
    }

    // Errors of a lookup that mean nothing is there to be found.
    static bool absent(int error) {
        return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP ||
               error == ENAMETOOLONG;
    }

    std::string root_;
    Budget& budget_;
    std::vector<Level> levels_;
    std::size_t kept_ = 0;  // levels holding a descriptor
};

// A file whose finding waits for its digest. A file the manifest lists is handed to the pool
// without a look at its destination on this thread: the worker looks (opening only a regular
// file) and its fstat gives the size; only when it cannot be hashed is the destination looked
// at here (gone, another kind, unreadable).
struct PendingFile {
    std::string location;
    std::string expected;
    std::vector<std::string> details;
    std::vector<VerifyIssue> issues;
    bool unchecked = false;  // kind and size not yet checked: the fields below are for that
    std::optional<std::int64_t> expectedSize;
    bool logDigestDiffers = false;
};

void checkSize(const struct stat& st, PendingFile& file) {
    const std::optional<std::int64_t> size = st.st_size;
    if (!file.expectedSize || *file.expectedSize != *size) {
        file.details.push_back("size " + sizeText(size) + " expected " +
                               sizeText(file.expectedSize));
        file.issues.push_back(VerifyIssue::sizeDiffers);
    }
    if (file.logDigestDiffers) {
        file.details.emplace_back("log sha256 differs from manifest");
        file.issues.push_back(VerifyIssue::logHashDiffers);
    }
}

// Collects the findings of the manifest entries in manifest order while the files found at
// their destinations are hashed on the worker pool: a file waiting for its digest holds its
// place, and the findings behind it wait with it. The pool bounds the files in flight.
class OrderedFindings {
  public:
    OrderedFindings(VerifyResult& result, const RunControl& control)
        : result_(result), out_(result.problems), control_(control) {}

    void add(VerifyProblem problem) {
        if (queue_.empty())
            out_.push_back(std::move(problem));
        else
            queue_.push_back(Slot{std::move(problem), {}, false});
    }

    void addIfAny(PendingFile& file) {
        if (!file.details.empty())
            add(VerifyProblem{VerifyProblem::Kind::mismatch, std::move(file.location),
                              joinNoteParts(file.details), std::move(file.issues)});
    }

    // Hands `file` to the pool, by its name in `folder` when there is one.
    void hash(PendingFile file, FolderCursor::Folder folder = nullptr, std::string name = {}) {
        if (!pool_)
            pool_.emplace(
                HashPool::Options{.stopRequested = [this] { return control_.cancelled(); },
                                  .bytesRead = control_.bytesRead});
        if (pool_->full()) takeOne();
        HashJob job{
            .folder = std::move(folder), .name = std::move(name), .regularOnly = file.unchecked};
        if (!job.folder) {
            job.name = file.location;
            if (file.location.size() >= PATH_MAX) {
                // Too long for one lookup: hash it through its parent folder.
                if (auto parent = openParentPiecewise(file.location)) {
                    job.folder = std::make_shared<const UniqueFd>(std::move(parent->folder));
                    job.name = std::move(parent->name);
                }
            }
        }
        pool_->submit(std::move(job));
        queue_.push_back(Slot{{}, std::move(file), true});
    }

    // Waits for the digests still in flight.
    void finish() {
        while (pool_ && pool_->pending() > 0) takeOne();
    }

    // Waits for the oldest digest in flight, if there is one.
    bool finishOne() {
        if (!pool_ || pool_->pending() == 0) return false;
        takeOne();
        return true;
    }

  private:
    struct Slot {
        VerifyProblem problem;
        PendingFile file;
        bool waits = false;
    };

    // The oldest digest belongs to the front slot: findings ahead of it have been passed on.
    void takeOne() {
        const HashResult result = pool_->take();
        if (pool_->cancelled()) throw PallistoError::cancelled();
        PendingFile& file = queue_.front().file;
        // Out of descriptors or memory says nothing about the file: verify ends with it.
        throwIfResourceExhaustion(result.error, "open", file.location);
        if (file.unchecked && !checkUnchecked(result, file)) {
            finishFront();  // nothing of it to hash: its finding is in place already
            return;
        }
        if (result.outcome == HashResult::Outcome::changed) {
            file.details.emplace_back(SkipNote::reasonOf(SkipNote::changedWhileRead));
            file.issues.push_back(VerifyIssue::changedWhileRead);
        } else if (result.outcome != HashResult::Outcome::hashed) {
            file.details.emplace_back("cannot read file");
            file.issues.push_back(VerifyIssue::unreadable);
        } else if (result.sha256 != file.expected) {
            file.details.push_back("sha256 " + result.sha256 + " expected " + file.expected);
            file.issues.push_back(VerifyIssue::hashDiffers);
        }
        if (!file.details.empty())
            out_.push_back(VerifyProblem{VerifyProblem::Kind::mismatch, std::move(file.location),
                                         joinNoteParts(file.details), std::move(file.issues)});
        finishFront();
    }

    // The kind and size checks of a file handed over unchecked. False when there was nothing
    // to hash (gone, or another kind); its finding is then in `file`'s place.
    bool checkUnchecked(const HashResult& result, PendingFile& file) {
        std::optional<struct stat> st;
        if (result.outcome == HashResult::Outcome::hashed)
            st = result.st;
        else
            st = linkStatus(file.location);
        if (!st) {
            out_.push_back(VerifyProblem{VerifyProblem::Kind::missing,
                                         std::move(file.location),
                                         "not at destination",
                                         {VerifyIssue::notAtDestination}});
            return false;
        }
        ++result_.atDestination;
        if (!S_ISREG(st->st_mode)) {
            file.details.push_back(kindDetail(st->st_mode, EntryKind::file));
            file.issues.push_back(VerifyIssue::kindDiffers);
            out_.push_back(VerifyProblem{VerifyProblem::Kind::mismatch, std::move(file.location),
                                         joinNoteParts(file.details), std::move(file.issues)});
            return false;
        }
        ++result_.hashedFiles;
        checkSize(*st, file);
        return true;
    }

    void finishFront() {
        queue_.pop_front();
        while (!queue_.empty() && !queue_.front().waits) {
            out_.push_back(std::move(queue_.front().problem));
            queue_.pop_front();
        }
    }

    VerifyResult& result_;
    std::vector<VerifyProblem>& out_;
    const RunControl& control_;
    std::deque<Slot> queue_;
    std::optional<HashPool> pool_;
};

// What the walk for extras must know of the manifest: the paths below the top-level names that
// are in the source folder, with their kinds (the first row of a path listed twice).
struct KnownPaths {
    TextIndex paths{1024};
    std::vector<EntryKind> kinds;

    void add(std::string_view path, EntryKind kind) {
        if (paths.insert(path).second) kinds.push_back(kind);
    }
    std::optional<EntryKind> find(std::string_view path) const {
        const auto id = paths.find(path);
        if (!id) return std::nullopt;
        return kinds[*id];
    }
};

// The names at the top of the source folder now; nothing when it cannot be listed (the walk
// for extras then finds nothing either).
std::unordered_set<std::string> topLevelNames(const std::string& folder) {
    std::unordered_set<std::string> names;
    UniqueFd fd(sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd.valid()) throwIfResourceExhaustion(errno, "open", folder);
    std::vector<FolderEntry> entries;
    if (fd.valid() && listFolder(fd.get(), entries) == 0)
        for (auto& e : entries) names.insert(std::move(e.name));
    return names;
}

// The findings of every manifest entry, in manifest order. A moved item's entries are looked up
// below its destination, the others below the source, each relative to the open folder that
// holds it; the destination of a top-level item is looked at once.
KnownPaths checkEntries(const Setup& setup, const RunControl& control, VerifyResult& result) {
    FolderCursor::Budget budget;
    OrderedFindings findings(result, control);
    // Folders held open get half of what the hashing files and the reserve leave over.
    const std::size_t limit = openFileLimit();
    const std::size_t taken = HashPool::reservedFiles + HashPool::fittingWorkers(0) + 1;
    budget.folders = std::clamp<std::size_t>((limit > taken ? limit - taken : 0) / 2, 2, 4096);
    // Two cursors (source and destination) keep a quarter each; files waiting for their digest
    // pin the rest, and making room lets them go.
    budget.levels = std::clamp<std::size_t>(budget.folders / 4, 2, 256);
    budget.makeRoom = [&] {
        while (budget.live.load(std::memory_order_relaxed) >= budget.folders &&
               findings.finishOne()) {
        }
    };
    const std::unordered_set<std::string> inSource = topLevelNames(setup.sourceFolder);
    KnownPaths known;
    FolderCursor source(setup.sourceFolder, budget);
    std::optional<FolderCursor> destination;
    const std::int64_t total = setup.manifestEntries;
    std::int64_t i = 0;
    // Entries come grouped by their top-level item: its move, whether its destination is there
    // and whether its name is in the source are looked up once per item.
    std::optional<std::string> lastTop;
    const MoveLogEntry* move = nullptr;
    std::optional<struct stat> destinationStatus;
    bool keepPaths = false;
    std::optional<RunMode> scanned;
    scanned = ManifestFile::scanFile(setup.manifestPath, [&](const ManifestFile::RowView& entry) {
        if (control.cancelled()) throw PallistoError::cancelled();
        control.report(i++, total);
        const auto slash = entry.path.find('/');
        const bool topLevel = slash == std::string_view::npos;
        const std::string_view top = entry.path.substr(0, slash);
        if (!lastTop || *lastTop != top) {
            lastTop.emplace(top);
            const auto it = setup.logged.find(*lastTop);
            destinationStatus.reset();
            if (it != setup.logged.end()) destinationStatus = linkStatus(it->second.destination);
            move = destinationStatus ? &it->second : nullptr;
            if (move != nullptr) destination.emplace(move->destination, budget);
            keepPaths = inSource.contains(*lastTop);
        }
        if (keepPaths) known.add(entry.path, entry.kind);
        if (move == nullptr) {
            if (source.linkStatus(entry.path))
                ++result.inSource;
            else
                findings.add(VerifyProblem{VerifyProblem::Kind::missing,
                                           std::string(entry.path),
                                           "neither at destination nor in source",
                                           {VerifyIssue::goneEverywhere}});
            return;
        }
        const std::string_view below = topLevel ? std::string_view() : entry.path.substr(slash + 1);
        std::string location = topLevel ? move->destination : joinPath(move->destination, below);
        if (entry.kind == EntryKind::file) {
            const bool logDigest = topLevel && !move->sha256.empty();
            PendingFile file{std::move(location),
                             logDigest ? move->sha256 : std::string(entry.sha256),
                             {},
                             {},
                             true,
                             parseInt64(entry.size),
                             logDigest && move->sha256 != entry.sha256};
            if (topLevel) {
                findings.hash(std::move(file));
                return;
            }
            auto place = destination->place(below);
            if (!place) {
                findings.add(VerifyProblem{VerifyProblem::Kind::missing,
                                           std::move(file.location),
                                           "not at destination",
                                           {VerifyIssue::notAtDestination}});
                return;
            }
            findings.hash(std::move(file), std::move(place->folder), std::move(place->name));
            return;
        }
        const auto st = topLevel ? destinationStatus : destination->linkStatus(below);
        if (!st) {
            findings.add(VerifyProblem{VerifyProblem::Kind::missing,
                                       std::move(location),
                                       "not at destination",
                                       {VerifyIssue::notAtDestination}});
            return;
        }
        ++result.atDestination;
        PendingFile file{std::move(location), {}, {}, {}, false, std::nullopt, false};
        const bool kindChecked = entry.kind == EntryKind::dir || entry.kind == EntryKind::symlink;
        const bool fits =
            entry.kind == EntryKind::dir ? S_ISDIR(st->st_mode) : S_ISLNK(st->st_mode);
        if (kindChecked && !fits) {
            file.details.push_back(kindDetail(st->st_mode, entry.kind));
            file.issues.push_back(VerifyIssue::kindDiffers);
        }
        findings.addIfAny(file);
    });
    // Only a manifest changed since the first pass reads differently now.
    if (!scanned) failedManifest(setup.manifestPath);
    findings.finish();
    return known;
}

// Items below the source folder that the manifest does not know, in text order. The category
// folders of root mode, and whatever lies below a manifest entry the inventory did not enter,
// are not looked into at all.
void findExtras(const Setup& setup, const KnownPaths& known, std::vector<VerifyProblem>& problems) {
    std::vector<std::string> extras;
    const bool complete = walkTree(setup.sourceFolder, [&](const std::string& path, bool) {
        const bool topLevel = path.find('/') == std::string::npos;
        if (setup.root && topLevel && isReservedFolderName(path)) return false;
        if (const auto kind = known.find(path)) return *kind == EntryKind::dir;
        if (lastComponent(path) != Inventory::finderMetadataName)
            extras.push_back(escapeInvalidUtf8(path));
        return true;
    });
    if (!complete) return;
    sortTextOrder(extras);
    for (const auto& path : extras)
        problems.push_back(VerifyProblem{VerifyProblem::Kind::extra,
                                         joinPath(setup.sourceFolder, path),
                                         "in source, not in manifest",
                                         {VerifyIssue::extraInSource}});
}

std::string reportText(const std::vector<VerifyProblem>& problems) {
    std::string out;
    Codec::appendRow(out, {"kind", "path", "detail"});
    Row row(3);
    for (const auto& p : problems) {
        row[0] = rawText(p.kind);
        row[1] = p.path;
        row[2] = p.detail;
        Codec::appendRow(out, row);
    }
    return out;
}

}  // namespace

VerifyResult Workflow::verify(const VerifyRequest& request) {
    Setup setup;
    const WorkFolder folder = WorkFolder::at(request.outDir);
    setup.workFolder = folder.path;
    const std::string manifestPath = request.manifestURL.value_or(folder.manifest());
    const std::string logPath = request.logURL.value_or(folder.log());
    VerifyResult result;
    result.reportURL = folder.report();

    // Verify writes its report into a work folder that inventory or scan made, never into a
    // folder given by mistake.
    checkWorkFolderPlaceForLog(setup.workFolder, logPath);
    // Whoever can rewrite the manifest or the log decides what verify reports as accounted
    // for, so they are trusted no more than undo trusts its log (the work folder is checked by
    // the lock).
    for (const std::string& file : {manifestPath, logPath}) {
        checkKeptPrivate(file);
        checkKeptPrivate(parentPath(file));
    }
    std::optional<WorkFolderLock> lock;
    if (holdsWorkFiles(setup.workFolder)) lock = WorkFolderLock::acquire(setup.workFolder);

    // A first pass checks the whole manifest and counts it; the second gives the findings.
    setup.manifestPath = manifestPath;
    TextIndex topLevel(1024);
    const auto mode = ManifestFile::scanFile(manifestPath, [&](const ManifestFile::RowView& row) {
        ++setup.manifestEntries;
        if (row.path.find('/') == std::string_view::npos) topLevel.insert(row.path);
    });
    if (!mode) failedManifest(manifestPath);
    if (!lock) throw PallistoError::manifestMissing(folder.manifest());
    setup.root = mode == RunMode::root;

    if (!itemExists(logPath)) throw PallistoError::logMissing(logPath);
    MoveLogContents log = MoveLog::read(logPath);
    if (log.entries.empty()) throw PallistoError::logInvalid("no entries; nothing to verify");
    setup.sourceFolder = parentPath(log.entries.front().source);
    for (const auto& entry : log.entries)
        if (parentPath(entry.source) != setup.sourceFolder)
            throw PallistoError::logInvalid("log entries come from different source folders");

    for (auto& entry : log.entries) {
        std::string name(lastComponent(entry.source));
        auto [it, added] = setup.logged.insert_or_assign(name, std::move(entry));
        if (added) setup.loggedNames.push_back(std::move(name));
    }

    for (const auto& name : setup.loggedNames) {
        if (topLevel.contains(name)) continue;
        result.problems.push_back(VerifyProblem{VerifyProblem::Kind::mismatch,
                                                setup.logged.at(name).source,
                                                "logged move is not in the manifest",
                                                {VerifyIssue::notInManifest}});
    }

    const KnownPaths known = checkEntries(setup, request.control, result);
    findExtras(setup, known, result.problems);

    writeWorkFile(reportText(result.problems), result.reportURL, true);
    result.manifestEntries = setup.manifestEntries;
    result.loggedMoves = static_cast<std::int64_t>(setup.logged.size());
    if (lock) lock->release();
    return result;
}

}  // namespace pallisto
