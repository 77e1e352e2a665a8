// Writes the shell completion scripts into a folder; run by the build.
// Usage: pallisto-completion-scripts DIR
#include <fstream>
#include <iostream>
#include <string>

#include "cli/completion.h"

namespace {

// The stream is closed before it is tested, so that a failure while flushing buffered text, such
// as a full disk, is caught too. A failed open ends here as well, since writing to an unopened
// stream leaves it failed.
bool write(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) std::cerr << "pallisto-completion-scripts: cannot write " << path << '\n';
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pallisto-completion-scripts DIR\n";
        return 2;
    }
    const std::string folder = argv[1];
    using namespace pallisto::cli;
    // The chain stops at the first file that fails: the scripts after it are not written, and the
    // exit status is 1.
    const bool written = write(folder + "/pallisto-cli", bashCompletion()) &&
                         write(folder + "/_pallisto-cli", zshCompletion()) &&
                         write(folder + "/pallisto-cli.fish", fishCompletion());
    return written ? 0 : 1;
}
