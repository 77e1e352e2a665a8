// pallisto-cli review: the plan listed one row a line, filtered and sorted as the review shows it.
#include <algorithm>
#include <array>
#include <numeric>
#include <ostream>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/plan_review.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/work_folder.h"

namespace pallisto::cli {

namespace {

// Loads the work folder's plan and lists its rows, either as tab-separated lines or as one JSON
// document. execute() turns the typed arguments into a ReviewConfig; run() loads the PlanReview,
// has listed() choose and order the rows, and hands the result to printRow() or printDocument().
// What passes between them is a list of indexes into review.rows, so the rows stay in plan order
// in the loaded review and are not copied. The filters narrow the listing alone: the summary is
// counted over the whole plan in both forms.
constexpr std::array<std::string_view, 6> ruleChoices{"credential", "duplicate", "folder",
                                                      "extension",  "other",     "skipped"};
// "plan" has no branch in listed(), so the rows then keep the order of the plan. A new order needs
// an entry here and a branch there.
constexpr std::array<std::string_view, 4> sortChoices{"plan", "name", "size", "destination"};

constexpr OptionDef attentionOption{"--attention", "",
                                    "Only rows that need attention or have problems."};
// Several --rule options widen the listing: a row passes when its rule equals one of those given.
constexpr OptionDef ruleOption{
    "--rule", "RULE",
    "Only rows of RULE: credential, duplicate, folder, extension, other, skipped.", true,
    ruleChoices};
constexpr OptionDef searchOption{"--search", "TEXT",
                                 "Only rows whose file name contains TEXT, in any letter case."};
constexpr OptionDef sortOption{"--sort", "ORDER",
                               "plan (default), name, size (largest first) or destination.", false,
                               sortChoices};

// An empty `rules` or `search` means that filter is off. `sort` is a view and owns nothing, so it
// must point at text that outlives the configuration: the literal here or an element of
// sortChoices.
struct ReviewConfig {
    std::optional<std::string> outDir;
    bool attention = false;
    std::vector<PlanRule> rules;
    std::string search;
    std::string_view sort = "plan";
    bool json = false;
};

// Blanks and tabs around a search are not part of it; line breaks are.
std::string trimmedSearch(std::string_view text) {
    // For two blanks, "a b" and a tab, the first kept character is at 2 and the last at 4, so 4 -
    // 2 + 1 = 3 characters remain: "a b". The blank inside stays.
    const auto start = text.find_first_not_of(" \t");
    // Text of nothing but blanks and tabs gives an empty search, which turns the filter off.
    // Without this return, substr would be called with npos and throw.
    if (start == std::string_view::npos) return {};
    return std::string(text.substr(start, text.find_last_not_of(" \t") - start + 1));
}

// The object has the same five keys for every kind of reason; those that do not apply are null, so
// a reader can rely on the keys being there.
Json reasonJson(const PlanReason& reason, std::optional<std::int64_t> settleMinutes) {
    // reason.skip is read for skipped rows alone, and its days just for newerThan. A row skipped
    // as newer than 30 days gives its skip name and 30; a duplicateOf reason gives null for both.
    const bool skipped = reason.kind == PlanReason::Case::skipped;
    // These are the two kinds whose `text` is put out on its own; for the others the message has
    // to do.
    const bool named =
        reason.kind == PlanReason::Case::duplicateOf || reason.kind == PlanReason::Case::renamed;
    return {
        {"kind", caseName(reason.kind)},
        {"skip", skipped ? Json(caseName(reason.skip.kind)) : nullptr},
        {"days", skipped && reason.skip.kind == SkipReason::Case::newerThan ? Json(reason.skip.days)
                                                                            : nullptr},
        {"text", named ? jsonText(reason.text) : nullptr},
        {"message", reasonText(reason, settleMinutes)},
    };
}

// Rows per rule and rows needing attention, over the whole plan.
struct PlanCounts {
    // Indexed by the numeric value of the rule, so the values of PlanRule must run from 0 without
    // gaps and allPlanRules must hold them all. A rule missing there would be counted past the end
    // of the array.
    std::array<std::size_t, std::size(allPlanRules)> perRule{};
    std::size_t attention = 0;

