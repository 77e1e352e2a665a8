#include "cli/plan_edits.h"

#include <future>
#include <map>
#include <optional>
#include <stdexcept>

#include "cli/command.h"
#include "cli/exit_code.h"
#include "cli/plan_review.h"
#include "core/paths.h"
#include "core/plan_edit.h"
#include "core/text.h"
#include "core/work_folder.h"

namespace pallisto::cli {

std::set<std::string> namedSources(const std::vector<PlanEntry>& rows,
                                   const std::vector<std::string>& arguments) {
    // Typed names and names on disk may differ in Unicode composition only.
    std::multimap<std::string, std::string> byPath;
    std::multimap<std::string, std::string> byName;
    for (const PlanEntry& row : rows) {
        byPath.emplace(nfc(row.source), row.source);
        byName.emplace(nfc(lastComponent(row.source)), row.source);
    }
    std::set<std::string> named;
    auto take = [&named](const auto& index, const std::string& key) {
        const auto [first, last] = index.equal_range(key);
        for (auto at = first; at != last; ++at) named.insert(at->second);
        return first != last;
    };
    for (const std::string& argument : arguments) {
        const std::string path = standardizedPath(argument);
        // The item itself is never resolved: it may be a symbolic link with a row of its own.
        const std::string throughLinks =
            joinPath(canonicalURL(parentPath(path)), lastComponent(path));
        const bool found = take(byPath, nfc(path)) || take(byPath, nfc(throughLinks)) ||
                           (argument.find('/') == std::string::npos && take(byName, nfc(argument)));
        if (!found) throw std::runtime_error("not in the plan: " + argument);
    }
    return named;
}

int runPlanEdit(const TypedArguments& arguments, Console& console, const RowsEdit& edit) {
    if (arguments.positionals.empty()) throw UsageError("missing SOURCE");
    const std::string folder = Workflow::workFolder(arguments.value(Options::out.name));
    std::future<PlanValidator> loading = loadValidator(folder);
    std::optional<PlanValidator> validator;

    std::string said;
    std::vector<PlanEntry> rows = PlanEdit::update(folder, [&](std::vector<PlanEntry> planned) {
        // Without the manifest an edit could not be checked, so it fails before anything is
        // written.
        validator = loading.get();
        const std::set<std::string> sources = namedSources(planned, arguments.positionals);
        return edit(std::move(planned), sources, *validator, said);
    });
    console.line(said);

    const PlanReview review = PlanReview::of(folder, std::move(rows), *validator);
    for (const PlanProblem& problem : review.problems)
        console.line("problem: " + problemLine(problem));
    return review.problems.empty() ? ExitCode::ok : ExitCode::trouble;
}

std::string itemCount(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " item" : " items");
}

}  // namespace pallisto::cli
