#include "core/plan_validator.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/digest.h"
#include "core/error.h"
#include "core/move_log.h"
#include "core/moves.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/work_folder.h"

namespace pallisto {

using Case = PlanProblemCode::Case;

PlanProblemCode PlanProblemCode::multipleSourceFolders(std::int64_t count) {
    PlanProblemCode code;
    code.value = Case::multipleSourceFolders;
    code.count = count;
    return code;
}

PlanProblemCode PlanProblemCode::manifestSkipped(std::string kind) {
    PlanProblemCode code;
    code.value = Case::manifestSkipped;
    code.kind = std::move(kind);
    return code;
}

PlanProblemCode PlanProblemCode::duplicateDestination(std::string other, std::string path) {
    PlanProblemCode code;
    code.value = Case::duplicateDestination;
    code.other = std::move(other);
    code.path = std::move(path);
    return code;
}

PlanProblemCode PlanProblemCode::foreignOwner(std::string path, std::string owner) {
    PlanProblemCode code = withPath(Case::foreignOwner, std::move(path));
    code.other = std::move(owner);
    return code;
}

PlanProblemCode PlanProblemCode::stickySourceOwner(std::string owner) {
    PlanProblemCode code;
    code.value = Case::stickySourceOwner;
    code.other = std::move(owner);
    return code;
}

PlanProblemCode PlanProblemCode::withPath(Case value, std::string path) {
    PlanProblemCode code;
    code.value = value;
    code.path = std::move(path);
    return code;
}

PlanProblemCode PlanProblemCode::plain(Case value) {
    PlanProblemCode code;
    code.value = value;
    return code;
}

std::string PlanProblemCode::english() const {
    switch (value) {
        case Case::multipleSourceFolders:
            return "plan rows come from " + std::to_string(count) + " different source folders";
        case Case::manifestSkipped:
            return "manifest marks it skipped (" + kind + ")";
        case Case::destinationExists:
            return "destination exists: " + path;
        case Case::duplicateDestination:
            return "duplicate destination: " + other + " and " + path;
        case Case::nestedDestination:
            return "destination nested inside another destination: " + path;
        case Case::notInReservedFolder:
            return "destination must be directly inside a reserved category folder of the "
                   "source: " +
                   path;
        case Case::reservedNotRealFolder:
            return "reserved category name is not a real folder (symlink or file): " + path;
        case Case::insideSource:
            return "destination is inside the source folder: " + path;
        case Case::parentNotFolder:
            return "destination parent is not a folder: " + path;
        case Case::differentVolume:
            return "different volume: " + path;
        case Case::volumeUnknown:
            return "cannot determine the volume for " + path;
        case Case::foreignOwner:
            return "folder belongs to another user (" + other +
                   "), who could read or delete what is moved into it: " + path;
        case Case::bindMountedDestination:
            return "destination is reached through another mount of the source's file system, "
                   "where nothing can be moved: " +
                   path;
        case Case::stickySourceOwner:
            return "in this shared folder only its owner (" + other + ") can move it";
        case Case::skippedRowHasDestination:
            return "skipped row has a destination";
        case Case::pathsNotAbsolute:
            return "source and destination must be absolute paths";
        case Case::notInManifest:
            return "not in the manifest";
        case Case::logDestinationDiffers:
            return "log says it went to a different destination than the plan";
        case Case::sourceGoneDestinationDiffers:
            return "source is gone and the destination does not match the manifest";
        case Case::sourceMissing:
            return "source missing";
        case Case::typeChanged:
            return "type changed since the manifest";
        case Case::sizeChanged:
            return "size changed since the manifest";
        case Case::modifiedChanged:
            return "modified time changed since the manifest";
        case Case::hashDiffers:
            return "sha256 differs from the manifest";
        case Case::notInSourceFolder:
            return "source is not directly inside the plan's source folder: " + path;
        case Case::sourceIsMountPoint:
            return "another file system is mounted on it, which cannot be moved";
        case Case::sourceNamedTwice:
            return "the plan names this source more than once";
    }
    return {};
}

namespace {

bool absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// The kind's type test on attributes read without following a final symbolic link.
bool sameType(EntryKind kind, const struct stat& st) {
    if (kind == EntryKind::dir) return S_ISDIR(st.st_mode);
    if (kind == EntryKind::file) return S_ISREG(st.st_mode);
    return false;
}

bool sizesAgree(const std::optional<std::int64_t>& recorded, const struct stat& st) {
    return recorded && *recorded == static_cast<std::int64_t>(st.st_size);
}

// Whether an item moved without being logged is still the manifest's item.
bool destinationMatches(const std::string& destination, const IndexedManifestEntry& entry) {
    const auto st = linkStatus(destination);
    if (!st || manifestMtime(*st) != entry.mtime) return false;
    if (entry.kind == EntryKind::dir) return S_ISDIR(st->st_mode);
    if (entry.kind != EntryKind::file) return false;
    if (!S_ISREG(st->st_mode) || !sizesAgree(entry.size, *st)) return false;
    try {
        return fileDigest(destination) == entry.sha256;
    } catch (const SystemError& error) {
        // Out of descriptors or memory is no difference from the manifest.
        if (isResourceExhaustion(error.code().value())) throw;
        return false;
    }
}

// What the placement checks learn about one destination parent folder as written; many rows
// share a parent, so each is looked at once, and only as far as a row gets.
struct WrittenParent {
    // Root mode.
    bool inReservedFolder = false;
    bool notRealFolder = false;
    // canonicalURL of the parent, once a row needs it.
    std::optional<std::string> resolved;
    // Normal mode: the resolved parent lies inside the source root. Only meaningful when it
    // has at least as many components as the root.
    bool longEnough = false;
    bool insideRoot = false;
    // Normal mode: the first folder from the destination root down to the parent, as written,
    // that is a link or no folder (reservedNotRealFolder) or belongs to another user.
    std::optional<PlanProblemCode> writtenProblem;
};

// What the parent-folder and volume checks learn about one resolved parent folder.
struct ResolvedParent {
    std::optional<std::string> notFolderAncestor;
    std::optional<DeviceId> device;
    // The category folder or the destination root, when it exists and belongs to a user other
    // than the one running this and other than root: in a shared folder, another user may have
    // made it, and could then read or delete what is moved into it.
    std::optional<PlanProblemCode> foreignOwner;
};

std::optional<PlanProblemCode> foreignOwnerOf(const std::string& folder) {
    const auto st = linkStatus(folder);
    if (!st || st->st_uid == 0 || st->st_uid == ::geteuid()) return std::nullopt;
    return PlanProblemCode::foreignOwner(folder, userName(st->st_uid));
}

// The folders from the destination root down to `parent` as written (none of them resolved):
// the first that is a link or a file, or that another user owns (root excepted).
std::optional<PlanProblemCode> writtenFolderProblem(const std::string& parent) {
    const std::string root = destinationRootOf(joinPath(parent, "x"));
    std::vector<std::string> chain;  // the parent up to the root, which is one of its ancestors
    for (std::string at = parent;; at = parentPath(at)) {
        chain.push_back(at);
        if (at == root || at.empty() || at == "/") break;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const auto st = linkStatus(*it);
        if (!st) break;
        if (!S_ISDIR(st->st_mode))
            return PlanProblemCode::withPath(Case::reservedNotRealFolder, *it);
        if (st->st_uid != 0 && st->st_uid != ::geteuid())
            return PlanProblemCode::foreignOwner(*it, userName(st->st_uid));
    }
    return std::nullopt;
}

class PlacementCheck {
  public:
    PlacementCheck(const std::string& sourceFolder, bool rootMode, const DeviceOf& deviceOf)
        : sourceFolderLower_(lowerDefault(sourceFolder)),
          sourceRoot_(canonicalURL(sourceFolder)),
          rootComponents_(pathComponents(sourceRoot_).size()),
          rootMode_(rootMode),
          deviceOf_(deviceOf) {
        try {
            rootDevice_ = deviceOf_(sourceRoot_);
        } catch (...) {
        }
    }

