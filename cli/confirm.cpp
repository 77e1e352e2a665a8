/*
 * Holds back a set of moves until the user has typed their exact count. confirmMoves decides
 * whether to ask at all, askForCount prompts on standard error, and readLine collects the answer
 * while also watching for a stop. The outcome narrows on the way back up, from how the line ended,
 * to yes, no or interrupted, to either no value or an exit status.
 */
#include "cli/confirm.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>

#include "cli/arguments.h"
#include "cli/exit_code.h"
#include "cli/interrupt.h"
#include "core/apply.h"
#include "core/error.h"

namespace pallisto::cli {

namespace {

enum class ReadOutcome { line, end, interrupted };

// One line from the descriptor, read byte by byte so that nothing after it is consumed. A stop
// wakes the wait through the interrupt's descriptor, so one asked for just before it is never
// lost.
ReadOutcome readLine(int fd, std::string& line) {
    for (;;) {
        if (Interrupt::requested()) return ReadOutcome::interrupted;
        pollfd waiting[2] = {{fd, POLLIN, 0}, {Interrupt::wakeFd(), POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return ReadOutcome::end;
        }
        // The flag is checked as well because the signal handler used when no thread can be
        // started sets it without writing to the descriptor.
        if (waiting[1].revents != 0 || Interrupt::requested()) return ReadOutcome::interrupted;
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
    // End of input becomes an absent value, which keeps it apart from an empty line, where Enter
    // was pressed.
    const std::optional<std::string> text =
        outcome == ReadOutcome::end ? std::nullopt : std::optional<std::string>(typed);
    if (outcome == ReadOutcome::end) console.err << "\n";
    return Confirmation::matches(text, expected) ? Confirmed::yes : Confirmed::no;
}

std::optional<int> confirmMoves(Console& console, std::int64_t moves, bool yes) {
    if (moves == 0 || yes) return std::nullopt;
    switch (askForCount(console, moves)) {
        case Confirmed::yes:
            return std::nullopt;
        case Confirmed::no:
            console.error("the typed count does not match; nothing was moved.");
            return ExitCode::trouble;
        case Confirmed::interrupted:
            console.error(PallistoError::cancelled().errorDescription());
            return ExitCode::interrupted;
    }
    // None of the three cases gets here; a value outside them would stop the moves rather than let
    // them go on.
    return ExitCode::trouble;
}

}  // namespace pallisto::cli
