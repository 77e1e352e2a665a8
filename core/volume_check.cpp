/*
 * Finds the device a location lies on and tests whether its file system can rename without
 * replacing. Both lookups climb to the nearest existing place, so a destination folder that is yet
 * to be made can be asked about. The two ensure functions turn an unwanted answer into a
 * PallistoError.
 */
#include "core/volume_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.h"
#include "core/paths.h"
#include "core/sys.h"

namespace pallisto {

DeviceId VolumeCheck::device(const std::string& location) {
    std::string at = location;
    // With only /a existing, /a/b/c is tried, then /a/b, then /a, whose device is returned. An
    // empty or unchanged parent ends the climb at the top.
    while (!followStatus(at)) {
        const std::string up = parentPath(at);
        if (up.empty() || up == at) break;
        at = up;
    }
    struct stat st {};
    if (sys().fstatat(AT_FDCWD, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throwSystemError(errno, "lstat", at);
    // Linux always reports a device number; the failure case stays for file systems that would
    // not.
    return static_cast<DeviceId>(st.st_dev);
}

void VolumeCheck::ensureSameVolume(DeviceId sourceDevice, DeviceId destDevice) {
    if (sourceDevice != destDevice) throw PallistoError::crossVolume();
}

bool VolumeCheck::renamesExclusively(const std::string& location) {
    std::string folder = location;
    while (!isDirectory(folder)) {
        const std::string up = parentPath(folder);
        if (up.empty() || up == folder) return true;
        folder = up;
    }
    const std::string stem = joinPath(folder, ".pallisto-probe-" + std::to_string(::getpid()));
    const std::string from = stem + ".a";
    const std::string to = stem + ".b";
    const int fd =
        sys().open(from.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return true;
    sys().close(fd);
    // errno is read only after the rename has failed, since a successful call leaves an old value
    // there.
    const bool refused =
        sys().renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0 &&
        errno == EINVAL;
    sys().unlink(refused ? from.c_str() : to.c_str());
    return !refused;
}

void VolumeCheck::ensureExclusiveRename(const std::string& location) {
    if (!renamesExclusively(location)) throw PallistoError::exclusiveRenameUnsupported(location);
}

}  // namespace pallisto