    // `attention` counts needsAttention() by itself. The --attention filter also lets through rows
    // that have problems, so it can list more rows than this number.
    explicit PlanCounts(const std::vector<PlanEntry>& rows) {
        for (const PlanEntry& row : rows) {
            ++perRule[static_cast<std::size_t>(row.rule)];
            if (row.needsAttention()) ++attention;
        }
    }
    std::size_t of(PlanRule rule) const { return perRule[static_cast<std::size_t>(rule)]; }
};

class ReviewCommand final : public Command {
  public:
    std::string_view name() const override { return "review"; }
    std::string_view summary() const override {
        return "List the plan with reasons and problems, filtered and sorted.";
    }
    std::string_view synopsis() const override {
        return "[--attention] [--rule RULE]... [--search TEXT] [--sort ORDER] [--json] "
               "[--out DIR]";
    }
    std::string_view description() const override {
        return "Lists the work folder's plan one row a line, tab-separated: the rule, the source,\n"
               "the destination (- for a row that stays), the size, and the row's reasons and\n"
               "validation problems joined with '; '. A summary line (rows per rule, rows\n"
               "needing attention, problems) ends the listing on standard error. Rows are\n"
               "changed with keep, move and restore.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        requirePositionals(arguments, {});
        ReviewConfig config{
            .outDir = arguments.value(Options::out.name),
            .attention = arguments.has(attentionOption.name),
            .rules = {},
            .search = trimmedSearch(arguments.value(searchOption.name).value_or("")),
            .sort = "plan",
            .json = arguments.has(Options::json.name),
        };
        for (const std::string& rule : arguments.values(ruleOption.name))
            config.rules.push_back(*planRuleFromRaw(rule));  // the parser checked the choice
        // The view is taken from the static sortChoices, not from `sort`, which ends with this
        // block and would leave config.sort dangling. find() must succeed before it is
        // dereferenced, which holds because the option is declared with these same choices.
        if (const auto sort = arguments.value(sortOption.name)) {
            config.sort = *std::find(sortChoices.begin(), sortChoices.end(), *sort);
        }
        return run(config, console);
    }

  private:
    static constexpr std::array options_{attentionOption, ruleOption,    searchOption,
                                         sortOption,      Options::json, Options::out};

    static int run(const ReviewConfig& config, Console& console) {
        const PlanReview review = PlanReview::load(Workflow::workFolder(config.outDir));
        const std::vector<std::size_t> shown = listed(review, config);
        if (config.json) {
            printDocument(review, shown, console);
            return 0;
        }
        for (const std::size_t i : shown) printRow(review, review.rows[i], console);
        // Problems that name a source are shown in the notes of their row. The ones without a
        // source belong to no row and would otherwise appear just as a number in the summary.
        for (const PlanProblem& problem : review.problems) {
            if (!problem.source) console.note("problem: " + problemLine(problem));
        }
        console.note(summaryLine(review, shown.size()));
        return 0;
    }