    void check(const PlanEntry& row, bool destinationExists, std::vector<PlanProblem>& out) {
        auto add = [&](PlanProblemCode code) {
            out.push_back(PlanProblem{row.source, std::move(code), ""});
        };
        const std::string parent = parentPath(row.destination);
        WrittenParent& written = writtenFacts(parent);

        if (rootMode_) {
            if (!written.inReservedFolder) {
                add(PlanProblemCode::withPath(Case::notInReservedFolder, row.destination));
                return;
            }
            if (written.notRealFolder) {
                add(PlanProblemCode::withPath(Case::reservedNotRealFolder, parent));
                return;
            }
        } else if (written.writtenProblem &&
                   written.writtenProblem->value == Case::reservedNotRealFolder) {
            // Apply never moves through a link, so nothing is gained by resolving it.
            add(*written.writtenProblem);
            return;
        }

        // The resolved destination is the resolved parent plus the name, unless the
        // destination itself exists (it may be a link) or its name is not a plain one.
        const auto name = lastComponent(row.destination);
        const bool plain = !destinationExists && !name.empty() && name != "." && name != "..";
        std::optional<std::string> resolvedDestination;
        if (!plain) resolvedDestination = canonicalURL(row.destination);

        if (!rootMode_) {
            bool inside = false;
            if (resolvedDestination) {
                inside = isInside(*resolvedDestination, sourceRoot_);
            } else {
                const std::string& resolvedParent = resolve(parent, written);
                inside = written.longEnough ? written.insideRoot
                                            : isInside(joinPath(resolvedParent, name), sourceRoot_);
            }
            if (inside) {
                add(PlanProblemCode::withPath(Case::insideSource, row.destination));
                return;
            }
        }

        const ResolvedParent& facts = resolvedFacts(
            resolvedDestination ? parentPath(*resolvedDestination) : resolve(parent, written));
        if (facts.notFolderAncestor)
            add(PlanProblemCode::withPath(Case::parentNotFolder, *facts.notFolderAncestor));
        if (written.writtenProblem)
            add(*written.writtenProblem);
        else if (facts.foreignOwner)
            add(*facts.foreignOwner);
        if (!rootDevice_ || !facts.device)
            add(PlanProblemCode::withPath(Case::volumeUnknown, row.destination));
        else if (*rootDevice_ != *facts.device)
            add(PlanProblemCode::withPath(Case::differentVolume, row.destination));
    }

