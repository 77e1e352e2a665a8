#include "core/planner.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <unordered_set>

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

std::string joinNote(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += "; ";
        out += part;
    }
    return out;
}

bool isTopLevel(std::string_view path) {
    return path.find('/') == std::string_view::npos;
}

struct TopLevelEntry {
    std::string orderKey;  // NFC form, compared by code point
    const ManifestEntry* entry;
};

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

std::string PlanNote::newerThan(std::int64_t days) {
    return "skipped: newer than " + std::to_string(days) + " days";
}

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

std::string renamedForClash(std::string_view name, std::int64_t n, bool isFolder) {
    const std::string number = " (" + std::to_string(n) + ")";
    if (isFolder) return std::string(name) + number;
    const std::string_view extension = nameExtension(name);
    std::string out(nameBase(name));
    out += number;
    if (!extension.empty()) {
        out += '.';
        out += extension;
    }
    return out;
}

bool looksLikeCopy(std::string_view name) {
    CopyNameMatcher matcher;
    return matcher.matches(name);
}

std::optional<std::string> Planner::skipNote(const ManifestEntry& entry) const {
    if (entry.isSkipped()) return entry.note;
    if (!filters.exclude.empty() && filters.exclude.contains(nameKey(entry.path)))
        return std::string(PlanNote::excluded);
    if (filters.olderThanDays) {
        using std::chrono::milliseconds;
        const auto time = parseManifestTimestamp(entry.mtime);
        if (!time) return std::string(PlanNote::modifiedTimeUnknown);
        // Whole milliseconds on both sides keep the arithmetic far from overflow for any day
        // count; the limit itself is a whole number of milliseconds, so nothing is lost.
        const auto now = std::chrono::floor<milliseconds>(filters.now.time_since_epoch());
        const auto then = std::chrono::floor<milliseconds>(time->time_since_epoch());
        const milliseconds limit = std::chrono::hours(24) * std::int64_t{*filters.olderThanDays};
        if (now - then < limit) return PlanNote::newerThan(*filters.olderThanDays);
    }
    return std::nullopt;
}

