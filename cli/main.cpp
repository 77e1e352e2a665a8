// pallisto-cli: the whole tidy, verify and undo workflow from a terminal.
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/tool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto console = pallisto::cli::Console::standard();
    return pallisto::cli::runTool(arguments, console);
}