  private:
    WrittenParent& writtenFacts(const std::string& parent) {
        auto [it, inserted] = written_.try_emplace(parent);
        WrittenParent& facts = it->second;
        if (inserted && rootMode_) {
            const std::string grandparent = parentPath(parent);
            facts.inReservedFolder = lowerDefault(grandparent) == sourceFolderLower_ &&
                                     isReservedFolderName(lastComponent(parent));
            const auto st = linkStatus(parent);
            facts.notRealFolder = st && !S_ISDIR(st->st_mode);
        } else if (inserted) {
            facts.writtenProblem = writtenFolderProblem(parent);
        }
        return facts;
    }

    // The parent (as written) made canonical, with what normal mode derives from it.
    const std::string& resolve(const std::string& parent, WrittenParent& facts) {
        if (facts.resolved) return *facts.resolved;
        facts.resolved = canonicalURL(parent);
        if (!rootMode_) {
            facts.longEnough = pathComponents(*facts.resolved).size() >= rootComponents_;
            if (facts.longEnough) facts.insideRoot = isInside(*facts.resolved, sourceRoot_);
        }
        return *facts.resolved;
    }

    const ResolvedParent& resolvedFacts(const std::string& folder) {
        auto [it, inserted] = resolved_.try_emplace(folder);
        ResolvedParent& facts = it->second;
        if (!inserted) return facts;
        // The nearest existing ancestor (the folder itself or above) must be a folder.
        for (std::string at = folder;;) {
            if (itemExists(at)) {
                if (!isDirectory(at)) facts.notFolderAncestor = at;
                break;
            }
            const std::string up = parentPath(at);
            if (up.empty() || up == at) break;
            at = up;
        }
        // The category folder; in normal mode also the destination root above it (in root
        // mode that is the source folder itself).
        facts.foreignOwner = foreignOwnerOf(folder);
        if (!facts.foreignOwner && !rootMode_)
            facts.foreignOwner = foreignOwnerOf(parentPath(folder));
        try {
            facts.device = deviceOf_(folder);
        } catch (...) {
        }
        return facts;
    }

    std::string sourceFolderLower_;
    std::string sourceRoot_;
    std::size_t rootComponents_;
    bool rootMode_;
    const DeviceOf& deviceOf_;
    std::optional<DeviceId> rootDevice_;
    std::unordered_map<std::string, WrittenParent> written_;
    std::unordered_map<std::string, ResolvedParent> resolved_;
};

// Attributes of items (final symbolic link not followed), read relative to an open descriptor
// of their folder: rows share a few folders, and a lookup of one name costs much less than a
// walk of the whole path. Gives the same answers as linkStatus on the full path.
class AttributeReader {
  public:
    AttributeReader() = default;
    AttributeReader(const AttributeReader&) = delete;
    AttributeReader& operator=(const AttributeReader&) = delete;
    ~AttributeReader() {
        for (const auto& [path, fd] : folders_)
            if (fd >= 0) sys().close(fd);
    }