std::vector<PlanEntry> Planner::build(const std::vector<ManifestEntry>& manifest) const {
    const auto& existsAt = exists ? exists : ExistsFunction(&Planner::defaultExists);
    const auto& hashAt =
        existingHash ? existingHash : ExistingHashFunction(&Planner::defaultExistingHash);

    // Step 1: top-level entries in text order (NFC code points, then the raw texts).
    std::vector<TopLevelEntry> topLevel;
    for (const auto& e : manifest) {
        if (isTopLevel(e.path)) topLevel.push_back({nfc(e.path), &e});
    }
    std::sort(topLevel.begin(), topLevel.end(), [](const TopLevelEntry& a, const TopLevelEntry& b) {
        if (const int c = a.orderKey.compare(b.orderKey); c != 0) return c < 0;
        return a.entry->path < b.entry->path;
    });

    // Step 2: bytes below each top-level folder, and folders holding credential-like files.
    std::unordered_map<std::string_view, std::int64_t> folderBytes;
    std::unordered_set<std::string_view> flaggedFolders;
    for (const auto& e : manifest) {
        if (e.kind != EntryKind::file) continue;
        const std::string_view path = e.path;
        const auto slash = path.find('/');
        if (slash == std::string_view::npos) continue;
        const std::string_view folder = path.substr(0, slash);
        folderBytes[folder] += e.size.value_or(0);
        if (e.hasCredentialContent() || Rules::isCredentialLike(lastComponent(path)))
            flaggedFolders.insert(folder);
    }

    // Steps 3 and 4: groups of identical top-level files and the keeper of each.
    std::vector<std::optional<std::string>> skipNotes;
    std::vector<bool> credentialName;
    skipNotes.reserve(topLevel.size());
    credentialName.reserve(topLevel.size());
    std::unordered_map<std::string_view, std::vector<std::string_view>> groups;
    for (const auto& t : topLevel) {
        const ManifestEntry& e = *t.entry;
        skipNotes.push_back(skipNote(e));
        credentialName.push_back(e.kind == EntryKind::file && Rules::isCredentialLike(e.path));
        if (e.kind == EntryKind::file && !e.sha256.empty() && !credentialName.back() &&
            !e.hasCredentialContent() && !skipNotes.back())
            groups[e.sha256].push_back(e.path);
    }
    std::unordered_map<std::string_view, std::string_view> keeperByDigest;
    keeperByDigest.reserve(groups.size());
    CopyNameMatcher copyMatcher;
    for (const auto& [digest, paths] : groups) {
        if (paths.size() == 1) {
            keeperByDigest.emplace(digest, paths.front());
            continue;
        }
        auto candidate = [&](std::string_view path) {
            return KeeperCandidate{path, copyMatcher.matches(path), characterCount(path)};
        };
        KeeperCandidate best = candidate(paths.front());
        for (std::size_t i = 1; i < paths.size(); ++i) {
            const KeeperCandidate next = candidate(paths[i]);
            if (betterKeeper(next, best)) best = next;
        }
        keeperByDigest.emplace(digest, best.path);
    }

    // Step 5: one row per top-level entry.
    std::vector<PlanEntry> rows;
    rows.reserve(topLevel.size());
    std::unordered_set<std::string> claimedDestinations;
    claimedDestinations.reserve(topLevel.size());
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < topLevel.size(); ++i) {
        const ManifestEntry& e = *topLevel[i].entry;
        std::string source = joinPath(sourceRoot, e.path);
        if (skipNotes[i]) {
            rows.push_back(PlanEntry{std::move(source),
                                     {},
                                     PlanRule::skipped,
                                     e.size,
                                     e.sha256,
                                     std::move(*skipNotes[i])});
            continue;
        }

        notes.clear();
        const bool isFolder = e.kind == EntryKind::dir;
        std::string_view folder;
        PlanRule rule = PlanRule::other;
        std::optional<std::int64_t> size;
        if (isFolder) {
            const auto bytes = folderBytes.find(e.path);
            size = bytes == folderBytes.end() ? 0 : bytes->second;
            if (Rules::category(e.path) == Category::app) {
                folder = rawText(Category::app);
                rule = PlanRule::byExtension;
            } else {
                folder = rawText(Category::other);
                rule = PlanRule::folder;
                notes.emplace_back(PlanNote::review);
            }
            if (flaggedFolders.contains(e.path)) notes.emplace_back(PlanSummary::flagNote);
        } else {
            size = e.size;
            const auto keeper = keeperByDigest.find(e.sha256);
            if (credentialName[i] || e.hasCredentialContent()) {
                folder = secretsFolderName;
                rule = PlanRule::credential;
                if (!credentialName[i]) notes.emplace_back(PlanNote::credentialContent);
            } else if (keeper != keeperByDigest.end() && keeper->second != e.path) {
                folder = duplicatesFolderName;
                rule = PlanRule::duplicate;
                notes.push_back(std::string(PlanNote::duplicateOf) + std::string(keeper->second));
            } else if (const auto category = Rules::category(e.path)) {
                folder = rawText(*category);
                rule = PlanRule::byExtension;
            } else {
                folder = rawText(Category::other);
                rule = PlanRule::other;
            }
        }

        std::string categoryLocation = joinPath(destRoot, folder);
        if (!isFolder && (rule == PlanRule::byExtension || rule == PlanRule::other) &&
            !e.sha256.empty()) {
            const std::string target = joinPath(categoryLocation, e.path);
            if (existsAt(target) && hashAt(target) == e.sha256) {
                notes.push_back(std::string(PlanNote::duplicateOfExisting) + target);
                rule = PlanRule::duplicate;
                categoryLocation = joinPath(destRoot, duplicatesFolderName);
            }
        }

        // Claimed destinations compare NFC + lower case, as plan validation does, so that two
        // names differing only in normalisation are numbered apart instead of clashing later.
        std::string candidate = joinPath(categoryLocation, e.path);
        std::string key = nameKey(candidate);
        std::int64_t n = 0;
        while (claimedDestinations.contains(key) || existsAt(candidate)) {
            ++n;
            candidate = joinPath(categoryLocation, renamedForClash(e.path, n, isFolder));
            key = nameKey(candidate);
        }
        claimedDestinations.insert(std::move(key));
        if (n > 0) notes.emplace_back(PlanNote::renamed);

        rows.push_back(PlanEntry{std::move(source), std::move(candidate), rule, size, e.sha256,
                                 joinNote(notes)});
    }
    return rows;
}

}  // namespace pallisto
