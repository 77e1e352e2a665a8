#include "cli/commands.h"
#include "cli/command.h"

namespace pallisto::cli {

std::vector<std::unique_ptr<Command>> allCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    return commands;
}

}  // namespace pallisto::cli