    std::optional<struct stat> linkStatus(const std::string& path) {
        const auto name = lastComponent(path);
        if (path.empty() || path.back() == '/' || name.empty() || name == "." || name == "..")
            return pallisto::linkStatus(path);
        const std::string folder = parentPath(path);
        auto it = folders_.find(folder);
        if (it == folders_.end()) {
            if (folders_.size() >= maxFolders) return pallisto::linkStatus(path);
            const int fd = sys().open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
            // A folder that cannot be reached holds nothing that can; other failures (out of
            // descriptors) fall back to the full path.
            const int state =
                fd >= 0 ? fd
                : (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP)
                    ? absent
                    : unusable;
            it = folders_.emplace(folder, state).first;
        }
        if (it->second == absent) return std::nullopt;
        if (it->second == unusable) return pallisto::linkStatus(path);
        struct stat st {};
        const std::string leaf(name);
        if (sys().fstatat(it->second, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Out of memory is no fact about the item.
            throwIfResourceExhaustion(errno, "fstatat", path);
            return std::nullopt;
        }
        return st;
    }
    bool exists(const std::string& path) { return linkStatus(path).has_value(); }

  private:
    static constexpr int absent = -1;
    static constexpr int unusable = -2;
    static constexpr std::size_t maxFolders = 64;
    std::unordered_map<std::string, int> folders_;
};

// Compares a source with its manifest entry; appends the differences and tells whether any
// was found.
bool compareSource(const PlanEntry& row, const IndexedManifestEntry& entry,
                   AttributeReader& attributes, const std::function<void(Case)>& add) {
    const auto st = attributes.linkStatus(row.source);
    if (!st) {
        add(Case::sourceMissing);
        return true;
    }
    if (!sameType(entry.kind, *st)) {
        add(Case::typeChanged);
        return true;
    }
    bool found = false;
    if (entry.kind == EntryKind::file && !sizesAgree(entry.size, *st)) {
        add(Case::sizeChanged);
        found = true;
    }
    if (manifestMtime(*st) != entry.mtime) {
        add(Case::modifiedChanged);
        found = true;
    }
    return found;
}

}  // namespace

LoggedMoves loggedMoves(std::vector<MoveLogEntry> entries) {
    LoggedMoves logged;
    logged.reserve(entries.size());
    for (auto& entry : entries) {
        std::string source = entry.source;
        logged.insert_or_assign(std::move(source), std::move(entry));
    }
    return logged;
}

namespace {

// Whether each active row's destination exists, as far as the row checks looked.
enum class Existence : char { unknown, absent, present };

// The rows an evaluation reads, one at a time: a list of entries as it is, or compact rows
// written out into a scratch entry on each reading.
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual std::size_t size() const = 0;
    virtual PlanRule rule(std::size_t i) const = 0;
    // Row i, valid until `scratch` is used again.
    virtual const PlanEntry& row(std::size_t i, PlanEntry& scratch) const = 0;
};

class EntryRows final : public RowSource {
  public:
    explicit EntryRows(const std::vector<PlanEntry>& rows) : rows_(rows) {}
    std::size_t size() const override { return rows_.size(); }
    PlanRule rule(std::size_t i) const override { return rows_[i].rule; }
    const PlanEntry& row(std::size_t i, PlanEntry&) const override { return rows_[i]; }

  private:
    const std::vector<PlanEntry>& rows_;
};

class CompactRows final : public RowSource {
  public:
    explicit CompactRows(const PlanRows& rows) : rows_(rows) {}
    std::size_t size() const override { return rows_.size(); }
    PlanRule rule(std::size_t i) const override { return rows_.rule(i); }
    const PlanEntry& row(std::size_t i, PlanEntry& scratch) const override {
        rows_.load(i, scratch);
        return scratch;
    }

  private:
    const PlanRows& rows_;
};

// What the evaluation works on: the rows that take part (all but the skipped ones, by their
// number in the plan) and, per row, what the row checks learned about its destination. The rows
// to move and the ones recovered are collected by number and copied or moved into the result
// once at the end.
struct ActiveRows {
    const RowSource& source;
    std::vector<std::uint32_t> rows;
    std::vector<Existence> destinationExists;
    std::vector<std::uint32_t> toMove;
    std::vector<std::uint32_t> recovered;

