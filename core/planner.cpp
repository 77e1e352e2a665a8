#include "core/planner.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/digest.h"
#include "core/paths.h"
#include "core/plan_reasons.h"
#include "core/rules.h"
#include "core/text.h"
#include "core/timestamp.h"

namespace pallisto {

namespace {

// The compiled copy-name pattern, shared by every matcher (a compiled pattern is immutable and
// may be used from several threads; each matcher belongs to one).
const icu::RegexPattern* copyPattern() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(
            copyNamePattern.data(), static_cast<std::int32_t>(copyNamePattern.size())));
        std::unique_ptr<icu::RegexPattern> compiled(
            icu::RegexPattern::compile(text, UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status)) compiled.reset();
        return compiled;
    }();
    return pattern.get();
}

// One reusable matcher for the copy-name pattern; not for use by two threads at once.
class CopyNameMatcher {
  public:
    CopyNameMatcher() {
        if (const auto* pattern = copyPattern()) {
            UErrorCode status = U_ZERO_ERROR;
            matcher_.reset(pattern->matcher(status));
            if (U_FAILURE(status)) matcher_.reset();
        }
    }

    bool matches(std::string_view name) {
        if (!matcher_) return false;
        const std::string_view base = nameBase(name);
        input_ = icu::UnicodeString::fromUTF8(
            icu::StringPiece(base.data(), static_cast<std::int32_t>(base.size())));
        matcher_->reset(input_);
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(0, status);
        return U_SUCCESS(status) && found;
    }

  private:
    std::unique_ptr<icu::RegexMatcher> matcher_;
    icu::UnicodeString input_;  // the matcher refers to it until the next reset
};

