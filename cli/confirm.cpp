#include "cli/confirm.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

#include "cli/arguments.h"
#include "cli/interrupt.h"
#include "core/apply.h"

namespace pallisto::cli {

namespace {

enum class ReadOutcome { line, end, interrupted };

// One line from the descriptor, read byte by byte so that nothing after it is consumed. The
// wait is a poll(), which Ctrl-C always cuts short, also when reads would be restarted.
ReadOutcome readLine(int fd, std::string& line) {
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, -1) < 0) {
            if (errno != EINTR) return ReadOutcome::end;
            if (Interrupt::requested()) return ReadOutcome::interrupted;
            continue;
        }
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return line.empty() ? ReadOutcome::end : ReadOutcome::line;
        if (c == '\n') return ReadOutcome::line;
        line += c;
    }
}

}  // namespace

Confirmed askForCount(Console& console, std::int64_t expected) {
    if (!console.inIsTerminal) {
        throw UsageError(
            "standard input is not a terminal to confirm on; pass --yes to go on "
            "without the typed count");
    }
    console.out.flush();
    console.err << "Type the number of moves (" << expected << ") to go on: ";
    console.err.flush();
    std::string typed;
    const auto outcome = readLine(console.inputFd, typed);
    if (outcome == ReadOutcome::interrupted || Interrupt::requested()) {
        console.err << "\n";
        return Confirmed::interrupted;
    }
    const std::optional<std::string> text =
        outcome == ReadOutcome::end ? std::nullopt : std::optional<std::string>(typed);
    if (outcome == ReadOutcome::end) console.err << "\n";
    return Confirmation::matches(text, expected) ? Confirmed::yes : Confirmed::no;
}

}  // namespace pallisto::cli
