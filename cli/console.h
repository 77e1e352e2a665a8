// Where a command writes: results to standard output, diagnostics to standard error.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace pallisto::cli {

inline constexpr std::string_view toolName = "pallisto-cli";

struct Console {
    std::ostream& out;
    std::ostream& err;
    int inputFd = 0;
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    bool inIsTerminal = false;

    // The process's own streams, with their terminal flags looked up.
    static Console standard();

    // One line of output. On a terminal, control characters in it (from hostile file names)
    // are shown escaped instead of being interpreted.
    void line(std::string_view text);
    // One diagnostic: "pallisto-cli: " and the message, which may span several lines.
    void error(std::string_view message);
};

// Control characters other than line feed and tab written as \xHH.
std::string escapeControls(std::string_view text);

}  // namespace pallisto::cli
