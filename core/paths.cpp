/*
 * Splits, joins and normalises path text, and answers what the file system holds at a path. The
 * text functions work on components, many of them as views into the caller's string, which must
 * outlive the result. linkStatus, followStatus, itemExists and isDirectory all rest on statAt,
 * which tries the whole path first and turns to openParentPiecewise when the system calls it too
 * long. In these lookups an ordinary failure is an empty or false answer, while running out of
 * resources is thrown, so that it is not mistaken for a missing item.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/error.h"
#include "core/sys.h"
#include "core/text.h"

namespace pallisto {

// Appends to `names` without clearing it and returns 0 or the error number. Entries that
// listFolder delivered before reporting an error are still appended, so a caller must look at the
// result before taking the list as complete.
int folderNames(const std::string& folder, std::vector<std::string>& names) {
    const UniqueFd fd(
        sys().openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!fd.valid()) return errno;
    std::vector<FolderEntry> entries;
    const int error = listFolder(fd.get(), entries);
    names.reserve(names.size() + entries.size());
    for (FolderEntry& entry : entries) names.push_back(std::move(entry.name));
    return error;
}

std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    if (const int error = folderNames(folder, names); error != 0)
        throwSystemError(error, "openat", folder);
    return names;
}

// Compares size and times but not device or inode, so it suits two looks at one file. The change
// time also shows a rewrite after which the modified time was set back.
bool sameStamp(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Leading slashes of `relative` are dropped, so it cannot replace the base: "/a/" and "/b" give
// "/a/b". An empty base gives "/b", and an empty relative part returns the base as it stands.
std::string joinPath(std::string_view base, std::string_view relative) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    if (relative.empty()) return std::string(base);
    // Allocated at its final size: a plan holds two paths per row, and one grown by appending
    // may keep nearly twice the room it needs.
    const bool separator = base.empty() || base.back() != '/';
    std::string out;
    out.reserve(base.size() + (separator ? 1 : 0) + relative.size());
    out.append(base);
    if (separator) out += '/';
    out.append(relative);
    return out;
}

std::string parentPath(std::string_view path) {
    return std::string(parentView(path));
}

// "/a/b/" gives "/a", "/a" gives "/", "/" stays "/", and a bare "a" gives an empty view.
std::string_view parentView(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string_view lastComponent(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "/" gives none. Whether the path
// was absolute is lost here; callers that need it test the first character.
std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Works on the text alone, apart from asking for the current folder: "/a/./b/../c" becomes "/a/c"
// even when b is a link leading elsewhere. A ".." at the top is dropped, and "/" stands in when
// the current folder cannot be had.
std::string standardizedPath(std::string_view path) {
    std::string absolute;
    if (path.empty() || path.front() != '/') {
        std::unique_ptr<char, decltype(&std::free)> cwd(sys().getcwd(nullptr, 0), &std::free);
        absolute = cwd ? cwd.get() : "/";
        absolute = joinPath(absolute, path);
    } else {
        absolute = std::string(path);
    }
    // These views point into `absolute`, which must stay unchanged until `out` is built.
    std::vector<std::string_view> kept;
    for (auto part : pathComponents(absolute)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (auto part : kept) {
        out += '/';
        out += part;
    }
    return out.empty() ? "/" : out;
}

// Opens the parent and hands back the last name unopened, so the caller chooses how to treat a
// link there. Links in the folders before it are followed. Empty for a path without components or
// a folder that cannot be opened.
std::optional<ParentHandle> openParentPiecewise(const std::string& path) {
    // Pieces well below PATH_MAX, each opened relative to the folder before it.
    constexpr std::size_t pieceBytes = 2048;
    auto parts = pathComponents(path);
    if (parts.empty()) return std::nullopt;
    const std::string_view last = parts.back();
    parts.pop_back();
    UniqueFd folder(
        sys().open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    // Out of descriptors or memory says nothing about the path: the lookup ends with it.
    if (!folder.valid()) {
        throwIfResourceExhaustion(errno, "open", path);
        return std::nullopt;
    }
    std::size_t i = 0;
    while (i < parts.size()) {
        std::string piece;
        // An empty piece takes its first name whatever the length, so the loop always advances.
        // With names of 255 bytes, eight fit: 8 * 255 plus 7 slashes is 2047.
        while (i < parts.size() && (piece.empty() || piece.size() + parts[i].size() < pieceBytes)) {
            if (!piece.empty()) piece += '/';
            piece += parts[i++];
        }
        UniqueFd next(
            sys().openat(folder.get(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
        if (!next.valid()) {
            throwIfResourceExhaustion(errno, "open", path);
            return std::nullopt;
        }
        folder = std::move(next);
    }
    return ParentHandle{std::move(folder), std::string(last)};
}

namespace {

// Empty covers a refused permission as well as a missing path. A single name that is itself too
// long fails again in the second lookup and is empty too.
std::optional<struct stat> statAt(const std::string& path, int flags) {
    struct stat st {};
    if (sys().fstatat(AT_FDCWD, path.c_str(), &st, flags) == 0) return st;
    throwIfResourceExhaustion(errno, "fstatat", path);
    if (errno != ENAMETOOLONG) return std::nullopt;
    const auto parent = openParentPiecewise(path);
    if (!parent) return std::nullopt;
    if (sys().fstatat(parent->folder.get(), parent->name.c_str(), &st, flags) != 0) {
        throwIfResourceExhaustion(errno, "fstatat", path);
        return std::nullopt;
    }
    return st;
}

}  // namespace

std::optional<struct stat> linkStatus(const std::string& path) {
    return statAt(path, AT_SYMLINK_NOFOLLOW);
}

std::optional<struct stat> followStatus(const std::string& path) {
    return statAt(path, 0);
}

// The link itself is looked at, so one whose target is gone still counts as an item occupying the
// name.
bool itemExists(const std::string& path) {
    return linkStatus(path).has_value();
}

// Leaves one of three states for exists: an open folder to look names up in, a missing folder, or
// neither, which sends each lookup through the joined path.
FolderLookup::FolderLookup(int parent, const std::string& name, std::string path, bool followLink)
    : path_(std::move(path)) {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    folder_.reset(sys().openat(parent, name.c_str(), flags, 0));
    if (folder_.valid()) return;
    const int error = errno;
    throwIfResourceExhaustion(error, "openat", path_);
    // Only a folder that is not there at all holds nothing; any other failure is left to the
    // whole-path lookups, which answer it as before.
    missing_ = error == ENOENT;
}

bool FolderLookup::exists(const std::string& name) const {
    if (missing_) return false;
    if (!folder_.valid()) return itemExists(joinPath(path_, name));
    struct stat st {};
    if (sys().fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    const int error = errno;
    // itemExists can walk the joined path in pieces, which this single call cannot.
    if (error == ENAMETOOLONG) return itemExists(joinPath(path_, name));
    throwIfResourceExhaustion(error, "fstatat", joinPath(path_, name));
    return false;
}

bool isDirectory(const std::string& path) {
    const auto st = followStatus(path);
    return st && S_ISDIR(st->st_mode);
}

std::optional<std::string> resolveSymlinks(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(sys().realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::string resolveSourceFolder(const std::string& source) {
    std::unique_ptr<char, decltype(&std::free)> resolved(sys().realpath(source.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        const int error = errno;
        if (error != ENOTDIR) throwSystemError(error, "realpath", source);
    }
    // `resolved` is null here only after ENOTDIR, so a path running through a file gets the same
    // error as one naming a file.
    if (!resolved || !isDirectory(resolved.get())) throw PallistoError::notADirectory(source);
    return std::string(resolved.get());
}

// Resolves links in the part that exists and appends the rest as written. If /link leads to /data
// and "new" is missing, "/link/new/x" is tried at three components, then two, then one, and
// becomes "/data/new/x".
std::string canonicalURL(std::string_view path) {
    const std::string standard = standardizedPath(path);
    const auto parts = pathComponents(standard);
    // Find the longest prefix that exists, from the full path upwards.
    for (std::size_t keep = parts.size();; --keep) {
        std::string prefix;
        for (std::size_t i = 0; i < keep; ++i) {
            prefix += '/';
            prefix += parts[i];
        }
        if (prefix.empty()) prefix = "/";
        if (keep == 0 || itemExists(prefix)) {
            // A link with a missing target exists but does not resolve; its own path is then kept.
            std::string out = resolveSymlinks(prefix).value_or(prefix);
            for (std::size_t i = keep; i < parts.size(); ++i) out = joinPath(out, parts[i]);
            return out;
        }
    }
}

// Compares whole components, so "/ab" is not inside "/a". A path is inside itself, and everything
// is inside "/". Names differing only in case match, and "." or ".." are taken literally.
bool isInside(std::string_view inner, std::string_view outer) {
    const auto a = pathComponents(inner);
    const auto b = pathComponents(outer);
    if (a.size() < b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (lowerDefault(a[i]) != lowerDefault(b[i])) return false;
    }
    return true;
}

}  // namespace pallisto
