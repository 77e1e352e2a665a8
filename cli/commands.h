// The factory of each command, defined in the command's own file.
#pragma once

#include <memory>

#include "cli/command.h"

namespace pallisto::cli {

// The returned pointer makes the caller the sole owner of the command. Nothing registers itself: a
// new command needs its factory declared here and a push_back in allCommands, or the completion
// scripts will not list it.
std::unique_ptr<Command> makeInventoryCommand();
std::unique_ptr<Command> makePlanCommand();
std::unique_ptr<Command> makeScanCommand();
std::unique_ptr<Command> makeReviewCommand();
std::unique_ptr<Command> makeKeepCommand();
std::unique_ptr<Command> makeMoveCommand();
std::unique_ptr<Command> makeRestoreCommand();
std::unique_ptr<Command> makeApplyCommand();
std::unique_ptr<Command> makeVerifyCommand();
std::unique_ptr<Command> makeUndoCommand();
std::unique_ptr<Command> makeStatusCommand();
std::unique_ptr<Command> makeRunsCommand();
std::unique_ptr<Command> makeFinishCommand();
std::unique_ptr<Command> makeTidyCommand();
std::unique_ptr<Command> makeWatchCommand();

}  // namespace pallisto::cli