    const PlanEntry& row(std::size_t k, PlanEntry& scratch) const {
        return source.row(rows[k], scratch);
    }
};

// Skipped rows take no part in anything else; one with a destination is a problem.
ActiveRows skipSkippedRows(const RowSource& rows, PlanEvaluation& result) {
    if (rows.size() >= UINT32_MAX) throw std::length_error("plan too long");
    ActiveRows active{rows, {}, {}, {}, {}};
    active.rows.reserve(rows.size());
    PlanEntry scratch;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows.rule(i) != PlanRule::skipped) {
            active.rows.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        ++result.skippedRows;
        const PlanEntry& row = rows.row(i, scratch);
        if (!row.destination.empty())
            result.problems.push_back(
                {row.source, PlanProblemCode::plain(Case::skippedRowHasDestination), row.source});
    }
    active.destinationExists.assign(active.rows.size(), Existence::unknown);
    return active;
}

// The one source folder (the first in text order when there are several, which is a problem).
std::optional<std::string> sourceFolderOf(const ActiveRows& active, PlanEvaluation& result) {
    std::optional<std::string> sourceFolder;
    std::unordered_set<std::string> folders;
    PlanEntry scratch;
    for (std::size_t k = 0; k < active.rows.size(); ++k) {
        std::string folder = parentPath(active.row(k, scratch).source);
        if (folders.insert(folder).second && (!sourceFolder || textLess(folder, *sourceFolder)))
            sourceFolder = folder;
    }
    if (folders.size() > 1)
        result.problems.push_back(
            {std::nullopt,
             PlanProblemCode::multipleSourceFolders(static_cast<std::int64_t>(folders.size())),
             ""});
    return sourceFolder;
}

// Per-row checks against the manifest, the log and the disk; the first matching case decides.
// Whether each destination exists is kept for the placement checks.
void checkEachRow(ActiveRows& active, const ManifestIndex& manifest, const LoggedMoves& logged,
                  bool resuming, AttributeReader& attributes, const RunControl& control,
                  PlanEvaluation& result) {
    const auto total = static_cast<std::int64_t>(active.rows.size());
    PlanEntry scratch;
    IndexedManifestEntry entry;
    for (std::size_t i = 0; i < active.rows.size(); ++i) {
        if (control.cancelled()) throw PallistoError::cancelled();
        control.report(static_cast<std::int64_t>(i), total);
        const PlanEntry& row = active.row(i, scratch);
        const std::uint32_t number = active.rows[i];
        const std::string name(lastComponent(row.source));
        auto add = [&](PlanProblemCode code) {
            result.problems.push_back(PlanProblem{row.source, std::move(code), name});
        };
        if (!absolute(row.source) || !absolute(row.destination)) {
            add(PlanProblemCode::plain(Case::pathsNotAbsolute));
            continue;
        }
        // Only a source written as the planner writes it, one name below a plain folder path:
        // a "." or ".." in it would let a hand-edited row name an item outside the scanned
        // folder that merely shares a manifest row's name, size and time.
        if (name.empty() || name == "." || name == ".." ||
            standardizedPath(row.source) != row.source) {
            add(PlanProblemCode::withPath(Case::notInSourceFolder, row.source));
            continue;
        }
        if (!manifest.find(name, entry)) {
            add(PlanProblemCode::plain(Case::notInManifest));
            continue;
        }
        if (entry.isSkipped()) {
            add(PlanProblemCode::manifestSkipped(std::string(rawText(entry.kind))));
            continue;
        }
        const bool destExists = attributes.exists(row.destination);
        active.destinationExists[i] = destExists ? Existence::present : Existence::absent;
        const auto loggedMove = logged.find(row.source);
        if (loggedMove != logged.end()) {
            if (loggedMove->second.destination != row.destination) {
                add(PlanProblemCode::plain(Case::logDestinationDiffers));
                continue;
            }
            if (destExists && !attributes.exists(row.source)) {
                ++result.alreadyDone;
                continue;
            }
        }
        if (resuming && destExists && !attributes.exists(row.source)) {
            if (destinationMatches(row.destination, entry))
                active.recovered.push_back(number);
            else
                add(PlanProblemCode::plain(Case::sourceGoneDestinationDiffers));
            continue;
        }
        bool blocked =
            compareSource(row, entry, attributes, [&](Case c) { add(PlanProblemCode::plain(c)); });
        if (destExists) {
            add(PlanProblemCode::withPath(Case::destinationExists, row.destination));
            blocked = true;
        }
        if (row.sha256 != entry.sha256) {
            add(PlanProblemCode::plain(Case::hashDiffers));
            blocked = true;
        }
        if (!blocked) active.toMove.push_back(number);
    }
}

// Destinations claimed twice, ignoring letter case and Unicode normalization: the second
// claim is the problem. Keeps each distinct destination key in plan order with the row of its
// first claim. A key that is its row's destination as written (the common case) is read back
// from the row; only the others are kept as text, in one arena.
class DestinationKeys {
    struct Key {
        const char* text;  // null: the destination of `row`
        std::uint32_t size;
        std::uint32_t row;
    };
    struct EqualTo {
        const DestinationKeys& keys;
        std::string_view key;
        bool operator()(std::uint32_t k) const {
            if (keys.keys_[k].size != key.size()) return false;
            PlanEntry scratch;
            return keys.key(k, scratch) == key;
        }
    };

