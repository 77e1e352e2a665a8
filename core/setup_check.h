// Checks of the folders chosen on the setup screen, made before any scan starts.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/volume_check.h"

namespace pallisto {

enum class SetupIssue {
    sourceNotAFolder,
    destinationInsideSource,
    differentVolume,
    workFolderInsideSource,
    // The work folder lies inside the destination root.
    workFolderInsideDestination,
    // The destination's file system (the source's in root mode) cannot rename without
    // replacing: nothing could be moved.
    cannotRenameExclusively,
    // The work folder's file system cannot rename without replacing (some FUSE file systems):
    // the move log could not be kept there.
    workFolderCannotRenameExclusively,
};

namespace SetupCheck {

// Whether the file system at a folder renames without replacing; the default probes it with a
// temporary file. A caller that checks often (a setup screen redrawing) passes one that
// remembers the answer per volume.
using RenameProbe = std::function<bool(const std::string& location)>;

// What is wrong with the chosen folders, in the order: workFolderInsideSource or
// workFolderInsideDestination, then destinationInsideSource or differentVolume, then
// cannotRenameExclusively or else workFolderCannotRenameExclusively; or only sourceNotAFolder.
// Reads the file system and asks `probe` about the destination's and the work folder's file
// systems; never fails (a failing volume lookup adds nothing).
// Root mode passes no destination.
std::vector<SetupIssue> issues(const std::optional<std::string>& source,
                               const std::optional<std::string>& destination,
                               const std::optional<std::string>& workFolder,
                               const DeviceOf& deviceOf,
                               const RenameProbe& probe = VolumeCheck::renamesExclusively);

}  // namespace SetupCheck

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, SetupIssue value);

}  // namespace pallisto
