/*
 * Builds the list of commands by calling each factory once and hands ownership of the objects to
 * the caller; the completion writers walk that list to name the commands and their options.
 */
#include "cli/commands.h"
#include "cli/command.h"

namespace pallisto::cli {

std::vector<std::unique_ptr<Command>> allCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    // The order here carries over to the command names in the generated completion scripts, so
    // moving a line reorders them there.
    commands.push_back(makeInventoryCommand());
    commands.push_back(makePlanCommand());
    commands.push_back(makeScanCommand());
    commands.push_back(makeReviewCommand());
    commands.push_back(makeKeepCommand());
    commands.push_back(makeMoveCommand());
    commands.push_back(makeRestoreCommand());
    commands.push_back(makeApplyCommand());
    commands.push_back(makeVerifyCommand());
    commands.push_back(makeUndoCommand());
    commands.push_back(makeStatusCommand());
    commands.push_back(makeRunsCommand());
    commands.push_back(makeFinishCommand());
    commands.push_back(makeTidyCommand());
    commands.push_back(makeWatchCommand());
    return commands;
}

}  // namespace pallisto::cli