  public:
    explicit DestinationKeys(const RowSource& rows) : rows_(rows) {}

    // The row of the first claim of `key`, or IndexTable::none after taking it as the first.
    std::uint32_t claim(const std::string& key, const std::string& destination, std::uint32_t row) {
        if (key.size() >= UINT32_MAX) throw std::length_error("destination too long");
        const auto next = static_cast<std::uint32_t>(keys_.size());
        if (const std::uint32_t* found =
                index_.insert(IndexTable::hashOf(key), next, EqualTo{*this, key}))
            return keys_[*found].row;
        const char* text = key == destination ? nullptr : key.empty() ? "" : text_.add(key).data();
        keys_.push_back({text, static_cast<std::uint32_t>(key.size()), row});
        return IndexTable::none;
    }
    bool contains(std::string_view key) const {
        return index_.find(IndexTable::hashOf(key), EqualTo{*this, key}) != IndexTable::none;
    }
    std::size_t size() const { return keys_.size(); }
    // Key k, read into `scratch` when it is its row's destination.
    std::string_view key(std::size_t k, PlanEntry& scratch) const {
        const Key& key = keys_[k];
        if (key.text != nullptr) return {key.text, key.size};
        return rows_.row(key.row, scratch).destination;
    }
    std::uint32_t firstRow(std::size_t k) const { return keys_[k].row; }

  private:
    const RowSource& rows_;
    std::deque<Key> keys_;
    IndexTable index_;
    TextArena text_;
};

DestinationKeys checkDuplicateDestinations(const ActiveRows& active, PlanEvaluation& result) {
    DestinationKeys keys(active.source);
    PlanEntry scratch;
    PlanEntry first;
    for (std::size_t k = 0; k < active.rows.size(); ++k) {
        const PlanEntry& row = active.row(k, scratch);
        const std::uint32_t claimed =
            keys.claim(lowerDefault(nfc(row.destination)), row.destination, active.rows[k]);
        if (claimed == IndexTable::none) continue;
        result.problems.push_back(
            {row.source,
             PlanProblemCode::duplicateDestination(active.source.row(claimed, first).source,
                                                   row.source + " -> " + row.destination),
             ""});
    }
    return keys;
}

// Destinations nested inside another destination: the longest proper ancestor wins.
void checkNestedDestinations(const ActiveRows& active, const DestinationKeys& keys,
                             PlanEvaluation& result) {
    PlanEntry scratch;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::string key(keys.key(k, scratch));
        const auto parts = pathComponents(key);
        std::string ancestor;
        ancestor.reserve(key.size());
        std::vector<std::size_t> ends;  // length of "/a/b/..." after each component
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            ancestor += '/';
            ancestor += parts[i];
            ends.push_back(ancestor.size());
        }
        for (std::size_t n = ends.size(); n > 0; --n) {
            ancestor.resize(ends[n - 1]);
            if (keys.contains(ancestor)) {
                result.problems.push_back({active.source.row(keys.firstRow(k), scratch).source,
                                           PlanProblemCode::withPath(Case::nestedDestination, key),
                                           ""});
                break;
            }
        }
    }
}

// Placement and volume of every absolute destination.
void checkPlacement(const ActiveRows& active, const std::string& sourceFolder, bool rootMode,
                    const DeviceOf& deviceOf, AttributeReader& attributes, PlanEvaluation& result) {
    PlacementCheck placement(sourceFolder, rootMode, deviceOf);
    PlanEntry scratch;
    for (std::size_t i = 0; i < active.rows.size(); ++i) {
        const PlanEntry& row = active.row(i, scratch);
        if (!absolute(row.destination)) continue;
        // Rows stopped before the existence test have it looked up here.
        const bool exists = active.destinationExists[i] == Existence::unknown
                                ? attributes.exists(row.destination)
                                : active.destinationExists[i] == Existence::present;
        placement.check(row, exists, result.problems);
    }
}

// What the move checks need of an item: its owner, its mount and whether it is a mount's root.
struct MountFacts {
    dev_t device = 0;
    std::uint64_t mount = 0;  // 0 where the system does not say
    bool mountRoot = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

std::optional<MountFacts> mountFacts(const std::string& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID,
                &st) != 0) {
        throwIfResourceExhaustion(errno, "statx", path);
        return std::nullopt;
    }
    MountFacts facts;
    facts.device = makedev(st.stx_dev_major, st.stx_dev_minor);
    if ((st.stx_mask & STATX_MNT_ID) != 0) facts.mount = st.stx_mnt_id;
    facts.mountRoot = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                      (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    facts.owner = st.stx_uid;
    facts.mode = st.stx_mode;
    return facts;
}

