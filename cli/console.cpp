/*
 * Carries a command's output to its two streams, with control characters escaped by escapeControls
 * on the way. Results go through line and fields, which leave flushing to the stream, while note
 * and error first flush standard output so that messages follow the results already printed when
 * both streams share a terminal. error can bypass the error stream and write straight to the
 * descriptor.
 */
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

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

namespace {

void appendEscaped(std::string& shown, unsigned char byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    shown += "\\x";
    shown += hex[byte >> 4];
    shown += hex[byte & 0xf];
}

}  // namespace

std::string escapeControls(std::string_view text, EscapeLineFeeds lineFeeds) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n' && lineFeeds == EscapeLineFeeds::no) {
            shown += '\n';
        } else if (byte < 0x20 || byte == 0x7f) {
            appendEscaped(shown, byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: some terminals act on these as they do on ESC sequences.
            appendEscaped(shown, byte);
            // The increment consumes the second byte together with the first, so the loop does not
            // look at it again: the bytes C2 9B become \xC2\x9B.
            appendEscaped(shown, static_cast<unsigned char>(text[++i]));
        } else {
            // Bytes of other multi-byte characters pass through untouched; the lead byte C2 is
            // special only when a byte from 80 to 9F follows.
            shown += text[i];
        }
    }
    return shown;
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
    // Without a descriptor, as for a Console built on a string stream, the message goes through
    // the stream itself.
    if (errFd < 0) {
        err << text;
        err.flush();
        return;
    }
    // The direct write below skips this stream's buffer, so text still held there has to go out
    // first to keep its place.
    err.flush();
    // One call carries the whole message; only a write cut short by a signal or a full pipe
    // continues with the rest.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(errFd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        // Any other error drops the rest of the message, and stopping on zero keeps the loop from
        // spinning without progress.
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

}  // namespace pallisto::cli
