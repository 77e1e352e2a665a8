/*
 * Builds test scenes by turning a folder on disk into manifest entries, deriving plan rows from
 * those entries and writing both out as work files. Data flows one way: scanTree calls scanEntry
 * for each path, planRow looks only at the resulting manifest and never at the disk, and
 * writeWorkFiles encodes what it is given. A file changed after the scan therefore keeps its old
 * size and digest in the rows until the tree is scanned again.
 */
#include "apply_fixture.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/digest.h"
#include "core/manifest_file.h"
#include "core/notes.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/timestamp.h"
#include "core/work_folder.h"

namespace pallisto::testing {

namespace fs = std::filesystem;

ManifestEntry scanEntry(const std::string& root, const std::string& relative) {
    const std::string path = joinPath(root, relative);
    ManifestEntry entry;
    entry.path = relative;
    const auto st = linkStatus(path);
    // Without a status the entry carries only its path and kind; time, size and digest stay at
    // their defaults.
    if (!st) {
        entry.kind = EntryKind::unreadable;
        return entry;
    }
    entry.mtime = manifestMtime(*st);
    if (S_ISREG(st->st_mode)) {
        entry.kind = EntryKind::file;
        entry.size = st->st_size;
        entry.sha256 = fileDigest(path);
    } else if (S_ISDIR(st->st_mode)) {
        entry.kind = EntryKind::dir;
    } else if (S_ISLNK(st->st_mode)) {
        entry.kind = EntryKind::symlink;
        entry.note = SkipNote::symlink;
    } else {
        entry.kind = EntryKind::other;
    }
    return entry;
}

std::vector<ManifestEntry> scanTree(const std::string& root) {
    std::vector<std::string> paths;
    // The iterator's default options list a link to a folder but do not descend into it.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it)
        paths.push_back(it->path().lexically_relative(root).string());
    std::sort(paths.begin(), paths.end());
    std::vector<ManifestEntry> entries;
    for (const auto& p : paths) entries.push_back(scanEntry(root, p));
    return entries;
}

PlanEntry planRow(const std::vector<ManifestEntry>& manifest, const std::string& root,
                  const std::string& name, const std::string& destination, PlanRule rule) {
    PlanEntry row;
    row.source = joinPath(root, name);
    row.destination = destination;
    row.rule = rule;
    std::int64_t inside = 0;
    bool folder = false;
    for (const auto& entry : manifest) {
        if (entry.path == name) {
            row.sha256 = entry.sha256;
            row.size = entry.size;
            folder = entry.kind == EntryKind::dir;
        } else if (entry.path.rfind(name + "/", 0) == 0) {
            // The slash in the prefix keeps a sibling such as "photos2" out of the total for
            // "photos". Entries without a size, such as nested folders, add 0.
            inside += entry.size.value_or(0);
        }
    }
    // Set after the loop so that manifest order does not matter: photos holding files of 1 and 2
    // bytes gets size 3.
    if (folder) row.size = inside;
    return row;
}

void writeWorkFiles(const std::string& work, const std::vector<ManifestEntry>& manifest,
                    const std::vector<PlanEntry>& plan, RunMode mode) {
    writeWorkFile(ManifestFile::encode(manifest, mode), joinPath(work, Workflow::manifestName),
                  true);
    writeWorkFile(PlanFile::encode(plan), joinPath(work, Workflow::planName), true);
}

void setMtime(const std::string& path, long seconds) {
    // The first slot is the access time, which UTIME_OMIT leaves untouched.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed for " + path);
}

std::vector<std::string> listTree(const std::string& root) {
    std::vector<std::string> paths;
    if (!fs::exists(root)) return paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string p = it->path().lexically_relative(root).string();
        // is_directory follows links, so the second test keeps a link to a folder from getting the
        // slash.
        if (it->is_directory() && !it->is_symlink()) p += "/";
        paths.push_back(p);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace pallisto::testing