// The facts of the nearest existing folder at or above `path`.
std::optional<MountFacts> nearestMountFacts(std::string path) {
    for (;;) {
        if (auto facts = mountFacts(path)) return facts;
        if (path == "/" || path.empty()) return std::nullopt;
        path = parentPath(path);
    }
}

// What would stop a move part-way through a run although every row checks out: a top-level
// item that is a mount point (EBUSY), a destination under another mount of the source's file
// system (EXDEV, after its category folder was made), another user's item in a sticky source
// folder (EPERM), and a source named by two rows. Each is a problem before anything moves.
void checkMoves(const ActiveRows& active, const std::string& sourceFolder, PlanEvaluation& result) {
    const std::optional<MountFacts> folder = mountFacts(sourceFolder);
    const uid_t mover = ::geteuid();
    // The sources by the row of their first naming; another row's source is read back to be
    // compared, so no second copy of the paths is made.
    IndexTable sources;
    sources.reserve(active.rows.size());
    std::unordered_map<std::string, std::optional<MountFacts>> parents;
    PlanEntry scratch;
    PlanEntry other;
    for (std::size_t k = 0; k < active.rows.size(); ++k) {
        const PlanEntry& row = active.row(k, scratch);
        if (!absolute(row.source) || !absolute(row.destination)) continue;
        const std::string name(lastComponent(row.source));
        auto add = [&](PlanProblemCode code) {
            result.problems.push_back(PlanProblem{row.source, std::move(code), name});
        };
        const std::uint32_t* first = sources.insert(
            IndexTable::hashOf(row.source), active.rows[k],
            [&](std::uint32_t i) { return active.source.row(i, other).source == row.source; });
        if (first != nullptr) {
            // The same row twice is a duplicate destination already.
            if (active.source.row(*first, other).destination != row.destination)
                add(PlanProblemCode::plain(Case::sourceNamedTwice));
            continue;
        }
        if (!folder || parentPath(row.source) != sourceFolder) continue;
        if (const auto item = mountFacts(row.source)) {
            if (item->mountRoot || item->device != folder->device)
                add(PlanProblemCode::plain(Case::sourceIsMountPoint));
            else if ((folder->mode & S_ISVTX) != 0 && mover != 0 && item->owner != mover &&
                     folder->owner != mover)
                add(PlanProblemCode::stickySourceOwner(userName(item->owner)));
        }
        const std::string parent = parentPath(row.destination);
        auto it = parents.find(parent);
        if (it == parents.end()) it = parents.emplace(parent, nearestMountFacts(parent)).first;
        const auto& at = it->second;
        if (at && at->device == folder->device && at->mount != 0 && folder->mount != 0 &&
            at->mount != folder->mount)
            add(PlanProblemCode::withPath(Case::bindMountedDestination, row.destination));
    }
}

// Every check of evaluatePlan; the rows to move and the recovered ones are left in `active`.
// A manifest handed over in `dropManifest` is given back as soon as the row checks are done.
ActiveRows evaluateRows(const RowSource& rows, const ManifestIndex& manifest, bool rootMode,
                        const LoggedMoves& logged, bool resuming, const DeviceOf& deviceOf,
                        const RunControl& control, PlanEvaluation& result,
                        ManifestIndex* dropManifest = nullptr) {
    ActiveRows active = skipSkippedRows(rows, result);
    const std::optional<std::string> sourceFolder = sourceFolderOf(active, result);
    AttributeReader attributes;
    checkEachRow(active, manifest, logged, resuming, attributes, control, result);
    if (dropManifest != nullptr) dropManifest->clear();
    checkNestedDestinations(active, checkDuplicateDestinations(active, result), result);
    if (sourceFolder) checkPlacement(active, *sourceFolder, rootMode, deviceOf, attributes, result);
    if (sourceFolder) checkMoves(active, *sourceFolder, result);
    control.report(static_cast<std::int64_t>(active.rows.size()),
                   static_cast<std::int64_t>(active.rows.size()));
    return active;
}

}  // namespace

