// Runs the built pallisto-cli as a child process: with pipes, or on a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace pallisto::testing {

struct CliResult {
    int status = -1;  // the exit status, or 128 + the signal that ended the child
    std::string out;
    std::string err;
};

// Extra environment variables for the child, on top of the test's own environment.
using Environment = std::map<std::string, std::string>;

// A running child whose standard output and error go to pipes and whose standard input is
// empty (not a terminal).
class CliChild {
  public:
    // `fileLimit` > 0: the child's soft and hard limits of open descriptors.
    CliChild(const std::vector<std::string>& arguments, const Environment& environment,
             int fileLimit = 0);
    ~CliChild();
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    pid_t pid() const { return pid_; }
    // Reads both pipes to their end and waits for the child.
    CliResult finish();

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

CliResult runCli(const std::vector<std::string>& arguments, const Environment& environment,
                 int fileLimit = 0);

// Runs the tool with a pseudo-terminal as standard input and standard error (standard output
// still goes to a pipe). When `prompt` shows up on the terminal, `typed` is typed (end it with
// a line feed to finish the line); `whenAsked`, when given, runs first, while the tool waits.
// `err` of the result holds everything the terminal showed, including the echo.
CliResult runCliOnTerminal(const std::vector<std::string>& arguments,
                           const Environment& environment, const std::string& prompt,
                           const std::string& typed, const std::function<void()>& whenAsked = {});

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace pallisto::testing
