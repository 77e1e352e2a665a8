// Path helpers over UTF-8 path text (bytes on Linux), shared by every stage.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sys.h"

namespace pallisto {

// The longest name a Linux file system accepts, in bytes.
inline constexpr std::size_t maxNameBytes = 255;

// Joins a folder path and a relative path with exactly one "/".
std::string joinPath(std::string_view base, std::string_view relative);
// The names in a folder except "." and "..", in the file system's order, listed through sys().
// Returns 0, or the errno of opening or listing it; `names` then holds what was read. The caller
// decides what a failure means: a folder that cannot be listed is not an empty one.
int folderNames(const std::string& folder, std::vector<std::string>& names);
// The same, throwing the system error of a failure.
std::vector<std::string> folderNames(const std::string& folder);
// The path with its last component removed ("/" for a top-level item, "" when there is none).
std::string parentPath(std::string_view path);
// The same, as a view into `path`.
std::string_view parentView(std::string_view path);
// The last non-empty component of a path.
std::string_view lastComponent(std::string_view path);
// Non-empty components of a path, split on "/".
std::vector<std::string_view> pathComponents(std::string_view path);

// The path made absolute (against the working folder) with "." and ".." removed lexically.
std::string standardizedPath(std::string_view path);

// For a path the kernel refuses as too long (ENAMETOOLONG): its parent folder, opened by
// resolving the path a piece at a time, and its last component. Nothing when a piece cannot be
// opened. Intermediate symbolic links are followed, as in any path lookup.
struct ParentHandle {
    UniqueFd folder;
    std::string name;
};
// Throws the system error when out of descriptors or memory (never "not there").
std::optional<ParentHandle> openParentPiecewise(const std::string& path);

// Attributes without following a final symbolic link; nothing when they cannot be read. Paths
// longer than the kernel accepts are looked up piecewise.
std::optional<struct stat> linkStatus(const std::string& path);
// Attributes following symbolic links; nothing when they cannot be read.
std::optional<struct stat> followStatus(const std::string& path);

// Whether two looks at a file agree on its size and its modification and change times, to the
// nanosecond: what any change of its content moves.
bool sameStamp(const struct stat& a, const struct stat& b);

// True when the file system has an entry at the path (a dangling symbolic link exists).
bool itemExists(const std::string& path);
// True when the path names a folder, following symbolic links.
bool isDirectory(const std::string& path);

// A folder opened once so that many names in it are looked up without walking its whole path
// again. Answers as itemExists(joinPath(path, name)) does: a folder that cannot be opened as
// itself (a link, a file, unreadable) is asked by whole paths, and a missing one holds nothing.
class FolderLookup {
  public:
    // `parent`: the descriptor to open `path` relative to (`name` below it), or AT_FDCWD with
    // `name` the whole path.
    FolderLookup(int parent, const std::string& name, std::string path, bool followLink);
    explicit FolderLookup(std::string path) : FolderLookup(AT_FDCWD, path, path, true) {}

    bool exists(const std::string& name) const;
    // The open folder, or -1 when it is asked by whole paths or missing.
    int fd() const { return folder_.get(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    UniqueFd folder_;
    bool missing_ = false;
};

// The standardized path whose longest existing prefix has its symbolic links resolved; the
// components below it that do not exist yet are appended again unchanged.
std::string canonicalURL(std::string_view path);

// True when the lower-cased components of `inner` start with those of `outer` (a path is
// inside itself).
bool isInside(std::string_view inner, std::string_view outer);

// The source path with symbolic links resolved, or nothing when it does not resolve.
std::optional<std::string> resolveSymlinks(const std::string& path);

// The folder to tidy with symbolic links resolved. Throws the system error of the lookup when it
// fails (a source that does not exist: "No such file or directory"), and notADirectory when
// the path resolves to something other than a folder.
std::string resolveSourceFolder(const std::string& source);

}  // namespace pallisto
