#include "cli/plan_edits.h"

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "cli/command.h"
#include "cli/exit_code.h"
#include "cli/plan_review.h"
#include "core/paths.h"
#include "core/plan_edit.h"
#include "core/text.h"
#include "core/work_folder.h"

namespace pallisto::cli {

namespace {

// A text under which names are compared: its NFC form, the text itself when it is ASCII.
std::string_view composed(std::string_view text, std::string& storage) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) return text;
    storage = nfc(text);
    return storage;
}

}  // namespace

std::set<std::string> namedSources(const std::vector<PlanEntry>& rows,
                                   const std::vector<std::string>& arguments) {
    // What each argument may name, tried in this order: the path as typed (made absolute), the
    // path through symbolic links to its folder, and (without a "/") an item's name. Typed
    // names and names on disk may differ in Unicode composition only.
    enum Way { asTyped, throughLinks, byName, ways };
    std::unordered_map<std::string, std::vector<std::pair<std::size_t, Way>>> wanted;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const std::string path = standardizedPath(argument);
        // The item itself is never resolved: it may be a symbolic link with a row of its own.
        const std::string linked = joinPath(canonicalURL(parentPath(path)), lastComponent(path));
        wanted[nfc(path)].emplace_back(i, asTyped);
        wanted[nfc(linked)].emplace_back(i, throughLinks);
        if (argument.find('/') == std::string::npos) wanted[nfc(argument)].emplace_back(i, byName);
    }

    // found[argument][way]: the sources found that way.
    std::vector<std::array<std::vector<const std::string*>, ways>> found(arguments.size());
    std::string storage;
    auto look = [&](std::string_view key, const std::string& source, bool name) {
        const auto at = wanted.find(std::string(key));
        if (at == wanted.end()) return;
        for (const auto& [argument, way] : at->second) {
            if ((way == byName) == name) found[argument][way].push_back(&source);
        }
    };
    for (const PlanEntry& row : rows) {
        look(composed(row.source, storage), row.source, false);
        look(composed(lastComponent(row.source), storage), row.source, true);
    }

    std::set<std::string> named;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto way = std::find_if(found[i].begin(), found[i].end(),
                                      [](const auto& sources) { return !sources.empty(); });
        if (way == found[i].end()) throw std::runtime_error("not in the plan: " + arguments[i]);
        for (const std::string* source : *way) named.insert(*source);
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
