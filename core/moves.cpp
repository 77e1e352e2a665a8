#include "core/moves.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "core/records.h"

namespace pallisto {

namespace {

// Folders at and below the walk's root: no link is followed, and the descriptor can be read
// and flushed. Folders above it need only be passed through.
constexpr int checkedFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int passedFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The folder open as `fd` is a real folder; `ownerTest`: the running user's or root's.
// "_secrets" loses group and other access first: the name says it is private.
void checkFolder(int fd, const std::string& path, bool ownerTest) {
    struct stat st {};
    if (sys().fstat(fd, &st) != 0) throwSystemError(errno, "fstat", path);
    if (!S_ISDIR(st.st_mode)) throw PallistoError::folderNotReal(path);
    if (ownerTest && st.st_uid != 0 && st.st_uid != ::geteuid())
        throw PallistoError::foreignFolder(path, userName(st.st_uid));
    if (lastComponent(path) == secretsFolderName && (st.st_mode & 077) != 0 &&
        sys().fchmod(fd, 0700) != 0)
        throwSystemError(errno, "fchmod", path);
}

// fsync of the folder open as `fd` (which may be an O_PATH descriptor), so that an entry made
// in it survives a power loss.
void syncOpenFolder(int fd, const std::string& path) {
    const UniqueFd readable(sys().openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!readable.valid()) throwSystemError(errno, "openat", path);
    if (sys().fsync(readable.get()) != 0) throwSystemError(errno, "fsync", path);
}

}  // namespace

std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

namespace {

// The walk of openFolder. With `kept`, the folders at and below the walk's root stay open
// there, each with its name, path and what fstat said of it at the end (the last one is the
// folder walked to, and nothing is returned); without, the folder walked to is returned.
UniqueFd walkTo(const std::string& folder, const FolderWalk& walk,
                std::vector<HeldFolders::Link>* kept) {
    const auto parts = pathComponents(folder);
    const auto rootParts = pathComponents(walk.root);
    // The root is a prefix of the folder; when it is not, every folder is checked.
    std::size_t rootDepth = rootParts.size();
    if (rootDepth > parts.size() || !std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
        rootDepth = 0;
    UniqueFd fd(
        sys().open("/", rootDepth == 0 ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : passedFlags, 0));
    if (!fd.valid()) throwSystemError(errno, "open", "/");
    std::string path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name(parts[i]);
        path += '/';
        path += name;
        const bool checked = i + 1 >= rootDepth;
        if (checked && (name == "." || name == "..")) throw PallistoError::folderNotReal(path);
        int next = sys().openat(fd.get(), name.c_str(), checked ? checkedFlags : passedFlags, 0);
        bool made = false;
        if (next < 0 && errno == ENOENT && walk.create) {
            const mode_t mode = name == secretsFolderName ? 0700 : walk.mode;
            if (sys().mkdirat(fd.get(), name.c_str(), mode) == 0)
                made = true;
            else if (errno != EEXIST)
                throwSystemError(errno, "mkdirat", path);
            next = sys().openat(fd.get(), name.c_str(), checkedFlags, 0);
        }
        if (next < 0) {
            const int error = errno;
            if ((checked || walk.create) && (error == ELOOP || error == ENOTDIR))
                throw PallistoError::folderNotReal(path);
            throwSystemError(error, "openat", path);
        }
        UniqueFd opened(next);
        if (checked || made) checkFolder(opened.get(), path, i + 1 > rootDepth || walk.ownRoot);
        if (made) {
            syncOpenFolder(fd.get(), parentPath(path));
            if (walk.created) walk.created(path);
        }
        if (kept && checked) {
            // The folder above stays open as the one this name is looked up in again.
            if (!kept->empty()) kept->back().fd = std::move(fd);
            kept->push_back({UniqueFd(), name, path, {}});
        }
        fd = std::move(opened);
    }
    if (!kept) return fd;
    if (kept->empty()) return UniqueFd();
    kept->back().fd = std::move(fd);
    for (auto& link : *kept)
        if (sys().fstat(link.fd.get(), &link.st) != 0) throwSystemError(errno, "fstat", link.path);
    return UniqueFd();
}

bool sameStat(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

}  // namespace

UniqueFd openFolder(const std::string& folder, const FolderWalk& walk) {
    return walkTo(folder, walk, nullptr);
}

const HeldFolders::Held* HeldFolders::reuse(const std::string& key) {
    const auto at = held_.find(key);
    if (at == held_.end()) return nullptr;
    auto& links = at->second.links;
    for (std::size_t k = 0; k < links.size(); ++k) {
        // Where the folder above names it now, without following a link: the first one by its
        // path, as the walk reaches it.
        struct stat st {};
        const int found =
            k == 0 ? sys().fstatat(AT_FDCWD, links[k].path.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                   : sys().fstatat(links[k - 1].fd.get(), links[k].name.c_str(), &st,
                                   AT_SYMLINK_NOFOLLOW);
        if (found != 0 || !sameStat(st, links[k].st)) {
            held_.erase(at);
            return nullptr;
        }
    }
    return &at->second;
}

HeldFolders::Opened HeldFolders::open(const std::string& folder, const FolderWalk& walk) {
    std::string key = walk.root;
    key += '\0';
    key += folder;
    if (const Held* held = reuse(key)) return {held->links.back().fd.get(), held->links.back().st};
    if (held_.size() >= maxHeld) held_.clear();
    Held walked;
    walkTo(folder, walk, &walked.links);
    if (walked.links.empty()) {
        // Nothing below "/" to look at again: walked each time.
        last_ = walkTo(folder, walk, nullptr);
        if (sys().fstat(last_.get(), &lastStat_) != 0) throwSystemError(errno, "fstat", folder);
        return {last_.get(), lastStat_};
    }
    const auto& [at, inserted] = held_.insert_or_assign(std::move(key), std::move(walked));
    (void)inserted;
    return {at->second.links.back().fd.get(), at->second.links.back().st};
}

void HeldFolders::clear() {
    held_.clear();
    last_.reset();
}

std::string destinationRootOf(const std::string& destination) {
    const std::string folder = parentPath(destination);
    std::string at = folder;
    for (int depth = 0; depth < 2 && !at.empty() && at != "/"; ++depth) {
        if (isReservedFolderName(lastComponent(at))) return parentPath(at);
        at = parentPath(at);
    }
    return folder;
}

void renameExclusiveAt(int fromFolder, const std::string& fromName, int toFolder,
                       const std::string& toName, const std::string& from, const std::string& to) {
    if (fromName.find('\0') != std::string::npos || toName.find('\0') != std::string::npos)
        throw PallistoError::moveFailed(from, to, errorText(EINVAL));
    if (sys().renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), RENAME_NOREPLACE) ==
        0)
        return;
    const int error = errno;
    throw PallistoError::moveFailed(from, to,
                                    error == EEXIST ? "destination exists"
                                    : error == EINVAL
                                        ? "this file system " + std::string(exclusiveRenameMissing)
                                        : errorText(error));
}

void renameExclusive(const std::string& from, const std::string& to) {
    renameExclusiveAt(AT_FDCWD, from, AT_FDCWD, to, from, to);
}

}  // namespace pallisto