// The key under which a destination is claimed: the number of its folder, then its name's key
// (NFC, then default lower case), written into a reused buffer. Every destination of one
// folder shares that folder's location, so its name alone tells it apart.
void destinationKey(std::size_t folder, std::string_view name, std::string& key) {
    key.assign(1, static_cast<char>(folder));
    if (!isAscii(name)) {
        key += nameKey(name);
        return;
    }
    const std::size_t start = key.size();
    key.append(name);
    for (std::size_t i = start; i < key.size(); ++i) {
        char& c = key[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

struct KeeperCandidate {
    std::string_view path;
    bool copyName;
    std::size_t characters;
};

// Whether `candidate` should replace `best` as the keeper of a group of identical files.
bool betterKeeper(const KeeperCandidate& candidate, const KeeperCandidate& best) {
    if (candidate.copyName != best.copyName) return best.copyName;
    if (candidate.characters != best.characters) return candidate.characters < best.characters;
    return textLess(candidate.path, best.path);
}

}  // namespace

bool Planner::defaultExists(const std::string& location) {
    return itemExists(location);
}

std::optional<std::string> Planner::defaultExistingHash(const std::string& location) {
    const auto st = linkStatus(location);
    if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
    try {
        return fileDigest(location);
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The longest prefix of `text` of at most `bytes` bytes that ends on a code point boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

}  // namespace

std::string renamedForClash(std::string_view name, std::int64_t n, bool isFolder) {
    const std::string number = " (" + std::to_string(n) + ")";
    std::string_view base = isFolder ? name : nameBase(name);
    std::string_view extension = isFolder ? std::string_view() : nameExtension(name);
    // A numbered name must still be a name the file system accepts: shorten the part before
    // the number, so that a move planned here cannot fail for its length alone.
    const std::size_t tail = number.size() + (extension.empty() ? 0 : extension.size() + 1);
    if (tail >= maxNameBytes) {
        base = name;  // an extension too long to keep whole is treated as part of the name
        extension = {};
    }
    const std::size_t room =
        maxNameBytes - number.size() - (extension.empty() ? 0 : extension.size() + 1);
    std::string out(utf8Prefix(base, room));
    out += number;
    if (!extension.empty()) {
        out += '.';
        out += extension;
    }
    return out;
}

namespace {

// Whether less than `days` days lie between `then` and `now`, for any day count: a limit past
// what milliseconds can hold is longer (or, negative, shorter) than any age the clock gives.
bool isNewerThan(TimePoint then, TimePoint now, std::int64_t days) {
    using std::chrono::milliseconds;
    // Whole milliseconds: the clock's whole range apart still fits, and a limit is always a
    // whole number of them, so nothing is lost.
    const milliseconds age = std::chrono::floor<milliseconds>(now.time_since_epoch()) -
                             std::chrono::floor<milliseconds>(then.time_since_epoch());
    constexpr std::int64_t perDay = milliseconds(std::chrono::hours(24)).count();
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max() / perDay;
    if (days > most) return true;
    if (days < -most) return false;
    return age < milliseconds(days * perDay);
}

}  // namespace

std::optional<std::string> Planner::skipNote(const ManifestEntry& entry) const {
    if (entry.isSkipped()) return entry.note;
    std::optional<TimePoint> time;
    if (filters.olderThanDays) time = parseManifestTimestamp(entry.mtime);
    return filterNote(entry.path, time);
}

std::optional<std::string> Planner::filterNote(std::string_view path,
                                               const std::optional<TimePoint>& time) const {
    if (!filters.exclude.empty() && filters.exclude.contains(nameKey(path)))
        return std::string(PlanNote::excluded);
    if (filters.olderThanDays) {
        if (!time) return std::string(PlanNote::modifiedTimeUnknown);
        if (isNewerThan(*time, filters.now, *filters.olderThanDays))
            return PlanNote::newerThan(*filters.olderThanDays);
    }
    if (!stillBeingWritten.empty() && stillBeingWritten.contains(std::string(path)))
        return std::string(PlanNote::stillBeingWritten);
    return std::nullopt;
}

PlanSeeds::PlanSeeds(std::string_view sourceRoot, bool keepTimes)
    : sourceRoot_(sourceRoot), keepTimes_(keepTimes) {}

void PlanSeeds::add(ManifestEntry&& entry) {
    facts_.push_back(
        {static_cast<std::uint8_t>(entry.kind), entry.isSkipped(), entry.hasCredentialContent()});
    if (keepTimes_) times_.push_back(parseManifestTimestamp(entry.mtime));
    sizes_.push_back(entry.size);
    // As joinPath takes it when the source is made.
    std::string_view path = entry.path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    char* text = text_.allocate(path.size() + entry.sha256.size() + entry.note.size());
    char* at = std::copy(path.begin(), path.end(), text);
    at = std::copy(entry.sha256.begin(), entry.sha256.end(), at);
    std::copy(entry.note.begin(), entry.note.end(), at);
    seeds_.push_back({text, static_cast<std::uint32_t>(path.size()),
                      static_cast<std::uint32_t>(entry.sha256.size()),
                      static_cast<std::uint32_t>(entry.note.size())});
    entry = ManifestEntry{};
}

void PlanSeeds::clear() {
    text_.clear();
    seeds_ = {};
    facts_ = {};
    sizes_ = {};
    times_ = {};
}

namespace {

// The new order of the rows, as the numbers of the rows in the order they were added: text
// order (NFC code points, then the raw texts). The NFC forms are made once; ASCII paths are their
// own NFC form.
std::vector<std::uint32_t> textOrder(const PlanSeeds& seeds) {
    const std::size_t count = seeds.size();
    struct Key {
        std::string_view orderKey;  // NFC form, compared by code point
        std::string_view path;
        std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(count);
    std::vector<std::string> composed;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view path = seeds.path(i);
        keys.push_back({path, path, static_cast<std::uint32_t>(i)});
        if (!isAscii(path)) composed.push_back(nfc(path));
    }
    for (std::size_t i = 0, next = 0; i < count; ++i) {
        if (!isAscii(keys[i].path)) keys[i].orderKey = composed[next++];
    }
    // Stable, so that even a manifest listing one path twice gives the same plan every time.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (const int c = a.orderKey.compare(b.orderKey); c != 0) return c < 0;
        return a.path < b.path;
    });
    std::vector<std::uint32_t> order(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = keys[k].index;
    return order;
}

// Puts the item numbered order[k] at k, moving each item once.
template <class T>
void permute(std::vector<T>& items, const std::vector<std::uint32_t>& order) {
    if (items.empty()) return;
    std::vector<bool> placed(items.size());
    for (std::size_t start = 0; start < items.size(); ++start) {
        if (placed[start]) continue;
        T held = std::move(items[start]);
        std::size_t at = start;
        while (order[at] != start) {
            items[at] = std::move(items[order[at]]);
            placed[at] = true;
            at = order[at];
        }
        items[at] = std::move(held);
        placed[at] = true;
    }
}

// Per top-level entry: its skip note, whether its name is credential-like, and its group of
// identical files with the group's keeper.
struct EntryFacts {
    static constexpr std::uint32_t planned = UINT32_MAX;
    // Few entries are skipped: each holds the number of its note, the rest `planned`.
    std::vector<std::uint32_t> skipNoteOf;
    std::vector<std::string> skipNotes;
    std::vector<bool> credentialName;
    std::vector<std::int32_t> groupOf;         // -1: in no group
    std::vector<std::uint32_t> keeperOfGroup;  // index into the top-level entries
};

}  // namespace

// Walking the entries in order and letting each later member challenge its group's best so far
// is the keeper walk of every group at once.
struct Planner::Grouping {
    static EntryFacts run(const Planner& planner, PlanSeeds& seeds) {
        const std::size_t count = seeds.size();
        EntryFacts facts{std::vector<std::uint32_t>(count, EntryFacts::planned),
                         {},
                         std::vector<bool>(count),
                         std::vector<std::int32_t>(count, -1),
                         {}};
        // The number of each group's first member by digest: a digest is compared where its row
        // holds it, never copied.
        IndexTable firstWithDigest;
        // Only the files of groups with more than one member are ever compared.
        std::unordered_map<std::size_t, KeeperCandidate> candidates;
        CopyNameMatcher copyMatcher;
        auto keeperCandidate = [&](std::size_t i) -> const KeeperCandidate& {
            auto found = candidates.find(i);
            if (found == candidates.end()) {
                const std::string_view path = seeds.path(i);
                found = candidates
                            .emplace(i, KeeperCandidate{path, copyMatcher.matches(path),
                                                        characterCount(path)})
                            .first;
            }
            return found->second;
        };
        static const std::optional<TimePoint> noTime;
        for (std::size_t i = 0; i < count; ++i) {
            const PlanSeeds::Facts& e = seeds.facts_[i];
            const std::string_view path = seeds.path(i);
            const std::string_view digest = seeds.digest(i);
            std::optional<std::string> note =
                e.listedSkipped
                    ? std::optional<std::string>(seeds.note(i))
                    : planner.filterNote(path, seeds.keepTimes_ ? seeds.times_[i] : noTime);
            if (note) {
                facts.skipNoteOf[i] = static_cast<std::uint32_t>(facts.skipNotes.size());
                facts.skipNotes.push_back(std::move(*note));
            }
            facts.credentialName[i] = e.kind() == EntryKind::file && Rules::isCredentialLike(path);
            if (e.kind() != EntryKind::file || digest.empty() || facts.credentialName[i] ||
                e.credentialContent || facts.skipNoteOf[i] != EntryFacts::planned)
                continue;
            const std::uint32_t* first = firstWithDigest.insert(
                IndexTable::hashOf(digest), static_cast<std::uint32_t>(i),
                [&](std::uint32_t row) { return seeds.digest(row) == digest; });
            if (!first) {
                facts.groupOf[i] = static_cast<std::int32_t>(facts.keeperOfGroup.size());
                facts.keeperOfGroup.push_back(static_cast<std::uint32_t>(i));
                continue;
            }
            const std::int32_t group = facts.groupOf[*first];
            facts.groupOf[i] = group;
            std::uint32_t& keeper = facts.keeperOfGroup[static_cast<std::size_t>(group)];
            if (betterKeeper(keeperCandidate(i), keeperCandidate(keeper)))
                keeper = static_cast<std::uint32_t>(i);
        }
        return facts;
    }
};

namespace {

// The location of every category folder (and "_duplicates", "_secrets") below the destination,
// and for the default existence check each folder opened once when first asked about, so that
// a name in it is looked up without walking the whole path again.
class FolderLocations {
  public:
    explicit FolderLocations(const std::string& destRoot) : destRoot_(destRoot) {
        for (Category c : allCategories) folders_.push_back({rawText(c), "", {}});
        folders_.push_back({duplicatesFolderName, "", {}});
        folders_.push_back({secretsFolderName, "", {}});
        for (auto& folder : folders_) folder.location = joinPath(destRoot, folder.name);
    }

    std::size_t indexOf(std::string_view name) const {
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (folders_[i].name == name) return i;
        }
        return folders_.size() - 1;  // not reached: every folder is listed
    }
    const std::string& of(std::size_t index) const { return folders_[index].location; }

    // itemExists of `name` in the folder numbered `index`.
    bool exists(std::size_t index, const std::string& name) const {
        Folder& folder = folders_[index];
        if (!folder.lookup) {
            if (!root_) root_.emplace(destRoot_);
            folder.lookup.emplace(root_->fd(), std::string(folder.name), folder.location, false);
        }
        return folder.lookup->exists(name);
    }

  private:
    struct Folder {
        std::string_view name;
        std::string location;
        std::optional<FolderLookup> lookup;
    };
    std::string destRoot_;
    mutable std::optional<FolderLookup> root_;
    mutable std::vector<Folder> folders_;
};

// The destinations claimed so far, held as the numbers of the rows that claimed them: a claim's
// key is made again from its row's name, folder and clash number when a look-up meets its hash,
// so that no key is kept. At most half the slots are taken.
class ClaimedDestinations {
  public:
    explicit ClaimedDestinations(const PlanSeeds& seeds) : folderOf_(seeds.size()) {
        table_.reserve(seeds.size());
    }

    bool contains(const PlanSeeds& seeds, std::string_view key) const {
        return table_.find(IndexTable::hashOf(key), [&](std::uint32_t row) {
            return keyOf(seeds, row) == key;
        }) != IndexTable::none;
    }

    // Claims `key` for the row numbered `row`, which goes to the folder numbered `folder` under
    // its name numbered `n` (0: its own name); requires that the key is not claimed.
    void insert(std::string_view key, std::size_t row, std::size_t folder, std::int64_t n) {
        table_.insert(IndexTable::hashOf(key), static_cast<std::uint32_t>(row),
                      [](std::uint32_t) { return false; });
        folderOf_[row] = static_cast<std::uint8_t>(folder);
        if (n > 0) renamed_.emplace(static_cast<std::uint32_t>(row), n);
    }

  private:
    const std::string& keyOf(const PlanSeeds& seeds, std::uint32_t row) const {
        const std::size_t folder = folderOf_[row];
        const std::string_view path = seeds.path(row);
        if (const auto found = renamed_.find(row); found != renamed_.end()) {
            const bool isFolder = seeds.kind(row) == EntryKind::dir;
            destinationKey(folder, renamedForClash(path, found->second, isFolder), scratch_);
        } else {
            destinationKey(folder, path, scratch_);
        }
        return scratch_;
    }

    IndexTable table_;
    std::vector<std::uint8_t> folderOf_;                       // of the rows that claimed one
    std::unordered_map<std::uint32_t, std::int64_t> renamed_;  // the few numbered names
    mutable std::string scratch_;
};

// Where a planned entry goes before any clash is looked at: its folder, rule and size, with the
// notes that explain them.
struct Placement {
    std::string_view folder;
    PlanRule rule = PlanRule::other;
    std::optional<std::int64_t> size;
};

Placement placeEntry(std::size_t i, const PlanSeeds& seeds, EntryKind kind, bool credentialContent,
                     const FolderTotalsByName& folders, const EntryFacts& facts,
                     std::vector<std::string>& notes) {
    const std::string_view path = seeds.path(i);
    Placement place;
    if (kind == EntryKind::dir) {
        const auto found = folders.find(std::string(path));
        const FolderTotals below = found == folders.end() ? FolderTotals{} : found->second;
        place.size = below.bytes;
        if (Rules::category(path) == Category::app) {
            place.folder = rawText(Category::app);
            place.rule = PlanRule::byExtension;
        } else {
            place.folder = rawText(Category::other);
            place.rule = PlanRule::folder;
            notes.emplace_back(PlanNote::review);
        }
        if (below.flagged) notes.emplace_back(PlanSummary::flagNote);
        return place;
    }
    const std::int32_t group = facts.groupOf[i];
    const std::size_t keeper = group < 0 ? i : facts.keeperOfGroup[static_cast<std::size_t>(group)];
    if (facts.credentialName[i] || credentialContent) {
        place.folder = secretsFolderName;
        place.rule = PlanRule::credential;
        if (!facts.credentialName[i]) notes.emplace_back(PlanNote::credentialContent);
    } else if (seeds.path(keeper) != path) {
        // By path, not by entry: a path a manifest lists twice is its own keeper.
        place.folder = duplicatesFolderName;
        place.rule = PlanRule::duplicate;
        notes.push_back(std::string(PlanNote::duplicateOf) + std::string(seeds.path(keeper)));
    } else if (const auto category = Rules::category(path)) {
        place.folder = rawText(*category);
        place.rule = PlanRule::byExtension;
    } else {
        place.folder = rawText(Category::other);
        place.rule = PlanRule::other;
    }
    return place;
}

}  // namespace

std::vector<PlanEntry> Planner::build(const std::vector<ManifestEntry>& manifest) const {
    PlanSeeds seeds(sourceRoot, filters.olderThanDays.has_value());
    for (const auto& e : manifest)
        if (e.path.find('/') == std::string::npos) seeds.add(ManifestEntry(e));
    return build(std::move(seeds), folderTotals(manifest));
}

std::vector<PlanEntry> Planner::build(const ManifestSummary& manifest) const {
    PlanSeeds seeds(sourceRoot, filters.olderThanDays.has_value());
    for (const auto& e : manifest.topLevel) seeds.add(ManifestEntry(e));
    return build(std::move(seeds), manifest.folders);
}

std::vector<PlanEntry> Planner::build(ManifestSummary&& manifest) const {
    PlanSeeds seeds(sourceRoot, filters.olderThanDays.has_value());
    for (auto& e : manifest.topLevel) seeds.add(std::move(e));
    manifest.topLevel = {};
    return build(std::move(seeds), manifest.folders);
}

std::vector<PlanEntry> Planner::build(PlanSeeds&& seeds, const FolderTotalsByName& folders) const {
    std::vector<PlanEntry> rows;
    rows.reserve(seeds.size());
    build(std::move(seeds), folders, [&](PlanEntry&& row) { rows.push_back(std::move(row)); });
    return rows;
}

void Planner::build(PlanSeeds&& seeds, const FolderTotalsByName& folders,
                    const std::function<void(PlanEntry&&)>& take) const {
    const auto& hashAt =
        existingHash ? existingHash : ExistingHashFunction(&Planner::defaultExistingHash);

    {
        const std::vector<std::uint32_t> order = textOrder(seeds);
        permute(seeds.seeds_, order);
        permute(seeds.facts_, order);
        permute(seeds.sizes_, order);
        permute(seeds.times_, order);
    }
    EntryFacts facts = Grouping::run(*this, seeds);
    seeds.times_ = {};
    const FolderLocations locations(destRoot);

    ClaimedDestinations claimedDestinations(seeds);
    std::vector<std::string> notes;
    std::string key;
    std::string name;
    // Whether `name` is taken in the folder numbered `folder`; the injected check is asked by
    // the whole location.
    auto existsIn = [&](std::size_t folder, const std::string& candidateName) {
        if (exists) return exists(joinPath(locations.of(folder), candidateName));
        return locations.exists(folder, candidateName);
    };
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const PlanSeeds::Facts& e = seeds.facts_[i];
        const std::string_view path = seeds.path(i);
        PlanEntry row{joinPath(seeds.sourceRoot_, path), {}, PlanRule::skipped, seeds.sizes_[i],
                      std::string(seeds.digest(i)),      {}};
        if (const std::uint32_t note = facts.skipNoteOf[i]; note != EntryFacts::planned) {
            row.note = std::move(facts.skipNotes[note]);
            take(std::move(row));
            continue;
        }

        notes.clear();
        const bool isFolder = e.kind() == EntryKind::dir;
        Placement place =
            placeEntry(i, seeds, e.kind(), e.credentialContent, folders, facts, notes);
        if (!isFolder) place.size = row.size;
        std::size_t folder = locations.indexOf(place.folder);
        name = path;
        // The duplicate test asks about the first destination candidate; its answer is kept so
        // that `exists` is asked once per candidate name.
        std::optional<bool> firstCandidateExists;
        if (!isFolder && (place.rule == PlanRule::byExtension || place.rule == PlanRule::other) &&
            !row.sha256.empty()) {
            const bool there = existsIn(folder, name);
            if (there) {
                const std::string candidate = joinPath(locations.of(folder), name);
                if (hashAt(candidate) == row.sha256) {
                    notes.push_back(std::string(PlanNote::duplicateOfExisting) + candidate);
                    place.rule = PlanRule::duplicate;
                    folder = locations.indexOf(duplicatesFolderName);
                } else {
                    firstCandidateExists = there;
                }
            } else {
                firstCandidateExists = there;
            }
        }

        // Claimed destinations compare NFC + lower case, as plan validation does, so that two
        // names differing only in normalisation are numbered apart instead of clashing later.
        destinationKey(folder, name, key);
        std::int64_t n = 0;
        auto taken = [&] {
            if (claimedDestinations.contains(seeds, key)) return true;
            if (n == 0 && firstCandidateExists) return *firstCandidateExists;
            return existsIn(folder, name);
        };
        while (taken()) {
            ++n;
            name = renamedForClash(path, n, isFolder);
            destinationKey(folder, name, key);
        }
        row.destination = joinPath(locations.of(folder), name);
        claimedDestinations.insert(key, i, folder, n);
        if (n > 0) notes.emplace_back(PlanNote::renamed);

        row.rule = place.rule;
        row.size = place.size;
        row.note = joinNoteParts(notes);
        take(std::move(row));
    }
}

}  // namespace pallisto
