// The system folder dialog the session shows when no picker is set.
#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "app/model/localizer.h"

class QFileDialog;
class QWidget;

namespace pallisto::app {

class SessionModel;

// A dialog for one existing or new folder: title = the message, accept label "panel.prompt",
// no preset directory; the platform's native dialog where its theme has one.
std::unique_ptr<QFileDialog> makeFolderDialog(QWidget* parent, const QString& message,
                                              const Strings& strings);
// Runs the dialog modally: the chosen folder, or nothing when cancelled.
std::optional<std::string> runFolderDialog(QWidget* parent, const QString& message,
                                           const Strings& strings);
// The portal's name of the widget's window ("x11:ID"), empty where there is none to give.
QString portalParent(QWidget* widget);
// Makes the session ask the desktop's portal for a folder, and show this dialog over `parent`
// (which may go away first) where no portal answers.
void installFolderDialog(SessionModel& session, QWidget* parent);

}  // namespace pallisto::app
