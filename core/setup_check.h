// Checks of the folders chosen on the setup screen, made before any scan starts.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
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

// Why a source looks like no heap of downloads but a folder with a structure of its own.
enum class RiskyFolder {
    fileSystemRoot,  // "/"
    system,          // /etc, /usr, /var or a folder below them: never tidied
    home,            // the user's home folder
    mountRoot,       // the root of a mounted file system
    project,         // holds a version-control folder or a build or package file at its top
};

struct SourceRisk {
    RiskyFolder kind = RiskyFolder::project;
    std::string found;  // project: the name found ("Makefile"); otherwise the folder itself

    // Refused whatever the user says.
    bool refused() const { return kind == RiskyFolder::system; }
    friend bool operator==(const SourceRisk&, const SourceRisk&) = default;
};

namespace SetupCheck {

// The names at a folder's top that make it a project folder, in the order they are looked for.
inline constexpr std::string_view projectMarkers[] = {
    ".git",           ".hg",        ".svn",   "package.json", "pyproject.toml",
    "CMakeLists.txt", "Cargo.toml", "go.mod", "Makefile"};
// The system folders: they and everything below them are refused.
inline constexpr std::string_view systemFolders[] = {"/etc", "/usr", "/var"};

// What makes the source risky to tidy, first found in the order of RiskyFolder; nothing for
// any other folder (Downloads, Desktop) and for a source that cannot be resolved. `home` is
// the home folder (none: $HOME). Reads the file system (the source's top, its parent and the
// mount table); never fails.
std::optional<SourceRisk> sourceRisk(const std::string& source,
                                     const std::optional<std::string>& home = std::nullopt);
// Why the source is risky, in English for the tool's messages ("it is your home folder").
std::string riskReason(const SourceRisk& risk);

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
std::ostream& operator<<(std::ostream& out, RiskyFolder value);

}  // namespace pallisto
