// The service manager's side of a watched source: the names of its unit instances and the
// drop-ins that give each instance what a template cannot (the folders it may write, its
// data folder, its period).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/watch_folder.h"

namespace pallisto::WatchUnits {

inline constexpr std::string_view templatePrefix = "pallisto-watch@";
// The desktop program's unit that tells of each batch (installed with it).
inline constexpr std::string_view noticePrefix = "pallisto-watch-notice@";

// "pallisto-watch@NAME.path" and the like, NAME as the watch folder's; `kind` "path",
// "service" or "timer".
std::string unitName(const std::string& source, std::string_view kind);

// $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user.
std::string userUnitFolder();

// The nearest folder holding both paths ("/" at worst).
std::string commonFolder(const std::string& a, const std::string& b);

// The service drop-in: ReadWritePaths= for the nearest folder holding source and destination
// (a rename cannot cross two writable mounts of one file system) and for the folder of the watch
// folders (the watch folder's own name holds the escapes of a unit instance), and the data
// folder the batches find their watch folder under. Throws WatchError for a path holding a
// control character.
std::string serviceDropIn(const WatchOptions& options, const std::string& watchFolder,
                          const std::string& dataHome);
// The notice's drop-in: the data folder, so that it finds the watch folder the batches used.
std::string noticeDropIn(const std::string& source, const std::string& dataHome);
// The timer drop-in for a period of `minutes`.
std::string timerDropIn(std::int64_t minutes);

// Writes the drop-ins of a source (the timer's only with a period; the notice's whether or not
// the desktop program is installed, for a unit that is missing reads none), replacing earlier
// ones.
void writeDropIns(const WatchOptions& options, const std::string& watchFolder);
// Removes them; what is not there is fine.
void removeDropIns(const std::string& source);

// Runs `systemctl --user --quiet ARGUMENTS...` and returns its exit status (127 when it cannot
// start). PALLISTO_SYSTEMCTL names another program, for the tests.
int systemctl(std::vector<std::string> arguments);

// What turning a watch on came to.
struct Enabled {
    std::string folder;   // the source's watch folder
    std::string trigger;  // the unit enabled: the path unit, or the timer with a period
    // False when the options are stored but no user service manager enabled the trigger.
    bool managerEnabled = false;
};
// Turns the watch of `options.source` on, as both front ends do: the source's checks
// (Watch::checkSource, which throws), its watch folder, the stored options, the drop-ins, and
// the trigger enabled in the user's service manager (the other trigger disabled).
Enabled enable(const WatchOptions& options);

// What turning a watch off came to.
struct Disabled {
    std::string folder;
    bool managerReached = true;  // false when systemctl could not be run
};
// Turns the watch of a canonical source off: the triggers disabled, the drop-ins and the stored
// options removed. The watch folder stays: its finished batches remain listed and undoable.
Disabled disable(const std::string& source);

}  // namespace pallisto::WatchUnits
