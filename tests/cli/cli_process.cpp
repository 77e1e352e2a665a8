/*
 * Starts the tool with fork and exec and collects its output and exit status, either over two
 * pipes or with a pseudo-terminal for input and errors. Both ways build ExecArguments before the
 * fork, read through drain until the descriptors end, and only then reap the child with
 * waitStatus. That order matters: a child blocked on a full pipe would never exit if the parent
 * waited first. A CliChild owns its process until finish has reaped it, and its pipe ends until it
 * is destroyed.
 */
#include "tests/cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pallisto::testing {

namespace {

constexpr auto childTimeout = std::chrono::seconds(60);

std::vector<std::string> childEnvironment(const Environment& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto name = text.substr(0, text.find('='));
        // An inherited variable that `extra` also sets is left out, so that its name occurs once;
        // with duplicates, which one the child sees would be uncertain.
        if (!extra.contains(name)) entries.push_back(text);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Everything the child needs, prepared before fork so that the child only calls exec.
struct ExecArguments {
    std::vector<std::string> argv;
    std::vector<std::string> envp;
    // These point into the strings above, so argv and envp must not change once they are filled,
    // and a copied object would still point into the original.
    std::vector<char*> argvPointers;
    std::vector<char*> envpPointers;

    ExecArguments(const std::vector<std::string>& arguments, const Environment& environment)
        : envp(childEnvironment(environment)) {
        argv.push_back(PALLISTO_CLI_PATH);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The fixtures' files are fresh: their scans leave the settle time off unless a test
        // sets one.
        const bool scans =
            !arguments.empty() && (arguments[0] == "scan" || arguments[0] == "inventory");
        // The prefix match covers both "--settle 5" and "--settle=5".
        const bool settleGiven = std::any_of(arguments.begin(), arguments.end(), [](const auto& a) {
            return a.starts_with("--settle");
        });
        // Position 2 is just after the program and the command: "scan SRC" becomes "scan --settle
        // 0 SRC". Being in front, the option also precedes any "--".
        if (scans && !settleGiven) argv.insert(argv.begin() + 2, {"--settle", "0"});
        // Taken last, because the insertions above may move the strings.
        argvPointers = pointers(argv);
        envpPointers = pointers(envp);
    }
    [[noreturn]] void exec() {
        execve(argvPointers[0], argvPointers.data(), envpPointers.data());
        // Reached only when execve fails. _exit skips the exit handlers and the buffered output
        // that the fork copied from the test process.
        _exit(127);
    }
};

void makePipe(int fds[2]) {
    // Close-on-exec keeps stray copies of the write ends out of the children, where they would
    // hold back the end of file. dup2 clears the flag on the standard descriptors.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

int waitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads from every descriptor until each reports its end; `onData` sees each piece.
void drain(std::vector<int> fds, const std::function<void(std::size_t, std::string_view)>& onData,
           pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + childTimeout;
    std::vector<bool> open(fds.size(), true);
    auto anyOpen = [&] {
        for (bool o : open)
            if (o) return true;
        return false;
    };
    while (anyOpen()) {
        std::vector<pollfd> polled;
        // Maps a place in `polled` back to `fds`: once fds[0] has ended, polled[0] is fds[1] and
        // index[0] is 1.
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (open[i]) {
                polled.push_back({fds[i], POLLIN, 0});
                index.push_back(i);
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            throw std::runtime_error("pallisto-cli did not finish in time");
        }
        // The 200 ms limit brings the loop back to the deadline check even when the child is
        // silent.
        if (poll(polled.data(), polled.size(), 200) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (std::size_t k = 0; k < polled.size(); ++k) {
            // Any event leads to a read, since a hang-up may arrive without POLLIN and only read
            // tells that the end is reached.
            if (polled[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = read(polled[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                onData(index[k], std::string_view(buffer, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                open[index[k]] = false;  // end of file, or EIO once the terminal is gone
            }
        }
    }
}

}  // namespace

CliChild::CliChild(const std::vector<std::string>& arguments, const Environment& environment,
                   int fileLimit) {
    ExecArguments exec(arguments, environment);
    int out[2];
    int err[2];
    makePipe(out);
    makePipe(err);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (fileLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
            // Set after the fork, so the test's own limit stays as it is; 126 tells this failure
            // from the 127 of a failed exec.
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        exec.exec();
    }
    // While the parent held a write end, drain would never see the end of that pipe and would run
    // into its deadline.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

CliChild::~CliChild() {
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitStatus(pid_);
    }
}

CliResult CliChild::finish() {
    CliResult result;
    drain(
        {outFd_, errFd_},
        [&](std::size_t which, std::string_view data) {
            (which == 0 ? result.out : result.err).append(data);
        },
        pid_);
    result.status = waitStatus(pid_);
    // The process is reaped and its number may be reused, so the destructor must not kill it.
    pid_ = -1;
    return result;
}

CliResult runCli(const std::vector<std::string>& arguments, const Environment& environment,
                 int fileLimit) {
    CliChild child(arguments, environment, fileLimit);
    return child.finish();
}

CliResult runCliOnTerminal(const std::vector<std::string>& arguments,
                           const Environment& environment, const std::string& prompt,
                           const std::string& typed, const std::function<void()>& whenAsked) {
    ExecArguments exec(arguments, environment);
    int out[2];
    makePipe(out);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        // forkpty put all three standard streams on the terminal; this moves only the output to
        // the pipe.
        dup2(out[1], STDOUT_FILENO);
        exec.exec();
    }
    close(out[1]);

    CliResult result;
    bool answered = false;
    drain(
        {out[0], terminal},
        [&](std::size_t which, std::string_view data) {
            if (which == 0) {
                result.out.append(data);
                return;
            }
            result.err.append(data);
            // Searches everything shown so far, because a read may split the prompt. `answered`
            // keeps a repeated prompt from being answered twice.
            if (!answered && result.err.find(prompt) != std::string::npos) {
                if (whenAsked) whenAsked();
                if (write(terminal, typed.data(), typed.size()) < 0) {
                    throw std::runtime_error("cannot type on the terminal");
                }
                answered = true;
            }
        },
        pid);
    close(out[0]);
    close(terminal);
    result.status = waitStatus(pid);
    return result;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check, so that a condition that came true during the final sleep counts, and a
    // limit of zero still tests it once.
    return condition();
}

}  // namespace pallisto::testing
