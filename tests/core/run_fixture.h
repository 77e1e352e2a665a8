// Helpers for the run-engine tests: logged moves made with the real exclusive rename and a
// recursive snapshot of a folder for before/after comparisons. A folder is recorded as manifest
// entries by scanTree (apply_fixture.h).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "apply_fixture.h"
#include "core/digest.h"
#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/work_folder.h"
#include "test_support.h"

namespace pallisto::testing {

inline void writeManifest(const std::string& work, const std::vector<ManifestEntry>& entries,
                          RunMode mode = RunMode::normal) {
    writeWorkFile(ManifestFile::encode(entries, mode), joinPath(work, Workflow::manifestName),
                  true);
}

// Moves a top-level item with the exclusive rename (creating the destination's folder) and
// returns the log entry apply would write for it.
inline MoveLogEntry moveItem(const std::string& from, const std::string& to) {
    makeDirs(parentPath(to));
    const auto st = linkStatus(from);
    MoveLogEntry entry{"2024-05-01T08:09:10Z", from, to, "", std::nullopt};
    if (st && S_ISREG(st->st_mode)) {
        entry.sha256 = fileDigest(from);
        entry.size = st->st_size;
    }
    renameExclusive(from, to);
    return entry;
}

inline void writeLog(const std::string& path, const std::vector<MoveLogEntry>& entries) {
    makeDirs(parentPath(path));
    MoveLogWriter writer(path, false);
    for (const auto& e : entries) writer.append(e);
    writer.close();
}

// One item of a folder snapshot.
struct SnapshotItem {
    std::string path;
    std::string type;
    std::int64_t size = 0;
    std::string digest;  // content digest of files, link target of links
    std::int64_t mtimeNs = 0;
    friend bool operator==(const SnapshotItem&, const SnapshotItem&) = default;
};

inline std::vector<SnapshotItem> snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<SnapshotItem> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string full = it->path().string();
        const auto st = linkStatus(full);
        SnapshotItem item;
        item.path = it->path().lexically_relative(root).string();
        item.mtimeNs =
            static_cast<std::int64_t>(st->st_mtim.tv_sec) * 1'000'000'000 + st->st_mtim.tv_nsec;
        if (S_ISREG(st->st_mode)) {
            item.type = "file";
            item.size = st->st_size;
            item.digest = fileDigest(full);
        } else if (S_ISDIR(st->st_mode)) {
            item.type = "dir";
        } else if (S_ISLNK(st->st_mode)) {
            item.type = "symlink";
            item.digest = fs::read_symlink(it->path()).string();
        } else {
            item.type = "other";
        }
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(),
              [](const SnapshotItem& a, const SnapshotItem& b) { return a.path < b.path; });
    return items;
}

inline std::ostream& operator<<(std::ostream& out, const SnapshotItem& item) {
    return out << item.path << " " << item.type << " " << item.size << " " << item.digest << " "
               << item.mtimeNs;
}

}  // namespace pallisto::testing
