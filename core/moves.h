// Moves made relative to open folders: the walk that opens the folder an item goes into one
// component at a time, never through a link, and the exclusive rename between two open folders.
// A folder swapped for a link or for another user's folder between a check and the rename can
// then redirect nothing: the walk refuses it, or the rename lands in the folder already open.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/sys.h"

namespace pallisto {

// The user's login name, or "uid N" when it has none.
std::string userName(uid_t uid);

// How a folder is reached by openFolder.
struct FolderWalk {
    // From this folder down (a prefix of the folder walked to, or the folder itself), every
    // folder is opened without following a link and must be a real folder that the running user
    // or root owns; the folders above it are reached as the path names them.
    std::string root;
    // Whether `root` itself is held to the owner test: not for the folder that is tidied in
    // place, nor for the folders of undo, whose items were the user's own.
    bool ownRoot = true;
    // Whether missing folders are made (with `mode` less the umask; "_secrets" always 0700),
    // each one flushed into its parent and then passed to `created`.
    bool create = false;
    mode_t mode = 0700;
    std::function<void(const std::string& folder)> created{};
};

// Opens `folder` (absolute) for reading by a walk from "/": each component is opened relative
// to the one above with openat(O_DIRECTORY | O_NOFOLLOW), looked at with fstat, and made with
// mkdirat when missing and `walk.create`. A "_secrets" folder with group or other access is
// made private (0700) first. Throws folderNotReal (a link, a file, "." or ".."), foreignFolder,
// or the system error of the call that failed (ENOENT for a missing folder without create).
UniqueFd openFolder(const std::string& folder, const FolderWalk& walk);

// Folders walked to by openFolder and kept open for the moves that follow, so that a run walks
// to each folder once. Before a kept folder serves again, each folder of its walk at and below
// the walk's root is looked up again where the one above names it (fstatat without following a
// link, the first one by its path): only when each is still the same folder (device and inode)
// with the same type, permissions, owner and group does the kept descriptor serve. Anything else
// (a link or another user's folder swapped in, a folder removed or changed) drops it, and the
// folder is walked to again with openFolder, which refuses, remakes or opens exactly as a first
// walk does.
class HeldFolders {
  public:
    struct Opened {
        int fd;                 // valid until the next open or clear of this object
        const struct stat& st;  // the folder as last looked at
    };
    // The folder `folder` reached as openFolder(folder, walk) reaches it.
    Opened open(const std::string& folder, const FolderWalk& walk);
    void clear();

    struct Link {
        UniqueFd fd;
        std::string name;  // as the folder above names it
        std::string path;
        struct stat st {};
    };

  private:
    // Enough for the category folders of a run; beyond it every folder is let go.
    static constexpr std::size_t maxHeld = 64;
    struct Held {
        std::vector<Link> links;  // from the walk's root down to the folder
    };
    const Held* reuse(const std::string& key);

    std::map<std::string, Held> held_;  // by root and folder
    UniqueFd last_;                     // a folder with nothing to look at again ("/")
    struct stat lastStat_ {};
};

// The destination root that `destination` was planned under: the folder holding its category
// folder (root/category/name or root/category/subfolder/name), or the folder it lands in when
// it lies in no category folder.
std::string destinationRootOf(const std::string& destination);

// The one rename of every move: atomic, never replacing (renameat2 RENAME_NOREPLACE), never
// copying, from `fromName` in the open folder `fromFolder` to `toName` in `toFolder`. `from`
// and `to` are the full paths, for the message. Throws moveFailed with reason "destination
// exists" or the system's text.
void renameExclusiveAt(int fromFolder, const std::string& fromName, int toFolder,
                       const std::string& toName, const std::string& from, const std::string& to);
// The same between two paths, each relative to the current folder when not absolute.
void renameExclusive(const std::string& from, const std::string& to);

}  // namespace pallisto
