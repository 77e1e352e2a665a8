/*
 * Sends results to one stream and diagnostics to another, with the text passed through
 * escapeControls on the way. note and error flush the output stream first, so that on a shared
 * terminal the two appear in the order they were produced. error then goes round the error stream
 * to the descriptor, where one is set.
 */
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "core/text.h"

namespace pallisto::cli {

Console Console::standard() {
    return Console{
        .out = std::cout,
        .err = std::cerr,
        .inputFd = STDIN_FILENO,
        .errIsTerminal = isatty(STDERR_FILENO) == 1,
        .inIsTerminal = isatty(STDIN_FILENO) == 1,
        .errFd = STDERR_FILENO,
    };
}

// The two enums run opposite ways: not escaping line feeds here means keeping them in
// escapeForDisplay.
std::string escapeControls(std::string_view text, EscapeLineFeeds lineFeeds) {
    return escapeForDisplay(
        text, lineFeeds == EscapeLineFeeds::no ? KeepLineFeeds::yes : KeepLineFeeds::no);
}

void Console::line(std::string_view text) {
    out << escapeControls(text) << '\n';
}

void Console::fields(std::initializer_list<std::string_view> values) {
    std::string text;
    bool first = true;
    for (const std::string_view value : values) {
        if (!first) text += '\t';
        first = false;
        text += escapeControls(value);
    }
    out << text << '\n';
}

void Console::note(std::string_view text) {
    out.flush();
    err << escapeControls(text) << '\n';
    err.flush();
}

void Console::error(std::string_view message) {
    out.flush();
    const std::string text =
        std::string(toolName) + ": " + escapeControls(message, EscapeLineFeeds::no) + '\n';
    if (errFd < 0) {
        err << text;
        err.flush();
        return;
    }
    // The write below bypasses the stream's buffer, so text still held there has to go first.
    err.flush();
    // One call carries the whole message; only a write cut short by a signal or a full pipe
    // continues with the rest.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(errFd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        // If 25 of 40 bytes went out, the next write starts at byte 25 with 15 left.
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace pallisto::cli
