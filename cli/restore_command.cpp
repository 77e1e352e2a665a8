// pallisto-cli restore: put rows back to what the planner suggests for them.
#include <array>
#include <chrono>
#include <unordered_map>

#include "cli/commands.h"
#include "cli/plan_edits.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/plan_edit.h"
#include "core/work_folder.h"

namespace pallisto::cli {

namespace {

// Supplies only the edit itself. runPlanEdit() finds the rows the SOURCE arguments name, calls the
// lambda from execute() on the current rows, saves what it returns and reports the problems left.
// restored() does the work on these rows.
class RestoreCommand final : public Command {
  public:
    std::string_view name() const override { return "restore"; }
    std::string_view summary() const override {
        return "Put items back to the planner's suggestion.";
    }
    std::string_view synopsis() const override { return "SOURCE... [--out DIR]"; }
    std::string_view description() const override {
        return "Puts the plan's rows of these items back to what the planner suggests for them,\n"
               "undoing keep and move; the planner runs again in memory over the manifest and\n"
               "no other row changes. Saves the plan, prints what changed and the plan's\n"
               "problems after the edit (exit 1 when there are any).";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        // The manifest is read before the edit begins. The lambda below refers to `manifest` and
        // `mode`, which works because runPlanEdit() calls it before it returns.
        const auto [manifest, mode] =
            ManifestFile::load(WorkFolder::at(arguments.value(Options::out.name)).manifest());

        return runPlanEdit(arguments, console,
                           [&](std::vector<PlanEntry> rows, const std::set<std::string>& sources,
                               const PlanValidator&, std::string& said) {
                               return restored(std::move(rows), sources, manifest, mode, said);
                           });
    }

  private:
    static constexpr std::array options_{Options::out};

    static std::vector<PlanEntry> restored(std::vector<PlanEntry> rows,
                                           const std::set<std::string>& sources,
                                           const std::vector<ManifestEntry>& manifest, RunMode mode,
                                           std::string& said) {
        // The planner needs a destination folder, and it is derived from the rows. Without one the
        // edit throws, so nothing is saved.
        const auto root = PlanEdit::destinationRoot(rows, mode);
        if (!root) {
            throw std::runtime_error(
                "every row of the plan stays, so it does not show its destination folder; "
                "run plan again");
        }
        // The first suggestion for a source wins, as it does when a plan is loaded.
        std::unordered_map<std::string, PlanEntry> suggested;
        // The planner runs over the whole manifest, before any row is changed; the loop below
        // picks the suggestions that are wanted.
        for (PlanEntry& row :
             PlanEdit::suggestedRows(manifest, rows, *root, std::chrono::system_clock::now()))
            suggested.try_emplace(row.source, std::move(row));

        std::size_t changed = 0;
        for (PlanEntry& row : rows) {
            if (!sources.contains(row.source)) continue;
            const auto found = suggested.find(row.source);
            // A row without a suggestion, or already equal to it, is left alone and not counted,
            // so an edit that changes nothing says "Restored 0 items to the planner's suggestion."
            if (found == suggested.end() || found->second == row) continue;
            // Copied, not moved, as another row with the same source may need the same suggestion.
            // Replacing in place keeps the order of the rows.
            row = found->second;
            ++changed;
        }
        said = "Restored " + itemCount(changed) + " to the planner's suggestion.";
        return rows;
    }
};

}  // namespace

std::unique_ptr<Command> makeRestoreCommand() {
    return std::make_unique<RestoreCommand>();
}

}  // namespace pallisto::cli
