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

}  // namespace VolumeCheck

}  // namespace pallisto
