// pallisto-cli watch: tidy a source automatically, by the user's service manager (enable,
// disable, list, and run-batch, which its units run) or in the foreground (run).
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "cli/auto_batch.h"
#include "cli/commands.h"
#include "cli/exit_code.h"
#include "cli/interrupt.h"
#include "cli/watch_options.h"
#include "core/paths.h"
#include "core/session.h"
#include "core/sys.h"
#include "core/timestamp.h"
#include "core/watch_units.h"

namespace pallisto::cli {

namespace {

// Read by enable alone; execute refuses it for the other actions, which work from what enable
// stored.
constexpr OptionDef everyOption{"--every", "MINUTES",
                                "Run a batch every MINUTES minutes instead of on each change "
                                "(for network shares)."};

// The action is positional 0, so SOURCE is positional 1 and exactly two are accepted. The path
// goes through canonicalURL just as in watchOptions, so that disable, run and run-batch look up
// the same source that enable stored.
std::string sourceOf(const TypedArguments& arguments) {
    if (arguments.positionals.size() < 2) throw UsageError("missing SOURCE");
    if (arguments.positionals.size() > 2)
        throw UsageError("unexpected argument '" + arguments.positionals[2] + "'");
    return canonicalURL(arguments.positionals[1]);
}

// The stored options of a watched source; a usage error when it is not watched.
WatchOptions storedOptions(const std::string& source) {
    const std::string folder = Watch::folderFor(source);
    std::optional<WatchOptions> options;
    // No folder and a folder without stored options both leave this empty and end in the same
    // usage error.
    if (isDirectory(folder)) options = Watch::readOptions(folder);
    if (!options)
        throw UsageError(source + " is not watched; start with '" + std::string(toolName) +
                         " watch enable " + source + " --dest DIR' (or --root)");
    return *options;
}

// The typed arguments without the subcommand, for the shared option reader.
TypedArguments withoutAction(TypedArguments arguments) {
    // Moves SOURCE to the front, where watchOptions expects it: {enable, /data/in} becomes
    // {/data/in}. The list must not be empty, which execute checks first. The argument is a copy,
    // so the caller's list keeps its action.
    arguments.positionals.erase(arguments.positionals.begin());
    return arguments;
}

// Reads and checks the options completely before WatchUnits::enable stores anything, so a usage
// error leaves an earlier setup as it was.
int enable(const TypedArguments& arguments, Console& console) {
    WatchOptions options = watchOptions(withoutAction(arguments));
    if (const auto every = arguments.value(everyOption.name)) {
        options.everyMinutes = parseCount(*every, everyOption.name);
        // The upper bound is one week, 7 * 24 * 60 = 10080 minutes, and is itself allowed; 0 is
        // refused.
        if (*options.everyMinutes < 1 || *options.everyMinutes > 7 * 24 * 60)
            throw UsageError("--every takes 1 to 10080 minutes");
    }
    const WatchUnits::Enabled enabled = WatchUnits::enable(options);
    console.line("Watching " + options.source + " (batches in " + enabled.folder + ").");
    // Not a plain failure: the options are stored by now, and watch run can use them without a
    // service manager. Hence the status trouble and the command to type.
    if (!enabled.managerEnabled) {
        console.error("the options are stored, but no user service manager enabled " +
                      enabled.trigger + "; without one, watch in the foreground with '" +
                      std::string(toolName) + " watch run " + options.source + "'.");
        return ExitCode::trouble;
    }
    console.line("Enabled " + enabled.trigger + ".");
    return ExitCode::ok;
}

// Goes straight to WatchUnits::disable without reading the stored options, so it does not depend
// on their being there or readable.
int disable(const TypedArguments& arguments, Console& console) {
    const std::string source = sourceOf(arguments);
    const WatchUnits::Disabled disabled = WatchUnits::disable(source);
    const std::string& folder = disabled.folder;
    // Without the manager the first message is still printed; the error line and the status then
    // say that the units may remain enabled.
    const int status = disabled.managerReached ? ExitCode::ok : ExitCode::trouble;
    console.line("No longer watching " + source + "; its batches stay in " + folder + ".");
    if (status != ExitCode::ok)
        console.error("systemctl could not be run; the units may still be enabled.");
    return status;
}

// Prints one row for each watched source. A folder whose options cannot be read is reported and
// passed over, so it does not hide the others, and the status stays ok.
int list(Console& console) {
    for (const std::string& folder : Watch::watchFolders()) {
        std::optional<WatchOptions> options;
        try {
            options = Watch::readOptions(folder);
        } catch (const WatchError& error) {
            console.error(error.what());
            continue;
        }
        // Without stored options the folder is not watched, the same test as in storedOptions.
        if (!options) continue;
        // One run is enough, as only the date of the first is shown; without any the column holds
        // a dash.
        const auto runs = Workflow::archivedRuns(folder, 1);
        const auto attention = Watch::attention(folder);
        const std::string trigger = options->everyMinutes
                                        ? "every " + std::to_string(*options->everyMinutes) + " min"
                                        : "on change";
        // The destination is read only when root is false, so a source stored without root must
        // have one.
        console.fields({options->source, options->root ? "root" : "dest " + *options->dest, trigger,
                        runs.empty() ? "-" : formatLogTimestamp(runs.front().date),
                        attention ? "needs attention: " + *attention : "ok"});
    }
    return ExitCode::ok;
}

// The foreground watcher: a batch now, then one after each change of the source folder.
int runInForeground(const WatchOptions& options, Console& console) {
    // Non-blocking, because the loop below reads until nothing is left and would otherwise hang on
    // the last read. Close-on-exec keeps the descriptor out of programs started meanwhile.
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) throwSystemError(errno, "inotify_init1", options.source);
    // Closes the descriptor on every way out, the throws included; fd stays in use as the plain
    // number.
    UniqueFd owned(fd);
    // Items arriving or changing; items leaving need no batch.
    constexpr std::uint32_t events = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    // Added before the first batch, so a change made while a batch runs waits in the queue instead
    // of being missed. The flags make it fail when the path is not a directory or is a symbolic
    // link. Only direct entries of the folder are watched, not what lies deeper.
    if (inotify_add_watch(fd, options.source.c_str(), events) < 0)
        throwSystemError(errno, "inotify_add_watch", options.source);
    console.line("Watching " + options.source + " in the foreground; Ctrl-C stops.");

