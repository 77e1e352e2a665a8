/*
 * Gives the shared enums their fixed texts and holds the small tests on manifest names and rows.
 * Each enum has one array of texts, read in both directions: a case's number picks its text, and a
 * text's position gives the case back through one shared search. The category texts also serve as
 * folder names, so the reserved list is built from them and the name test looks up a name's key in
 * that list.
 */
#include "core/records.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace pallisto {

namespace {

// Compares the whole text exactly, case included, and casts the matching position to the enum; a
// text not in the array, an empty one too, gives nothing. For example "dir" stands at position 1
// and becomes EntryKind::dir.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

// Each array must follow its enum's declaration order, as positions are cast both ways; a case
// added in the middle of one alone would shift the meaning of those after it.
constexpr std::array<std::string_view, 6> entryKindTexts = {"file",  "dir",        "symlink",
                                                            "other", "unreadable", "skipped"};
// The fourth text is "extension" although the case is named byExtension.
constexpr std::array<std::string_view, 6> planRuleTexts = {"credential", "duplicate", "folder",
                                                           "extension",  "other",     "skipped"};
constexpr std::array<std::string_view, 7> categoryTexts = {"dmg",   "pkg", "zip",  "doc",
                                                           "media", "app", "other"};
constexpr std::array<std::string_view, 2> runModeTexts = {"normal", "root"};

}  // namespace

std::string_view rawText(EntryKind kind) {
    return entryKindTexts[static_cast<std::size_t>(kind)];
}
std::optional<EntryKind> entryKindFromRaw(std::string_view text) {
    return fromRaw<EntryKind>(entryKindTexts, text);
}

std::string_view rawText(PlanRule rule) {
    return planRuleTexts[static_cast<std::size_t>(rule)];
}
std::optional<PlanRule> planRuleFromRaw(std::string_view text) {
    return fromRaw<PlanRule>(planRuleTexts, text);
}

std::string_view rawText(Category category) {
    return categoryTexts[static_cast<std::size_t>(category)];
}
std::optional<Category> categoryFromRaw(std::string_view text) {
    return fromRaw<Category>(categoryTexts, text);
}

std::string_view rawText(RunMode mode) {
    return runModeTexts[static_cast<std::size_t>(mode)];
}
std::optional<RunMode> runModeFromRaw(std::string_view text) {
    return fromRaw<RunMode>(runModeTexts, text);
}

bool ManifestEntry::hasCredentialContent() const {
    // The whole field must equal the flag; the flag beside other text does not count.
    return flags == Rules::contentFlag;
}

bool ManifestEntry::isSkipped() const {
    return kind == EntryKind::symlink || kind == EntryKind::other ||
           kind == EntryKind::unreadable || kind == EntryKind::skipped;
}

const std::vector<std::string>& reservedFolderNames() {
    // Built on the first call and then shared: seven categories followed by the two review
    // folders.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (Category c : allCategories) all.emplace_back(rawText(c));
        all.emplace_back(duplicatesFolderName);
        all.emplace_back(secretsFolderName);
        return all;
    }();
    return names;
}

bool isReservedFolderName(std::string_view name) {
    const std::string key = nameKey(name);
    const auto& names = reservedFolderNames();
    return std::find(names.begin(), names.end(), key) != names.end();
}

PlanFilters::PlanFilters(const std::set<std::string>& excludeNames,
                         std::optional<std::int64_t> olderThan, TimePoint present)
    : olderThanDays(olderThan), now(present) {
    // Names that share a key collapse into one element of the set.
    for (const auto& name : excludeNames) exclude.insert(nameKey(name));
}

const RunControl& RunControl::none() {
    static const RunControl control{[] { return false; }, [](std::int64_t, std::int64_t) {}};
    return control;
}

}  // namespace pallisto
