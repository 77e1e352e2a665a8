// pallisto-cli keep: keep items where they are instead of moving them.
#include <array>

#include "cli/commands.h"
#include "cli/plan_edits.h"
#include "core/plan_edit.h"

namespace pallisto::cli {

namespace {

// The command supplies only the edit of the rows. runPlanEdit calls it with the rows, the chosen
// sources and a validator, and gets back the changed rows as well as the sentence for the user in
// said.
class KeepCommand final : public Command {
  public:
    std::string_view name() const override { return "keep"; }
    std::string_view summary() const override { return "Keep items where they are."; }
    std::string_view synopsis() const override { return "SOURCE... [--out DIR]"; }
    std::string_view description() const override {
        return "Changes the plan's rows of these items so that they stay where they are, and\n"
               "saves the plan. SOURCE is a path or the item's name in the source folder. Prints\n"
               "what changed and the plan's problems after the edit (exit 1 when there are any).\n"
               "Refused while a run is open.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        return runPlanEdit(
            arguments, console,
            [](std::vector<PlanEntry> rows, const std::set<std::string>& sources,
               const PlanValidator&, std::string& said) {
                std::size_t kept = 0;
                for (PlanEntry& row : rows) {
                    // A skipped row is passed over even when it was named, and is not counted: of
                    // three named rows with one skipped, kept ends at 2.
                    if (row.rule == PlanRule::skipped || !sources.contains(row.source)) continue;
                    // The new row takes the old one's place, so the number and order of the plan's
                    // rows stay the same.
                    row = PlanEdit::keepInPlace(row);
                    ++kept;
                }
                said = "Kept " + itemCount(kept) + " in place.";
                return rows;
            });
    }

  private:
    static constexpr std::array options_{Options::out};
};

}  // namespace

std::unique_ptr<Command> makeKeepCommand() {
    return std::make_unique<KeepCommand>();
}

}  // namespace pallisto::cli
