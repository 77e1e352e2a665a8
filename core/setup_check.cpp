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
                                           const DeviceOf& deviceOf, const RenameProbe& probe) {
    std::vector<SetupIssue> found;
    try {
        if (!source) return found;
        const auto resolved = resolveSymlinks(*source);
        if (!resolved || !isDirectory(*resolved)) return {SetupIssue::sourceNotAFolder};
        const std::string& root = *resolved;

        const std::optional<std::string> dest =
            destination ? std::optional(canonicalURL(*destination)) : std::nullopt;
        if (workFolder) {
            const std::string work = canonicalURL(*workFolder);
            if (isInside(work, root))
                found.push_back(SetupIssue::workFolderInsideSource);
            else if (dest && isInside(work, *dest))
                found.push_back(SetupIssue::workFolderInsideDestination);
        }

        bool sameVolume = true;
        if (dest) {
            if (isInside(*dest, root)) {
                found.push_back(SetupIssue::destinationInsideSource);
            } else {
                const auto sourceDevice = lookUp(deviceOf, root);
                const auto destDevice = lookUp(deviceOf, *dest);
                sameVolume = !(sourceDevice && destDevice && *sourceDevice != *destDevice);
                if (!sameVolume) found.push_back(SetupIssue::differentVolume);
            }
        }
        bool renames = true;
        if (sameVolume && !probe(dest.value_or(root))) {
            renames = false;
            found.push_back(SetupIssue::cannotRenameExclusively);
        }
        // Said once: where the moves cannot go, the work folder's volume comes next.
        if (renames && workFolder && !probe(canonicalURL(*workFolder)))
            found.push_back(SetupIssue::workFolderCannotRenameExclusively);
    } catch (...) {
        // Only memory exhaustion can get here; report what was found so far.
    }
    return found;
}

}  // namespace pallisto
