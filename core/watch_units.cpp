/*
 * Connects a watched source to the user's systemd manager by writing drop-ins for its unit
 * instances and running systemctl. The instance names use the same escaped path as the watch
 * folder, so both are found from the source alone. Turning a watch on checks the source, stores
 * the options and drop-ins, and only then reloads the manager and starts the trigger. Turning it
 * off stops the triggers first and removes the files after. File errors throw, while a manager
 * that cannot do its part is reported in the result.
 */
#include "core/watch_units.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/paths.h"
#include "core/sys.h"
#include "core/work_folder.h"

extern char** environ;

namespace pallisto {

namespace {

// One name in every drop-in folder, so a later write replaces the earlier file and removal finds
// it.
constexpr std::string_view dropInName = "50-pallisto.conf";

// A path as one quoted word of a unit file: "%" doubled so that no specifier is read, a
// backslash or a double quote escaped with a backslash.
std::string unitWord(const std::string& path) {
    // Checked before quoting, since a line break would end the setting and let the rest of the
    // path be read as another line of the unit file.
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            throw WatchError("the path " + path +
                             " holds a control character a unit file cannot carry");
    }
    std::string word = "\"";
    for (const char ch : path) {
        // The path /a%b"c becomes "/a%%b\"c" with its outer quotes.
        if (ch == '%') word += '%';
        if (ch == '\\' || ch == '"') word += '\\';
        word += ch;
    }
    return word + "\"";
}

std::string dropInFolder(const std::string& source, std::string_view kind) {
    return joinPath(WatchUnits::userUnitFolder(), WatchUnits::unitName(source, kind) + ".d");
}

std::string noticeDropInFolder(const std::string& source) {
    return joinPath(WatchUnits::userUnitFolder(), std::string(WatchUnits::noticePrefix) +
                                                      Watch::escapedPath(source) + ".service.d");
}

void writeDropIn(const std::string& folder, const std::string& text) {
    createDirectories(folder, 0700);
    writeWorkFile(text, joinPath(folder, dropInName), true);
}

void removeDropIn(const std::string& folder) {
    const std::string path = joinPath(folder, dropInName);
    if (sys().unlink(path.c_str()) != 0 && errno != ENOENT) throwSystemError(errno, "unlink", path);
    // The folder goes too when nothing else is in it; another file keeps it.
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
        throwSystemError(errno, "rmdir", folder);
}

}  // namespace

std::string WatchUnits::unitName(const std::string& source, std::string_view kind) {
    return std::string(templatePrefix) + Watch::escapedPath(source) + "." + std::string(kind);
}

// A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks. With HOME unset or empty
// too, the result is /.config/systemd/user.
std::string WatchUnits::userUnitFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return joinPath(xdg, "systemd/user");
    const char* home = std::getenv("HOME");
    return joinPath(joinPath(home != nullptr && home[0] != '\0' ? home : "/", ".config"),
                    "systemd/user");
}

std::string WatchUnits::commonFolder(const std::string& a, const std::string& b) {
    const auto left = pathComponents(a);
    const auto right = pathComponents(b);
    std::string common = "/";
    // Compares whole components, not characters: /data/in and /data/inbox share /data, not
    // /data/in.
    for (std::size_t i = 0; i < left.size() && i < right.size() && left[i] == right[i]; ++i)
        common = joinPath(common, left[i]);
    return common;
}

std::string WatchUnits::serviceDropIn(const WatchOptions& options, const std::string& watchFolder,
                                      const std::string& dataHome) {
    // In root mode there is no dest, so the source alone is enough. With /home/u/in and
    // /home/u/out the writable folder is /home/u.
    const std::string writable =
        options.dest ? commonFolder(options.source, *options.dest) : options.source;
    return "# Written by pallisto-cli watch enable for " + options.source +
           "; removed by watch disable.\n[Service]\nEnvironment=" +
           unitWord("XDG_DATA_HOME=" + dataHome) + "\nReadWritePaths=" + unitWord(writable) + " " +
           unitWord(parentPath(watchFolder)) + "\n";
}

