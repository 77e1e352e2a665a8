// The window-modal sheet that sends rows to another destination folder, optionally into a
// subfolder of it. Its sources are fixed when it opens; its choices follow the session while
// it is open.
#pragma once

#include <QDialog>

#include <set>
#include <string>
#include <vector>

#include "app/model/localizer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pallisto::app {

class SessionModel;

class ChangeDestinationSheet final : public QDialog {
    Q_OBJECT

  public:
    ChangeDestinationSheet(SessionModel& session, const Strings& strings,
                           std::set<std::string> sources, QWidget* parent = nullptr);

    const std::set<std::string>& sources() const { return sources_; }
    const std::vector<std::string>& choices() const { return choices_; }
    // The chosen folder; empty when nothing can be chosen.
    std::string folder() const;
    QString subfolder() const;
    bool canConfirm() const;

  private:
    // The index of the choice the rows' current category folder is, or 0.
    int currentChoice() const;
    void recompute();
    void updateProblem();
    void confirm();

    SessionModel& session_;
    Strings strings_;
    std::set<std::string> sources_;
    std::vector<std::string> choices_;
    QLabel* title_;
    QLabel* folderLabel_;
    QComboBox* folderBox_;
    QLabel* inPlace_;
    QLabel* subfolderLabel_;
    QLineEdit* subfolderEdit_;
    QLabel* problemIcon_;
    QLabel* problem_;
    QWidget* problemRow_;
    QLabel* mixed_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace pallisto::app
