#include "core/setup_check.h"

#include "core/paths.h"

namespace pallisto {

namespace {

std::optional<DeviceId> lookUp(const DeviceOf& deviceOf, const std::string& location) {
    if (!deviceOf) return std::nullopt;
    try {
        return deviceOf(location);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::vector<SetupIssue> SetupCheck::issues(const std::optional<std::string>& source,
                                           const std::optional<std::string>& destination,
                                           const std::optional<std::string>& workFolder,
                                           const DeviceOf& deviceOf) {
    std::vector<SetupIssue> found;
    try {
        if (!source) return found;
        const auto resolved = resolveSymlinks(*source);
        if (!resolved || !isDirectory(*resolved)) return {SetupIssue::sourceNotAFolder};
        const std::string& root = *resolved;

        if (workFolder && isInside(canonicalURL(*workFolder), root))
            found.push_back(SetupIssue::workFolderInsideSource);

        if (destination) {
            const std::string dest = canonicalURL(*destination);
            if (isInside(dest, root)) {
                found.push_back(SetupIssue::destinationInsideSource);
            } else {
                const auto sourceDevice = lookUp(deviceOf, root);
                const auto destDevice = lookUp(deviceOf, dest);
                if (sourceDevice && destDevice && *sourceDevice != *destDevice)
                    found.push_back(SetupIssue::differentVolume);
            }
        }
    } catch (...) {
        // Only memory exhaustion can get here; report what was found so far.
    }
    return found;
}

}  // namespace pallisto
