#include "app/ui/folder_dialog.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>

#include "app/model/file_chooser_portal.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"

namespace pallisto::app {

std::unique_ptr<QFileDialog> makeFolderDialog(QWidget* parent, const QString& message,
                                              const Strings& strings) {
    auto dialog = std::make_unique<QFileDialog>(parent, message);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, strings.text(key::panelPrompt));
    dialog->setAccessibleName(message);
    // Not the program's working directory, which means nothing to the user.
    dialog->setDirectory(QDir::homePath());
    return dialog;
}

std::optional<std::string> runFolderDialog(QWidget* parent, const QString& message,
                                           const Strings& strings) {
    const std::unique_ptr<QFileDialog> dialog = makeFolderDialog(parent, message, strings);
    // Blocks in a nested event loop until the dialog is closed.
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen.constFirst()).toStdString();
}

QString portalParent(QWidget* widget) {
    // On Wayland a parent needs an exported surface handle, which Qt 6.4 does not offer; the
    // portal then centres the dialog without a parent.
    if (!widget || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(widget->window()->winId(), 16);
}

void installFolderDialog(SessionModel& session, QWidget* parent) {
    QPointer<QWidget> owner(parent);
    // The desktop's own picker through the portal; Qt's dialog where no portal answers. A path
    // the portal hands out inside a sandbox (the document portal's FUSE mount) meets the same
    // folder checks, which refuse it: renames there are not exclusive within one volume.
    session.setFolderDialog(portalFolderDialog(
        QDBusConnection::sessionBus(), [owner] { return portalParent(owner.data()); },
        [owner](const QString& message, const Strings& strings) {
            return runFolderDialog(owner.data(), message, strings);
        },
        [owner, focus = QPointer<QWidget>()](bool open) mutable {
            if (!owner) return;
            if (open) focus = QApplication::focusWidget();
            owner->window()->setEnabled(!open);
            // Disabling took the focus away; give it back as a closing dialog does.
            if (!open && focus) focus->setFocus(Qt::OtherFocusReason);
        }));
}

}  // namespace pallisto::app
