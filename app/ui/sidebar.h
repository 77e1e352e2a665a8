// The sidebar: the four stages, then the earlier runs of the work folder under their own
// header. The list keeps no selection of its own: it shows the session's (the stage, or the
// earlier run being viewed) and hands every pick to the session, then reads it back.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/model/session_types.h"

namespace pallisto::app {

class Localizer;
class SessionModel;

// One selectable row: a stage, or an earlier run by its archived log's path.
using SidebarItem = std::variant<Stage, std::string>;

class SidebarModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    SidebarModel(SessionModel& session, Localizer& localizer, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The item of a row; nothing for a header.
    std::optional<SidebarItem> item(int row) const;
    int rowOf(const SidebarItem& item) const;
    bool isHeader(int row) const;

    // The session's selection: the earlier run being viewed, else the stage.
    SidebarItem selection() const;
    // A user's pick: an earlier run is shown; a stage is entered only when it is open.
    void pick(const std::optional<SidebarItem>& item);

    // Rebuilds the rows from the session (earlier runs may come and go).
    void reload();

  private:
    struct Row {
        enum class Kind { header, stage, earlier } kind;
        std::string_view headerKey;
        Stage stage = Stage::setup;
        int earlier = -1;  // index into the session's earlierRuns
    };

    SessionModel& session_;
    Localizer& localizer_;
    std::vector<Row> rows_;
};

class SidebarView final : public QListView {
    Q_OBJECT

  public:
    SidebarView(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);

    SidebarModel& sidebarModel() { return model_; }
    // Highlights the session's selection again.
    void syncSelection();

  signals:
    // Return, Enter or Tab: the keyboard goes into the screen of the chosen stage.
    void enterScreen();

  protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab goes into the screen too, whatever the widgets' creation order.
    bool focusNextPrevChild(bool next) override;

  private:
    void picked(const QModelIndex& index);

    SessionModel& session_;
    SidebarModel model_;
    bool syncing_ = false;
};

}  // namespace pallisto::app
