/*
 * Turns review values into what the screens show and search for. Enum values index fixed tables of
 * names and text keys, and a plan row is sorted into a group by the folders of its destination.
 * The remaining functions prepare text for display, search and tooltips, or find the folder
 * choices that selected rows share. Nothing here keeps state, so results depend on the arguments
 * alone.
 */
#include "app/model/review_types.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "app/model/string_keys.h"
#include "core/plan_edit.h"
#include "core/text.h"

namespace pallisto::app {

namespace {

// The tables are indexed by the enum's numeric value without a range check, so their order must
// follow the enum's declaration. The compiler notices a surplus entry but not two that are
// swapped; a missing one would read as empty text.
constexpr std::array<std::string_view, 6> filterNames{"all",     "attention", "duplicates",
                                                      "secrets", "changed",   "problems"};
constexpr std::array<std::string_view, 6> filterKeys{key::filterAll,        key::filterAttention,
                                                     key::filterDuplicates, key::filterSecrets,
                                                     key::filterChanged,    key::filterProblems};
constexpr std::array<std::string_view, 3> sortNames{"name", "size", "goesTo"};
constexpr std::array<std::string_view, 3> sortKeys{key::sortName, key::sortSize, key::sortGoesTo};
constexpr std::array<std::string_view, planGroupCount> groupNames{
    "attention", "documents",  "media",   "archives", "installers",
    "apps",      "duplicates", "secrets", "other"};
constexpr std::array<std::string_view, planGroupCount> groupKeys{
    key::groupAttention,  key::groupDocuments,  key::groupMedia,
    key::groupArchives,   key::groupInstallers, key::groupApps,
    key::groupDuplicates, key::groupSecrets,    key::groupOther};

// Matches the whole name and its case: "Doc" or "docs" belongs to no group.
std::optional<PlanGroup> groupOfFolder(std::string_view name) {
    if (name == "doc") return PlanGroup::documents;
    if (name == "media") return PlanGroup::media;
    if (name == "zip") return PlanGroup::archives;
    if (name == "dmg" || name == "pkg") return PlanGroup::installers;
    if (name == "app") return PlanGroup::apps;
    if (name == duplicatesFolderName) return PlanGroup::duplicates;
    if (name == secretsFolderName) return PlanGroup::secrets;
    return std::nullopt;
}

// The part of `path` below `root` (without the slash), when `path` lies below it.
std::optional<std::string_view> below(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    // The loop above leaves a bare "/" alone. That root already ends in the separator the general
    // test looks for, so it gets its own rule: "/a" gives "a", and "/" itself gives nothing.
    if (root == "/")
        return path.size() > 1 && path[0] == '/' ? std::optional(path.substr(1)) : std::nullopt;
    // The length test comes first and keeps the index in range. With root "/data/out", the path
    // "/data/output/a" shares the prefix but has 'p' where the slash must be, so it is not inside.
    if (path.size() <= root.size() + 1 || path.substr(0, root.size()) != root ||
        path[root.size()] != '/') {
        return std::nullopt;
    }
    // The result points into the caller's path and is valid only as long as that text.
    return path.substr(root.size() + 1);
}

}  // namespace

std::string_view rawText(RuleFilter filter) {
    return filterNames[static_cast<int>(filter)];
}
std::string_view rawText(Sorting sorting) {
    return sortNames[static_cast<int>(sorting)];
}
std::string_view rawText(PlanGroup group) {
    return groupNames[static_cast<int>(group)];
}
std::string_view textKey(RuleFilter filter) {
    return filterKeys[static_cast<int>(filter)];
}
std::string_view textKey(Sorting sorting) {
    return sortKeys[static_cast<int>(sorting)];
}
std::string_view textKey(PlanGroup group) {
    return groupKeys[static_cast<int>(group)];
}

// Attention comes before any folder. Otherwise the deepest known folder decides:
// "media/2021/doc/a.pdf" below the root is in documents, while "doc/old/a.pdf" passes over "old"
// and reaches the same group.
PlanGroup planGroup(const PlanEntry& row, const std::optional<std::string>& destinationRoot) {
    if (row.needsAttention()) return PlanGroup::attention;
    std::string_view path = row.destination;
    if (destinationRoot) {
        // Keeps the root's own folders out of the decision: with root "/home/media/sorted", a file
        // in "misc" is in other, not media. Without a root, or outside it, the full path is
        // walked.
        if (auto inside = below(path, *destinationRoot)) path = *inside;
    }
    // The folder holding the destination, walked from its deepest component upwards.
    const auto slash = path.rfind('/');
    // Covers an empty destination and a file lying directly in the root.
    if (slash == std::string_view::npos) return PlanGroup::other;
    path = path.substr(0, slash);
    while (!path.empty()) {
        const auto cut = path.rfind('/');
        const std::string_view component =
            cut == std::string_view::npos ? path : path.substr(cut + 1);
        if (auto group = groupOfFolder(component)) return *group;
        // A relative path ends here at its first component; an absolute one ends when the cut at
        // its leading slash leaves an empty path.
        if (cut == std::string_view::npos) break;
        path = path.substr(0, cut);
    }
    return PlanGroup::other;
}

QString destinationText(const Strings& strings, const std::string& destination,
                        const std::optional<std::string>& destinationRoot) {
    if (destination.empty()) return strings.text(key::inspStays);
    if (destinationRoot) {
        if (auto inside = below(destination, *destinationRoot)) {
            return QString::fromUtf8(inside->data(), static_cast<qsizetype>(inside->size()));
        }
    }
    return QString::fromStdString(destination);
}

QString escapedControls(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (!hasHiddenCharacters(bytes)) return text;
    return QString::fromStdString(escapeForDisplay(bytes));
}

// Composing first makes an "e" with a combining accent equal to the single accented letter. Both
// the query and the text searched need this form, made with the same locale, or equal words may
// not match.
QString searchForm(const QString& text, const QLocale& locale) {
    QString form = locale.toLower(text.normalized(QString::NormalizationForm_C));
    // Dotted and dotless I are one letter to a search, in every interface language, as in
    // file managers: "istanbul" finds "İstanbul" in English, "Istanbul" finds "ıstanbul" in
    // Turkish. English lowers "İ" to "i" and a combining dot.
    form.replace(QStringLiteral("i\u0307"), QStringLiteral("i"));
    form.replace(QChar(0x0131), QLatin1Char('i'));
    form.replace(QChar(0x0130), QLatin1Char('i'));
    return form;
}

QString searchQuery(const QString& text, const QLocale& locale) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    // Text of blanks alone becomes an empty query. Blanks inside are kept: "  Tax 2021 " gives
    // "tax 2021" in English.
    if (begin == end) return {};
    return searchForm(text.mid(begin, end - begin), locale);
}

