// The review screen's choices (filter, order, groups) and the pure helpers behind its table:
// the group of a row, the text of its destination and the form of a name that searching
// compares.
#pragma once

#include <QLocale>
#include <QString>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/localizer.h"
#include "core/records.h"

namespace pallisto::app {

// Which rows the table shows, in picker order; the raw text is the case name.
enum class RuleFilter { all, attention, duplicates, secrets, changed, problems };
inline constexpr RuleFilter allRuleFilters[] = {RuleFilter::all,        RuleFilter::attention,
                                                RuleFilter::duplicates, RuleFilter::secrets,
                                                RuleFilter::changed,    RuleFilter::problems};

// The table's order, in picker order.
enum class Sorting { name, size, goesTo };
inline constexpr Sorting allSortings[] = {Sorting::name, Sorting::size, Sorting::goesTo};

// The section of a row when the table is grouped, in section order.
enum class PlanGroup {
    attention,
    documents,
    media,
    archives,
    installers,
    apps,
    duplicates,
    secrets,
    other
};
inline constexpr PlanGroup allPlanGroups[] = {
    PlanGroup::attention,  PlanGroup::documents,  PlanGroup::media,
    PlanGroup::archives,   PlanGroup::installers, PlanGroup::apps,
    PlanGroup::duplicates, PlanGroup::secrets,    PlanGroup::other};
inline constexpr int planGroupCount = 9;

std::string_view rawText(RuleFilter filter);
std::string_view rawText(Sorting sorting);
std::string_view rawText(PlanGroup group);
// The string keys: "filter." / "sort." / "group." followed by the raw text.
std::string_view textKey(RuleFilter filter);
std::string_view textKey(Sorting sorting);
std::string_view textKey(PlanGroup group);

// The section of a row. Rows that need attention form their own section; otherwise the
// deepest folder above the destination named like a category or review folder decides. Only
// the folders below `destinationRoot` count when the destination lies inside it, so a root
// mounted below a folder named "media" does not pull every row into that section.
PlanGroup planGroup(const PlanEntry& row, const std::optional<std::string>& destinationRoot);

// The goes-to text: "insp.stays" for an empty destination; the path below the root when the
// destination lies inside it; otherwise (or with no root) the full path.
QString destinationText(const Strings& strings, const std::string& destination,
                        const std::optional<std::string>& destinationRoot);

// The form in which names and queries are compared when searching: composed (NFC), then
// lower-cased by the interface locale (so Turkish I and İ lower as Turkish users expect).
QString searchForm(const QString& text, const QLocale& locale);
// The query of a search text: blanks and tabs trimmed from both ends, then its search form.
// Empty when nothing but blanks was typed.
QString searchQuery(const QString& text, const QLocale& locale);

// The destination folders offered for the rows of `sources` that are not skipped: the folders
// every one of them may go to, in code-point order. Empty when no row qualifies.
std::vector<std::string> folderChoicesFor(const std::vector<PlanEntry>& rows,
                                          const std::set<std::string>& sources);

// A tooltip that shows `text` exactly as it is: escaped inside a paragraph, so a name that
// looks like markup is never rendered as rich text.
QString plainToolTip(const QString& text);

// A name as the window shows it: the characters the tool escapes (controls, zero-width and
// bidirectional formatting characters) written as it writes them, \x and the hexadecimal UTF-8
// bytes, so that a line feed never splits a row and a name cannot reorder what is shown.
QString escapedControls(const QString& text);

}  // namespace pallisto::app
