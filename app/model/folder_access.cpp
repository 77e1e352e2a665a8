/*
 * Keeps a chosen folder as its plain absolute path, checking the form when recording and
 * resolving, and the folder's existence only when access starts.
 */
#include "app/model/folder_access.h"

#include "core/paths.h"
#include "core/text.h"

namespace pallisto::app {

std::optional<QString> PathFolderAccess::createBookmark(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return std::nullopt;
    // QString would replace invalid bytes, and the stored path would then name another folder.
    if (!isValidUtf8(folder)) return std::nullopt;
    return QString::fromStdString(folder);
}

std::optional<FolderAccess::Resolved> PathFolderAccess::resolve(const QString& bookmark) {
    if (bookmark.isEmpty() || !bookmark.startsWith(QLatin1Char('/'))) return std::nullopt;
    return Resolved{bookmark.toStdString(), false};
}

bool PathFolderAccess::startAccess(const std::string& folder) {
    return isDirectory(folder);
}

void PathFolderAccess::stopAccess(const std::string&) {}

}  // namespace pallisto::app
