#include "core/moves.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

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

UniqueFd openFolder(const std::string& folder, const FolderWalk& walk) {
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
        fd = std::move(opened);
    }
    return fd;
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
