#include "core/volume_check.h"

#include <cerrno>

#include "core/error.h"
#include "core/paths.h"
#include "core/sys.h"

namespace pallisto {

DeviceId VolumeCheck::device(const std::string& location) {
    std::string at = location;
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

}  // namespace pallisto