    // The indexes of the rows that pass the search and the filters, in the chosen order.
    static std::vector<std::size_t> listed(const PlanReview& review, const ReviewConfig& config) {
        const auto& rows = review.rows;
        std::vector<std::size_t> shown;
        shown.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const PlanEntry& row = rows[i];
            // The three filters must all pass. The search looks at the last path component alone:
            // "tax" does not find docs/tax/list.txt, while "list" does.
            if (!config.search.empty() && !nameContains(lastComponent(row.source), config.search))
                continue;
            if (!config.rules.empty() &&
                std::find(config.rules.begin(), config.rules.end(), row.rule) == config.rules.end())
                continue;
            // A row also counts here when validation found a problem with its source, even if the
            // row itself does not ask for attention.
            if (config.attention && !row.needsAttention() &&
                !review.problemsBySource.contains(row.source))
                continue;
            shown.push_back(i);
        }
        // Largest first, with an unknown size taken as 0. Sizes 5, unknown, 9, 5 at indexes 0 to 3
        // come out as 2, 0, 3, 1: the sort is stable, so equal sizes keep plan order.
        if (config.sort == "size") {
            std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
                return rows[a].size.value_or(0) > rows[b].size.value_or(0);
            });
        } else if (config.sort == "name" || config.sort == "destination") {
            // Collation keys are made once per row; comparing them is a plain byte comparison.
            const bool byName = config.sort == "name";
            // Sized for the whole plan because the comparison looks keys up by row index, not by
            // position in `shown`. Rows that were filtered out keep an empty key that is not read.
            std::vector<std::string> keys(rows.size());
            for (const std::size_t i : shown) {
                keys[i] = fileManagerSortKey(byName ? std::string(lastComponent(rows[i].source))
                                                    : rows[i].destination);
            }
            std::stable_sort(shown.begin(), shown.end(),
                             [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        }
        return shown;
    }

    // Reasons come first, then problems. Two reasons and one problem give "a; b; c"; a row with
    // neither gives an empty string.
    static std::string notesOf(const PlanReview& review, const PlanEntry& row) {
        std::string notes;
        auto add = [&notes](const std::string& part) {
            if (!notes.empty()) notes += "; ";
            notes += part;
        };
        const auto minutes = review.settleMinutes(row);
        for (const PlanReason& reason : row.reasons()) add(reasonText(reason, minutes));
        for (const PlanProblem* problem : review.problemsOf(row)) add(problem->message());
        return notes;
    }

    static void printRow(const PlanReview& review, const PlanEntry& row, Console& console) {
        // A row that stays has an empty destination, shown as "-" so that the column is not blank.
        console.fields({rawText(row.rule), row.source,
                        row.destination.empty() ? std::string_view("-") : row.destination,
                        sizeText(row.size), notesOf(review, row)});
    }

    static std::string summaryLine(const PlanReview& review, std::size_t shown) {
        const PlanCounts counts(review.rows);
        std::string line = "Plan: " + std::to_string(review.rows.size()) + " rows (" +
                           std::to_string(shown) + " listed):";
        // Rules without rows are listed too, with 0, so the line has the same parts for every
        // plan.
        for (const PlanRule rule : allPlanRules) {
            line += (rule == allPlanRules[0] ? " " : ", ") + std::string(rawText(rule)) + " " +
                    std::to_string(counts.of(rule));
        }
        return line + "; " + std::to_string(counts.attention) + " need attention; " +
               std::to_string(review.problems.size()) + " problems.";
    }

    // A missing destination, size or hash becomes null, which keeps an unknown size apart from a
    // size of 0. The reasons get the same settle minutes as in the text listing.
    static Json rowJson(const PlanReview& review, const PlanEntry& row) {
        Json reasons = Json::array();
        const auto minutes = review.settleMinutes(row);
        for (const PlanReason& reason : row.reasons())
            reasons.push_back(reasonJson(reason, minutes));
        Json problems = Json::array();
        for (const PlanProblem* problem : review.problemsOf(row))
            problems.push_back(problemJson(*problem));
        return {
            {"source", jsonText(row.source)},
            {"destination", row.destination.empty() ? Json(nullptr) : jsonText(row.destination)},
            {"rule", rawText(row.rule)},
            {"size", row.size ? Json(*row.size) : nullptr},
            {"sha256", row.sha256.empty() ? Json(nullptr) : jsonText(row.sha256)},
            {"note", jsonText(row.note)},
            {"reasons", std::move(reasons)},
            {"needsAttention", row.needsAttention()},
            {"problems", std::move(problems)},
        };
    }

    // The document is written a row at a time, one row a line, so that a plan of any size
    // never stands in memory twice.
    static void printDocument(const PlanReview& review, const std::vector<std::size_t>& shown,
                              Console& console) {
        // The outer object is put together by hand, while each value goes through dump() for its
        // quoting. The keys and commas written here must therefore add up to valid JSON
        // themselves.
        std::ostream& out = console.out;
        out << "{\n  \"workFolder\": " << jsonText(review.workFolder).dump() << ",\n  \"rows\": [";
        bool first = true;
        for (const std::size_t i : shown) {
            // The separator goes before a row, not after it, so the last row is not followed by a
            // comma, which JSON does not allow.
            out << (first ? "\n    " : ",\n    ") << rowJson(review, review.rows[i]).dump();
            first = false;
        }
        // `first` is still true when no row was listed; the array then closes at once as [].
        out << (first ? "],\n" : "\n  ],\n");

        Json general = Json::array();
        // As in the text listing, just the problems that belong to no row; the others are in the
        // "problems" of their rows.
        for (const PlanProblem& problem : review.problems) {
            if (!problem.source) general.push_back(problemJson(problem));
        }
        const PlanCounts counts(review.rows);
        Json perRule = Json::object();
        for (const PlanRule rule : allPlanRules)
            perRule[std::string(rawText(rule))] = counts.of(rule);
        // "listed" is the one number here that depends on the filters.
        const Json summary = {{"rows", review.rows.size()},
                              {"listed", shown.size()},
                              {"perRule", std::move(perRule)},
                              {"needAttention", counts.attention},
                              {"problems", review.problems.size()}};
        out << "  \"generalProblems\": " << general.dump() << ",\n  \"summary\": " << summary.dump()
            << "\n}\n";
    }
};

}  // namespace

std::unique_ptr<Command> makeReviewCommand() {
    return std::make_unique<ReviewCommand>();
}

}  // namespace pallisto::cli