std::string WatchUnits::noticeDropIn(const std::string& source, const std::string& dataHome) {
    return "# Written by pallisto-cli watch enable for " + source +
           "; removed by watch disable.\n[Service]\nEnvironment=" +
           unitWord("XDG_DATA_HOME=" + dataHome) + "\n";
}

std::string WatchUnits::timerDropIn(std::int64_t minutes) {
    // An empty assignment drops the template's period before the new one is set.
    return "# Written by pallisto-cli watch enable --every; removed by watch disable.\n"
           "[Timer]\nOnUnitActiveSec=\nOnUnitActiveSec=" +
           std::to_string(minutes) + "min\n";
}

void WatchUnits::writeDropIns(const WatchOptions& options, const std::string& watchFolder) {
    // The data home is the parent of the default work folder. Writing it into the units makes the
    // batches look where this process stored the options, even if the manager's environment has
    // another XDG_DATA_HOME.
    const std::string dataHome = parentPath(Workflow::defaultOutDirectory());
    writeDropIn(dropInFolder(options.source, "service"),
                serviceDropIn(options, watchFolder, dataHome));
    writeDropIn(noticeDropInFolder(options.source), noticeDropIn(options.source, dataHome));
    // Without the removal, a source switched from a period to watching changes would keep its old
    // timer drop-in.
    if (options.everyMinutes)
        writeDropIn(dropInFolder(options.source, "timer"), timerDropIn(*options.everyMinutes));
    else
        removeDropIn(dropInFolder(options.source, "timer"));
}

void WatchUnits::removeDropIns(const std::string& source) {
    removeDropIn(dropInFolder(source, "service"));
    removeDropIn(dropInFolder(source, "timer"));
    removeDropIn(noticeDropInFolder(source));
}

int WatchUnits::systemctl(std::vector<std::string> arguments) {
    const char* override = std::getenv("PALLISTO_SYSTEMCTL");
    const std::string program = override != nullptr && override[0] != '\0' ? override : "systemctl";
    arguments.insert(arguments.begin(), {program, "--user", "--quiet"});
    // The pointers refer to the strings in arguments, so that vector must not change from here
    // until the spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error itself instead of setting errno. The 127 matches what a shell
    // gives for a command it cannot find, and a child that exits with 127 looks the same to
    // callers.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return 127;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    // A child ended by a signal is reported as a shell does it: signal 15 gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The order matters: a source that fails its check leaves nothing on disk, and the options and
// drop-ins are in place before the trigger can start a batch.
WatchUnits::Enabled WatchUnits::enable(const WatchOptions& options) {
    Watch::checkSource(options);
    Enabled result;
    result.folder = Watch::folderFor(options.source);
    Watch::ensureFolder(result.folder);
    Watch::writeOptions(result.folder, options);
    writeDropIns(options, result.folder);
    result.trigger = unitName(options.source, options.everyMinutes ? "timer" : "path");
    const std::string other = unitName(options.source, options.everyMinutes ? "path" : "timer");
    // The result is ignored because the other trigger is often not enabled at all. Stopping it
    // keeps a source from having both triggers after its period is added or dropped.
    systemctl({"disable", "--now", other});
    // The trigger is enabled only after a successful reload, since the manager would otherwise not
    // know the new drop-ins. On failure the written files stay.
    result.managerEnabled =
        systemctl({"daemon-reload"}) == 0 && systemctl({"enable", "--now", result.trigger}) == 0;
    return result;
}

WatchUnits::Disabled WatchUnits::disable(const std::string& source) {
    Disabled result;
    result.folder = Watch::folderFor(source);
    // Both kinds are tried, as the stored options that would tell which one is in use are not
    // read.
    for (const char* kind : {"path", "timer"}) {
        // An instance that is not enabled is fine; a manager that cannot be reached is not.
        if (systemctl({"disable", "--now", unitName(source, kind)}) == 127)
            result.managerReached = false;
    }
    removeDropIns(source);
    systemctl({"daemon-reload"});
    // The options go last: if removing a drop-in throws, the source is still listed by
    // watchFolders and can be turned off again.
    const std::string options = joinPath(result.folder, Watch::optionsName);
    if (sys().unlink(options.c_str()) != 0 && errno != ENOENT)
        throwSystemError(errno, "unlink", options);
    return result;
}

}  // namespace pallisto
