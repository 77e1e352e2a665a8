// pallisto-cli move: send items to another category folder, optionally into a subfolder of it.
#include <array>

#include "cli/commands.h"
#include "cli/plan_edits.h"
#include "core/error.h"
#include "core/plan_edit.h"
#include "core/text.h"

namespace pallisto::cli {

namespace {

// Both options_ and the lookup in execute use this definition, so the declared name and the name
// that is read stay the same.
constexpr OptionDef toOption{"--to", "FOLDER", "The category folder, or FOLDER/SUBFOLDER."};

// Splits --to into folder and subfolder, then gives runPlanEdit a callback that changes the rows
// in memory; loading, matching the SOURCE arguments and saving happen there, not here.
class MoveCommand final : public Command {
  public:
    std::string_view name() const override { return "move"; }
    std::string_view summary() const override {
        return "Send items to another category folder or a subfolder of one.";
    }
    std::string_view synopsis() const override {
        return "SOURCE... --to FOLDER[/SUBFOLDER] [--out DIR]";
    }
    std::string_view description() const override {
        return "Gives the plan's rows of these items a new destination in FOLDER (one of dmg,\n"
               "pkg, zip, doc, media, app, other and _duplicates; only _secrets for a\n"
               "credential-like item), or in its SUBFOLDER, and saves the plan. Rows that stay\n"
               "are left as they are (restore them first). An unknown folder or a subfolder name\n"
               "that cannot be used is refused and nothing is saved.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        const auto to = arguments.value(toOption.name);
        if (!to) throw UsageError("missing --to FOLDER");
        // Refused before anything else is read, so no part of it reaches a message as it is.
        if (hasHiddenCharacters(*to))
            throw UsageError(std::string(english(SubfolderProblem::controlCharacters)));
        // Only the first slash splits: "doc/a/b" gives folder "doc" and subfolder "a/b". "doc/"
        // gives an empty subfolder, which is not the same as none. "doc" has no slash, so substr
        // takes the whole text and the subfolder stays nullopt.
        const auto slash = to->find('/');
        const std::string folder = to->substr(0, slash);
        const std::optional<std::string> subfolder =
            slash == std::string::npos ? std::nullopt : std::optional(to->substr(slash + 1));

        return runPlanEdit(
            arguments, console,
            [&](std::vector<PlanEntry> rows, const std::set<std::string>& sources,
                const PlanValidator& validator, std::string& said) {
                // Worked out once from the rows as loaded, before the loop changes any
                // destination, so one move cannot influence the root used for the next.
                const auto root = PlanEdit::destinationRoot(
                    rows, validator.rootMode ? RunMode::root : RunMode::normal);
                std::size_t moved = 0;
                std::size_t staying = 0;
                for (PlanEntry& row : rows) {
                    if (!sources.contains(row.source)) continue;
                    // A skipped row is counted and reported, not refused, so one such item does
                    // not stop the others from moving.
                    if (row.rule == PlanRule::skipped) {
                        ++staying;
                        continue;
                    }
                    // A planned row always tells the root; this is a plan edited by hand.
                    if (!root)
                        throw std::runtime_error("the plan does not show its destination folder");
                    // A refusal leaves the callback as an exception, so rows changed earlier in
                    // the loop are never returned for saving.
                    row.destination = refusedAsUsage(
                        [&] { return PlanEdit::destination(row, *root, folder, subfolder); });
                    ++moved;
                }
                // The folder is printed as it was typed, which relies on the hidden-character
                // check at the start of execute. If every named row is skipped, this reads "0
                // items now go to ...".
                said =
                    itemCount(moved) + (moved == 1 ? " now goes to " : " now go to ") + *to + ".";
                if (staying > 0) {
                    said += staying == 1
                                ? " 1 item stays where it is (restore it first to move it)."
                                : " " + itemCount(staying) +
                                      " stay where they are (restore them first to move "
                                      "them).";
                }
                return rows;
            });
    }

  private:
    static constexpr std::array options_{toOption, Options::out};

    // A refused folder or subfolder is a wrong command line: its own text, exit status 2.
    template <typename Function>
    static std::string refusedAsUsage(const Function& function) {
        try {
            return function();
        } catch (const PallistoError& error) {
            // Only a failed validation becomes a usage error; other core errors pass through
            // unchanged and keep their own meaning.
            if (error.errorCase() != PallistoError::Case::validationFailed) throw;
            std::string text;
            // Joins the lines with line feeds between them and none in front: "a" and "b" become
            // "a\nb".
            for (const std::string& line : error.payload())
                text += (text.empty() ? "" : "\n") + escapeForDisplay(line);
            throw UsageError(text);
        }
    }
};

}  // namespace

std::unique_ptr<Command> makeMoveCommand() {
    return std::make_unique<MoveCommand>();
}

}  // namespace pallisto::cli
