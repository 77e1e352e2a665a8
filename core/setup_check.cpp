/*
 * Judges the folders chosen for a run before anything is scanned: one check names the first thing
 * that makes a source risky to tidy, the other collects what is wrong with source, destination and
 * work folder together. Both resolve the source's symbolic links before comparing paths, and both
 * answer an exception with what they have so far instead of passing it on. The device lookup and
 * the rename probe come in as arguments, so the code here decides just which folders are asked
 * about and in what order.
 */
#include "core/setup_check.h"

#include <fcntl.h>

#include <cstdlib>

#include "core/paths.h"
#include "core/sys.h"

namespace pallisto {

namespace {

// Folds a missing lookup function and a throwing one into the same empty answer, which issues
// treats as an unknown device and not as a different volume.
std::optional<DeviceId> lookUp(const DeviceOf& deviceOf, const std::string& location) {
    if (!deviceOf) return std::nullopt;
    try {
        return deviceOf(location);
    } catch (...) {
        return std::nullopt;
    }
}

// A mount table path with its octal escapes ("\040" for a space) undone.
std::string unescapeMountPath(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs the backslash and three more characters. In "a\04" three remain in all,
        // so the backslash is copied as it stands and the digit reads stay inside the text.
        if (text[i] == '\\' && text.size() - i >= 4) {
            const auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
            if (digit(i + 1) && digit(i + 2) && digit(i + 3)) {
                // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space. Adding 3 passes the digits,
                // and the loop's own step passes the backslash.
                out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                         (text[i + 3] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Whether `folder` is listed as a mount point in this process's mount table (a bind mount of a
// folder of the same file system shows only there).
bool listedAsMountPoint(const std::string& folder) {
    UniqueFd table(sys().open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0));
    if (!table.valid()) return false;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = sys().read(table.get(), buffer, sizeof buffer);
        // End of file and a read error both end the loop; the text gathered until then is still
        // searched.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // "id parent major:minor root mount-point ...": the fifth field.
        std::size_t at = 0;
        // Each pass moves just behind the next space. In "36 35 98:0 / /mnt rw" the positions are
        // 3, 6, 11 and 13, where "/mnt" starts; a line with too few fields ends at npos and is
        // skipped.
        for (int field = 0; field < 4 && at != std::string_view::npos; ++field) {
            at = line.find(' ', at);
            if (at != std::string_view::npos) ++at;
        }
        if (at == std::string_view::npos) continue;
        const std::string_view point = line.substr(at, line.find(' ', at) - at);
        if (unescapeMountPath(point) == folder) return true;
    }
    return false;
}

// Compares device numbers first and reads the mount table when they are equal or a status is
// absent. "/" is left out because sourceRisk has a kind of its own for it.
bool isMountRoot(const std::string& folder) {
    if (folder == "/") return false;
    const auto self = linkStatus(folder);
    const auto parent = linkStatus(parentPath(folder));
    if (self && parent && self->st_dev != parent->st_dev) return true;
    return listedAsMountPoint(folder);
}

}  // namespace

std::optional<SourceRisk> SetupCheck::sourceRisk(const std::string& source,
                                                 const std::optional<std::string>& home) {
    try {
        const auto resolved = resolveSymlinks(source);
        if (!resolved || !isDirectory(*resolved)) return std::nullopt;
        const std::string& folder = *resolved;
        if (folder == "/") return SourceRisk{RiskyFolder::fileSystemRoot, folder};
        std::optional<std::string> homeFolder = home;
        if (!homeFolder) {
            // An empty HOME is treated like an unset one, so the home comparison below is then
            // skipped.
            if (const char* variable = std::getenv("HOME"); variable && *variable)
                homeFolder = variable;
        }
        const std::optional<std::string> resolvedHome =
            homeFolder ? resolveSymlinks(*homeFolder) : std::nullopt;
        // Compares whole components: "/usr/lib" leaves "/lib" and counts as below "/usr", while
        // "/usrlocal" leaves "local" and does not. The min keeps substr from throwing when the
        // folder is shorter than `outer`.
        const auto below = [&](std::string_view outer) {
            const std::string_view rest =
                std::string_view(folder).substr(std::min(folder.size(), outer.size()));
            return folder.starts_with(outer) && (rest.empty() || rest.front() == '/');
        };
        // Homes kept below /var (/var/home on some systems) are the user's, not the system's.
        if (!(resolvedHome && *resolvedHome != "/" && below(*resolvedHome))) {
            for (const std::string_view system : systemFolders)
                if (below(system)) return SourceRisk{RiskyFolder::system, folder};
        }
        if (resolvedHome && *resolvedHome == folder) return SourceRisk{RiskyFolder::home, folder};
        if (isMountRoot(folder)) return SourceRisk{RiskyFolder::mountRoot, folder};
        for (const std::string_view marker : projectMarkers) {
            // Markers come last, so a home folder holding ".git" is reported as home. Here `found`
            // gets the marker's name, which riskReason puts into its sentence.
            if (itemExists(joinPath(folder, marker)))
                return SourceRisk{RiskyFolder::project, std::string(marker)};
        }
    } catch (...) {
        // Only memory exhaustion can get here: nothing found.
    }
    return std::nullopt;
}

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
            // The source is tested first: with source /a, destination /a/b and work folder /a/b/w,
            // workFolderInsideSource is added and the destination branch is not reached.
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
                // Volumes differ only when both devices are known and unequal; an unknown one
                // leaves sameVolume true, so the rename probe below still runs.
                sameVolume = !(sourceDevice && destDevice && *sourceDevice != *destDevice);
                if (!sameVolume) found.push_back(SetupIssue::differentVolume);
            }
        }
        bool renames = true;
        // Without a destination the source's own file system is probed. When the volumes differ
        // this probe is skipped and `renames` stays true, so the work folder is still probed.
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

std::string SetupCheck::riskReason(const SourceRisk& risk) {
    switch (risk.kind) {
        case RiskyFolder::fileSystemRoot:
            return "it is the root of the file system";
        case RiskyFolder::system:
            return "it is a system folder";
        case RiskyFolder::home:
            return "it is your home folder";
        case RiskyFolder::mountRoot:
            return "it is the root of a mounted file system";
        case RiskyFolder::project:
            return "it holds " + risk.found + ", so it looks like a project folder";
    }
    return {};
}

}  // namespace pallisto
