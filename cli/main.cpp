// pallisto-cli: the whole tidy, verify and undo workflow from a terminal.
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/tool.h"
#include "core/sys.h"

int main(int argc, char** argv) {
    // Hashing and walking hold many files open at once; take what the system allows.
    pallisto::raiseOpenFileLimit();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto console = pallisto::cli::Console::standard();
    return pallisto::cli::runTool(arguments, console);
}
