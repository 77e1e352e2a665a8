#include "app/ui/folder_dialog.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>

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
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen.constFirst()).toStdString();
}

void installFolderDialog(SessionModel& session, QWidget* parent) {
    QPointer<QWidget> owner(parent);
    session.setFolderDialog([owner](const QString& message, const Strings& strings) {
        return runFolderDialog(owner.data(), message, strings);
    });
}

}  // namespace pallisto::app