std::vector<std::string> folderChoicesFor(const std::vector<PlanEntry>& rows,
                                          const std::set<std::string>& sources) {
    // Unset means that no row has counted yet, which differs from an empty list, where the rows
    // seen so far share nothing.
    std::optional<std::vector<std::string>> shared;
    for (const PlanEntry& row : rows) {
        if (row.rule == PlanRule::skipped || !sources.contains(row.source)) continue;
        std::vector<std::string> choices = PlanEdit::folderChoices(row);
        // set_intersection() needs both ranges sorted, and its result is sorted too, so `shared`
        // stays ready for the next row: {a, b, c} and {b, c, d} leave {b, c}.
        std::sort(choices.begin(), choices.end());
        if (!shared) {
            shared = std::move(choices);
            continue;
        }
        std::vector<std::string> both;
        std::set_intersection(shared->begin(), shared->end(), choices.begin(), choices.end(),
                              std::back_inserter(both));
        shared = std::move(both);
        if (shared->empty()) break;
    }
    return shared.value_or(std::vector<std::string>{});
}

// The paragraph makes Qt treat the tooltip as rich text, so the content is escaped to show "<b>"
// as typed, and pre-wrap keeps its line breaks. Empty text stays empty, as Qt shows no tooltip for
// it.
QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace pallisto::app
