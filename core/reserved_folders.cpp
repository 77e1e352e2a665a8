/*
 * Walks the reserved names and lets each pass only if it is absent or a real directory, throwing
 * at the first that is neither.
 */
#include "core/reserved_folders.h"

#include <cerrno>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "core/records.h"
#include "core/sys.h"
#include "core/text.h"

namespace pallisto {

void checkReservedFolders(const std::string& source) {
    std::vector<std::string> names = reservedFolderNames();
    // Sorting a copy makes the reported name predictable when several offend.
    sortTextOrder(names);
    for (const auto& name : names) {
        const std::string location = joinPath(source, name);
        struct stat st {};
        if (sys().fstatat(AT_FDCWD, location.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing folder is acceptable.
            if (errno == ENOENT) continue;
            throwSystemError(errno, "lstat", location);
        }
        if (S_ISDIR(st.st_mode)) continue;
        throw PallistoError::reservedFolderNotDirectory(location);
    }
}

}  // namespace pallisto
