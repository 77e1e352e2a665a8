// The volume identity of locations: every move must stay on one volume.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace pallisto {

using DeviceId = std::uint64_t;
// A volume lookup that may fail (with a PallistoError or a system error).
using DeviceOf = std::function<DeviceId(const std::string& location)>;

namespace VolumeCheck {

// The device number of the nearest existing location at or above `location`.
DeviceId device(const std::string& location);
// Throws crossVolume when the two differ.
void ensureSameVolume(DeviceId sourceDevice, DeviceId destDevice);

// Whether the file system at the nearest existing folder at or above `location` can rename
// without replacing (renameat2 RENAME_NOREPLACE; some FUSE, network and FAT file systems answer
// EINVAL). Probes once with a temporary file of its own, which it removes again. Any other
// failure (a folder that cannot be written) says nothing about the file system: true.
bool renamesExclusively(const std::string& location);
// Throws exclusiveRenameUnsupported when renamesExclusively is false.
void ensureExclusiveRename(const std::string& location);

}  // namespace VolumeCheck

}  // namespace pallisto
