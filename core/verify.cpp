#include "core/verify.h"

#include <climits>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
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

struct Setup {
    std::string workFolder;
    std::string sourceFolder;
    std::vector<ManifestEntry> manifest;
    bool root = false;
    // Logged moves keyed by the source's last component, in order of first appearance.
    std::vector<std::string> loggedNames;
    std::unordered_map<std::string, MoveLogEntry> logged;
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

    void hash(PendingFile file) {
        if (!pool_)
            pool_.emplace(
                HashPool::Options{.stopRequested = [this] { return control_.cancelled(); },
                                  .bytesRead = control_.bytesRead});
        if (pool_->full()) takeOne();
        HashJob job{.name = file.location, .regularOnly = file.unchecked};
        if (file.location.size() >= PATH_MAX) {
            // Too long for one lookup: hash it through its parent folder.
            if (auto parent = openParentPiecewise(file.location)) {
                job.folder = std::make_shared<const UniqueFd>(std::move(parent->folder));
                job.name = std::move(parent->name);
            }
        }
        pool_->submit(std::move(job));
        queue_.push_back(Slot{{}, std::move(file), true});
    }

    // Waits for the digests still in flight.
    void finish() {
        while (pool_ && pool_->pending() > 0) takeOne();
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
        if (result.outcome != HashResult::Outcome::hashed) {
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

void checkEntries(const Setup& setup, const RunControl& control, VerifyResult& result) {
    OrderedFindings findings(result, control);
    const auto total = static_cast<std::int64_t>(setup.manifest.size());
    // Entries come grouped by their top-level item: its move and whether its destination is
    // there are looked up once per item.
    std::optional<std::string> lastTop;
    const MoveLogEntry* move = nullptr;
    for (std::size_t i = 0; i < setup.manifest.size(); ++i) {
        if (control.cancelled()) throw PallistoError::cancelled();
        control.report(static_cast<std::int64_t>(i), total);
        const ManifestEntry& entry = setup.manifest[i];
        const auto slash = entry.path.find('/');
        const bool topLevel = slash == std::string::npos;
        const std::string_view top = std::string_view(entry.path).substr(0, slash);
        if (!lastTop || *lastTop != top) {
            lastTop.emplace(top);
            const auto it = setup.logged.find(*lastTop);
            move = it != setup.logged.end() && itemExists(it->second.destination) ? &it->second
                                                                                  : nullptr;
        }
        if (move == nullptr) {
            if (itemExists(joinPath(setup.sourceFolder, entry.path)))
                ++result.inSource;
            else
                findings.add(VerifyProblem{VerifyProblem::Kind::missing,
                                           entry.path,
                                           "neither at destination nor in source",
                                           {VerifyIssue::goneEverywhere}});
            continue;
        }
        std::string location =
            topLevel ? move->destination
                     : joinPath(move->destination, std::string_view(entry.path).substr(slash + 1));
        if (entry.kind == EntryKind::file) {
            const bool logDigest = topLevel && !move->sha256.empty();
            PendingFile file{
                std::move(location), logDigest ? move->sha256 : entry.sha256,  {}, {}, true,
                entry.size,          logDigest && move->sha256 != entry.sha256};
            findings.hash(std::move(file));
            continue;
        }
        const auto st = linkStatus(location);
        if (!st) {
            findings.add(VerifyProblem{VerifyProblem::Kind::missing,
                                       std::move(location),
                                       "not at destination",
                                       {VerifyIssue::notAtDestination}});
            continue;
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
    }
    findings.finish();
}

// Items below the source folder that the manifest does not know, in text order. The category
// folders of root mode, and whatever lies below a manifest entry the inventory did not enter,
// are not looked into at all.
void findExtras(const Setup& setup, std::vector<VerifyProblem>& problems) {
    std::unordered_map<std::string_view, EntryKind> known;
    known.reserve(setup.manifest.size());
    for (const auto& e : setup.manifest) known.emplace(e.path, e.kind);

    std::vector<std::string> extras;
    const bool complete = walkTree(setup.sourceFolder, [&](const std::string& path, bool) {
        const bool topLevel = path.find('/') == std::string::npos;
        if (setup.root && topLevel && isReservedFolderName(path)) return false;
        if (const auto it = known.find(path); it != known.end())
            return it->second == EntryKind::dir;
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
    std::optional<WorkFolderLock> lock;
    if (holdsWorkFiles(setup.workFolder)) lock = WorkFolderLock::acquire(setup.workFolder);

    const std::string manifestText = ManifestFile::readText(manifestPath);
    if (!lock) throw PallistoError::manifestMissing(folder.manifest());
    auto manifest = ManifestFile::fromText(manifestText);
    setup.manifest = std::move(manifest.entries);
    setup.root = manifest.mode == RunMode::root;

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

    std::unordered_set<std::string_view> topLevel;
    for (const auto& e : setup.manifest)
        if (e.path.find('/') == std::string::npos) topLevel.insert(e.path);
    for (const auto& name : setup.loggedNames) {
        if (topLevel.contains(name)) continue;
        result.problems.push_back(VerifyProblem{VerifyProblem::Kind::mismatch,
                                                setup.logged.at(name).source,
                                                "logged move is not in the manifest",
                                                {VerifyIssue::notInManifest}});
    }

    checkEntries(setup, request.control, result);
    findExtras(setup, result.problems);

    writeWorkFile(reportText(result.problems), result.reportURL, true);
    result.manifestEntries = static_cast<std::int64_t>(setup.manifest.size());
    result.loggedMoves = static_cast<std::int64_t>(setup.logged.size());
    if (lock) lock->release();
    return result;
}

}  // namespace pallisto