    // Starts true so that items already in the folder get a batch without waiting for a change.
    bool changed = true;
    while (!Interrupt::requested()) {
        if (changed) {
            // Each batch's failure is reported and the watch goes on, as the service's would.
            try {
                runAutoBatches(options, console, sleepUntil);
            } catch (const std::exception& error) {
                console.error(error.what());
            }
            // Cleared after a failed batch too, so that one is not repeated until something
            // changes. Events from during the batch are still queued and set it again below: with
            // --root, a category folder made in the source itself brings one more batch.
            changed = false;
        }
        // A second at most, so that a stop arriving just before the call is seen.
        pollfd wait{fd, POLLIN, 0};
        // On a timeout poll returns 0, the read below finds nothing and the loop tests for a stop
        // again. EINTR means a signal came in, so it goes directly to that test.
        if (poll(&wait, 1, 1000) < 0) {
            if (errno == EINTR) continue;
            throwSystemError(errno, "poll", options.source);
        }
        // Aligned because the bytes are read in place as inotify_event. An event takes at most 16
        // + 256 = 272 bytes, so one always fits; a buffer too small for the next event would make
        // read fail.
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        // Empties the queue before the next batch, so a burst of changes leads to one batch: fifty
        // files copied in while waiting here set the same flag fifty times.
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // After any of these the path no longer leads to the watched folder or no more
                // events will come. IN_IGNORED also arrives when the file system is unmounted.
                // Waiting on would be silent and endless, so the watch ends with a failure.
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    console.error("the source folder " + options.source + " went away.");
                    return ExitCode::failure;
                }
                // The kind and name of the event do not matter, since a batch takes inventory of
                // the whole source. That also covers a queue overflow, where single events were
                // lost.
                changed = true;
                // Records vary in length: a fixed header, then len bytes of padded name. With len
                // 16 the next record starts 16 + 16 = 32 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    return ExitCode::ok;
}

class WatchCommand final : public Command {
  public:
    std::string_view name() const override { return "watch"; }
    std::string_view summary() const override {
        return "Tidy a folder automatically: enable, disable, list, or run in the foreground.";
    }
    std::string_view synopsis() const override {
        return "enable SOURCE (--root | --dest DIR) [--exclude NAME]... [--older-than DAYS] "
               "[--settle SECONDS] [--every MINUTES]\n"
               "       pallisto-cli watch disable SOURCE | list | run SOURCE | run-batch SOURCE";
    }
    std::string_view description() const override {
        return "enable stores the options of SOURCE in its watch folder and enables its unit\n"
               "in the user's service manager: pallisto-watch@NAME.path, which runs a batch\n"
               "(as tidy --auto) when the folder changes, or with --every the timer\n"
               "pallisto-watch@NAME.timer. disable turns it off; the finished batches stay\n"
               "listed by runs. list shows the watched sources, their last batch and whether\n"
               "one waits for you. run watches in the foreground without a service manager\n"
               "(inotify); run-batch runs the batches of one change, as the service does.\n"
               "Changes made on another machine of a network share are not seen: use --every.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    // Picks the action from the first positional. enable comes first because it alone takes
    // options; each other action must pass the option check below before it is looked at.
    int execute(const TypedArguments& arguments, Console& console) override {
        if (arguments.positionals.empty())
            throw UsageError("missing action (enable, disable, list, run or run-batch)");
        const std::string& action = arguments.positionals[0];
        if (action == "enable") return enable(arguments, console);
        const bool takesOptions = arguments.has(Options::root.name) ||
                                  arguments.has(Options::dest.name) ||
                                  arguments.has(everyOption.name);
        // Refused rather than ignored, so nobody believes that an option given to run or disable
        // took effect. This comes before the action is known to exist, so an unknown action with
        // options gets this message.
        if (takesOptions || arguments.has(Options::exclude.name) ||
            arguments.has(Options::olderThan.name) || arguments.has(settleOption.name))
            throw UsageError("watch " + action + " takes the options stored by watch enable");
        if (action == "disable") return disable(arguments, console);
        if (action == "list") {
            if (arguments.positionals.size() > 1)
                throw UsageError("unexpected argument '" + arguments.positionals[1] + "'");
            return list(console);
        }
        // run and run-batch start from the same stored options. run keeps watching until stopped;
        // run-batch returns the status of its batches to the service that called it.
        if (action == "run") return runInForeground(storedOptions(sourceOf(arguments)), console);
        if (action == "run-batch")
            return runAutoBatches(storedOptions(sourceOf(arguments)), console, sleepUntil);
        throw UsageError("unknown action '" + action + "'");
    }

  private:
    // One list serves all actions, so the parser accepts these options everywhere and execute
    // sorts out where they are allowed.
    static constexpr std::array options_{Options::root,      Options::dest, Options::exclude,
                                         Options::olderThan, settleOption,  everyOption};
};

}  // namespace

std::unique_ptr<Command> makeWatchCommand() {
    return std::make_unique<WatchCommand>();
}

}  // namespace pallisto::cli
