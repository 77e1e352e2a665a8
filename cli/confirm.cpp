/*
 * Asks for the typed move count and turns the answer into leave to go on or an exit status.
 * confirmMoves decides whether there is anything to ask and calls askForCount, which prompts on
 * standard error and gets the answer through readLine. A stop signal shows up here only as the
 * flag behind Interrupt::requested, so the handler has to be installed before the question is
 * asked.
 */
#include "cli/confirm.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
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

// Blocks Ctrl-C while it lives, except inside the ppoll() calls of readLine, so that a stop
// asked for just before the wait is never lost.
class InterruptsOnlyWhileWaiting {
  public:
    InterruptsOnlyWhileWaiting() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        // The caller's mask lands in waiting_, which serves twice: ppoll waits with it, and the
        // destructor puts it back.
        pthread_sigmask(SIG_BLOCK, &stops, &waiting_);
    }
    ~InterruptsOnlyWhileWaiting() { pthread_sigmask(SIG_SETMASK, &waiting_, nullptr); }
    InterruptsOnlyWhileWaiting(const InterruptsOnlyWhileWaiting&) = delete;
    InterruptsOnlyWhileWaiting& operator=(const InterruptsOnlyWhileWaiting&) = delete;

    const sigset_t* waitingMask() const { return &waiting_; }

  private:
    sigset_t waiting_;
};

// One line from the descriptor, read byte by byte so that nothing after it is consumed.
ReadOutcome readLine(int fd, std::string& line) {
    const InterruptsOnlyWhileWaiting mask;
    for (;;) {
        // Tested with both signals blocked: one that arrives after this test stays pending until
        // ppoll swaps in the caller's mask, ends that wait with EINTR, and is seen here on the
        // next turn.
        if (Interrupt::requested()) return ReadOutcome::interrupted;
        pollfd waiting{fd, POLLIN, 0};
        if (ppoll(&waiting, 1, nullptr, mask.waitingMask()) < 0) {
            if (errno == EINTR) continue;
            return ReadOutcome::end;
        }
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        // Input that stops without a line feed still counts as an answer: "12" and then end of
        // input gives line, no bytes at all gives end. A read error is treated the same way.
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
    // The second test catches a signal that was still pending when readLine returned a line: it is
    // delivered as the mask is restored, after the loop's last test.
    if (outcome == ReadOutcome::interrupted || Interrupt::requested()) {
        console.err << "\n";
        return Confirmed::interrupted;
    }
    // End of input is passed as no text at all, which keeps it apart from the empty text of a bare
    // Enter.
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
    return ExitCode::trouble;
}

}  // namespace pallisto::cli