PlanEvaluation evaluatePlan(const std::vector<PlanEntry>& rows, const ManifestIndex& manifest,
                            bool rootMode, const LoggedMoves& logged, bool resuming,
                            const DeviceOf& deviceOf, const RunControl& control) {
    PlanEvaluation result;
    const EntryRows source(rows);
    const ActiveRows active =
        evaluateRows(source, manifest, rootMode, logged, resuming, deviceOf, control, result);
    result.rows.reserve(active.toMove.size());
    for (const std::uint32_t row : active.toMove) result.rows.push_back(rows[row]);
    result.recovered.reserve(active.recovered.size());
    for (const std::uint32_t row : active.recovered) result.recovered.push_back(rows[row]);
    return result;
}

PlanEvaluation evaluatePlan(std::vector<PlanEntry>&& rows, const ManifestIndex& manifest,
                            bool rootMode, const LoggedMoves& logged, bool resuming,
                            const DeviceOf& deviceOf, const RunControl& control) {
    PlanEvaluation result;
    const EntryRows source(rows);
    const ActiveRows active =
        evaluateRows(source, manifest, rootMode, logged, resuming, deviceOf, control, result);
    // The rows are taken over: the recovered ones are moved out, and the ones to move (listed in
    // plan order, apart from those) moved up in place, so that no second list of rows is made.
    result.recovered.reserve(active.recovered.size());
    for (const std::uint32_t row : active.recovered)
        result.recovered.push_back(std::move(rows[row]));
    std::size_t kept = 0;
    for (const std::uint32_t from : active.toMove) {
        if (from != kept) rows[kept] = std::move(rows[from]);
        ++kept;
    }
    rows.resize(kept);
    result.rows = std::move(rows);
    return result;
}

CompactPlanEvaluation evaluatePlan(PlanRows&& rows, ManifestIndex&& manifest, bool rootMode,
                                   const LoggedMoves& logged, bool resuming,
                                   const DeviceOf& deviceOf, const RunControl& control) {
    PlanEvaluation result;
    const CompactRows source(rows);
    ActiveRows active = evaluateRows(source, manifest, rootMode, logged, resuming, deviceOf,
                                     control, result, &manifest);
    CompactPlanEvaluation compact;
    compact.problems = std::move(result.problems);
    compact.alreadyDone = result.alreadyDone;
    compact.skippedRows = result.skippedRows;
    compact.recovered.reserve(active.recovered.size());
    for (const std::uint32_t row : active.recovered) compact.recovered.push_back(rows.at(row));
    active.rows = {};
    active.destinationExists = {};
    rows.keepOnly(active.toMove);
    compact.rows = std::move(rows);
    return compact;
}

PlanValidator PlanValidator::fromSummary(ManifestSummary&& summary) {
    PlanValidator validator;
    validator.manifest.reserve(summary.topLevel.size());
    for (const auto& entry : summary.topLevel) validator.manifest.insert_or_assign(entry);
    // The emptied rows are given back now, not when the caller's summary ends.
    summary.topLevel = {};
    validator.rootMode = summary.mode == RunMode::root;
    return validator;
}

PlanValidator PlanValidator::fromManifestText(std::string_view text) {
    return fromSummary(ManifestSummary::fromText(text));
}

PlanValidator PlanValidator::load(const std::string& manifestURL) {
    // The top-level rows go into the index as they are read, never all in a list first.
    PlanValidator validator;
    const ManifestSummary summary = ManifestSummary::load(
        manifestURL, [&](ManifestEntry&& entry) { validator.manifest.insert_or_assign(entry); },
        [&] { validator.manifest.clear(); });
    validator.rootMode = summary.mode == RunMode::root;
    return validator;
}

std::vector<PlanProblem> PlanValidator::problems(const std::vector<PlanEntry>& rows,
                                                 const std::optional<std::string>& logURL,
                                                 const DeviceOf& deviceOf,
                                                 const RunControl& control) const {
    bool resuming = false;
    LoggedMoves logged;
    if (logURL && itemExists(*logURL)) {
        resuming = true;
        try {
            logged = loggedMoves(MoveLog::read(*logURL).entries);
        } catch (...) {
            logged.clear();
        }
    }
    // Problems of the rows are reported as problems; anything else that stops the evaluation
    // passes on, so a screen never takes a failed check for a valid plan.
    return evaluatePlan(rows, manifest, rootMode, logged, resuming, deviceOf, control).problems;
}

}  // namespace pallisto

std::size_t std::hash<pallisto::PlanProblemCode>::operator()(
    const pallisto::PlanProblemCode& code) const noexcept {
    std::size_t h = static_cast<std::size_t>(code.value);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::int64_t>{}(code.count));
    mix(std::hash<std::string>{}(code.kind));
    mix(std::hash<std::string>{}(code.other));
    mix(std::hash<std::string>{}(code.path));
    return h;
}
