// Where a command writes: results to standard output, diagnostics to standard error.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

namespace pallisto::cli {

inline constexpr std::string_view toolName = "pallisto-cli";

struct Console {
    std::ostream& out;
    std::ostream& err;
    int inputFd = 0;
    bool errIsTerminal = false;
    bool inIsTerminal = false;
    // The descriptor behind `err` when it is the process's own: diagnostics then go to it in
    // one write each, so the messages of tools running at once never mix within a line.
    int errFd = -1;

    // The process's own streams, with their terminal flags looked up.
    static Console standard();

    // One line of output. Control characters and the invisible characters that reorder text
    // (from hostile file names) are written escaped, on a terminal and in a pipe alike, so that the
    // line is never interpreted and never split: the exact names stay in the work folder's files.
    void line(std::string_view text);
    // One line of tab-separated fields, each escaped like a line (a tab inside a field too).
    void fields(std::initializer_list<std::string_view> values);
    // One line for the reader on standard error, escaped like a line, so that standard output
    // keeps only results.
    void note(std::string_view text);
    // One diagnostic: "pallisto-cli: " and the message, which may span several lines; other
    // control characters are escaped. Written whole, in one write where `errFd` is set.
    void error(std::string_view message);
};

enum class EscapeLineFeeds { yes, no };

// Control characters (C0, DEL and C1) and the bidi and invisible format characters written as
// \xHH, one escape per byte, in the notation the core uses for bytes that are not UTF-8
// (escapeForDisplay). Line feeds are kept when asked.
std::string escapeControls(std::string_view text, EscapeLineFeeds lineFeeds = EscapeLineFeeds::yes);

}  // namespace pallisto::cli
