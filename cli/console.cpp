#include "cli/console.h"

#include <unistd.h>

#include <iostream>

namespace pallisto::cli {

Console Console::standard() {
    return Console{
        .out = std::cout,
        .err = std::cerr,
        .inputFd = STDIN_FILENO,
        .errIsTerminal = isatty(STDERR_FILENO) == 1,
        .inIsTerminal = isatty(STDIN_FILENO) == 1,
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
            appendEscaped(shown, static_cast<unsigned char>(text[++i]));
        } else {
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
    err << toolName << ": " << escapeControls(message, EscapeLineFeeds::no) << '\n';
    err.flush();
}

}  // namespace pallisto::cli
