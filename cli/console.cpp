#include "cli/console.h"

#include <unistd.h>

#include <iostream>

namespace pallisto::cli {

Console Console::standard() {
    return Console{
        .out = std::cout,
        .err = std::cerr,
        .inputFd = STDIN_FILENO,
        .outIsTerminal = isatty(STDOUT_FILENO) == 1,
        .errIsTerminal = isatty(STDERR_FILENO) == 1,
        .inIsTerminal = isatty(STDIN_FILENO) == 1,
    };
}

std::string escapeControls(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

void Console::line(std::string_view text) {
    if (outIsTerminal) {
        out << escapeControls(text) << '\n';
    } else {
        out << text << '\n';
    }
}

void Console::error(std::string_view message) {
    out.flush();
    err << toolName << ": " << (errIsTerminal ? escapeControls(message) : std::string(message))
        << '\n';
    err.flush();
}

}  // namespace pallisto::cli
