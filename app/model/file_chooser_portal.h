// The desktop's own folder picker, through org.freedesktop.portal.FileChooser's OpenFile with
// `directory`. Plasma, GNOME and others answer it with their native dialog; where no portal
// answers, the caller shows its own dialog.
//
// Inside a sandbox the portal hands out a path under the document portal's FUSE mount
// (/run/user/UID/doc/…): that path goes through the same folder checks as any other, and the
// same-volume and exclusive-rename checks refuse it, since moves there would not be atomic
// renames within one volume.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "app/model/session_model.h"

namespace pallisto::app {

struct PortalAnswer {
    enum class Case { chosen, cancelled, unavailable };
    Case kind = Case::unavailable;
    std::string folder;  // chosen only
};

// Shows the portal's folder dialog over `parentWindow` ("x11:ID", "wayland:HANDLE" or empty)
// and waits for the answer in a local event loop, as a modal dialog does. `unavailable` when
// no portal answers, it fails, or it hands back something other than a local path.
PortalAnswer choosePortalFolder(QDBusConnection bus, const QString& parentWindow,
                                const QString& title, const QString& acceptLabel,
                                const std::function<void(bool)>& whileOpen = {});

// A session folder dialog asking the portal first and `fallback` when it is unavailable.
// `whileOpen(true)` is called once the portal has taken the request (its dialog is showing)
// and `whileOpen(false)` when it answered: the dialog lives in another process, so the window
// has to refuse input meanwhile as it would under a modal dialog of its own.
SessionModel::FolderDialog portalFolderDialog(QDBusConnection bus,
                                              std::function<QString()> parentWindow,
                                              SessionModel::FolderDialog fallback,
                                              std::function<void(bool)> whileOpen = {});

}  // namespace pallisto::app
