// The review screen: the plan as a table to search, filter, sort and group, an inspector of
// the selected row, the plan's readiness in a status bar, and the edits (change the
// destination, keep in place, revert), with reveal and preview of an item.
//
// The screen keeps its own view state (selection, search, filter, order, grouping, preview,
// sheet), fresh each time it is built. The selection is a set of source paths: rows hidden by
// the search or the filter stay selected when Ctrl or Shift extends the selection, and an
// action on them says first how many are hidden; a plain click or a key move makes its row
// the whole selection.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "app/model/review_types.h"
#include "app/ui/change_destination_sheet.h"
#include "app/ui/preview_window.h"

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;

class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace pallisto::app {

class Localizer;
class PlanTableModel;
class PlanTableProxy;
class Revealer;
class SessionModel;

// The table's tree: Space previews, the menu keys open the context menu at the current row,
// Ctrl+A is handed to the screen, and a right-click leaves the selection alone.
class PlanTreeView final : public QTreeView {
    Q_OBJECT

  public:
    using QTreeView::QTreeView;

  signals:
    void previewRequested();
    void selectAllRequested();
    // At a viewport position.
    void menuRequested(const QPoint& position);
    // A plain click or key move made the row under it the whole selection.
    void selectionReplaced();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex& index, const QEvent* event = nullptr) const override;

  private:
    // Set when the view's last selection command cleared the selection.
    mutable bool clearing_ = false;
};

class ReviewView final : public QWidget {
    Q_OBJECT

  public:
    ReviewView(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);
    ~ReviewView() override;

    // View state, read and set by tests and the accessibility tree.
    const std::set<std::string>& selection() const { return selection_; }
    void setSelection(std::set<std::string> selection);
    // The selected sources that are rows of the plan.
    std::set<std::string> effectiveSelection() const;
    RuleFilter filter() const;
    void setFilter(RuleFilter filter);
    QString search() const;
    void setSearch(const QString& text);
    Sorting sorting() const;
    void setSorting(Sorting sorting);
    bool grouped() const;
    void setGrouped(bool grouped);
    // The item shown in the preview, absent when it is closed.
    const std::optional<QString>& quickLook() const { return quickLook_; }
    bool changing() const { return sheet_ != nullptr; }

    // Actions and pieces.
    void selectAllVisible();
    void openChangeSheet();
    void keepSelected();
    void revertSelected();
    void revealSelected();
    // The selected rows the table does not show: hidden by the search, the filter or a closed
    // section.
    int hiddenSelectedCount() const;
    // The question an action on hidden rows asks first, while it is open.
    QMessageBox* hiddenQuestion() const { return hiddenQuestion_; }
    void previewSelected();
    void clearFilters();
    // The context menu for the rows it targets (built, not shown).
    std::unique_ptr<QMenu> contextMenuFor(const std::set<std::string>& targets);
    // The targets of a click on a proxy index: the selection when the row is selected, else
    // the row alone; only paths of plan rows.
    std::set<std::string> menuTargets(const QModelIndex& clicked) const;

    // The rows of the plan, and those the table shows in their order.
    PlanTableModel& tableModel() { return *model_; }
    PlanTableProxy& tableProxy() { return *proxy_; }
    // The change sheet and the preview, while they are open.
    ChangeDestinationSheet* sheet() const { return sheet_; }
    PreviewWindow* previewWindow() const { return preview_; }
    void reveal(const std::string& source);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildToolBar();
    void buildStatusBar(QVBoxLayout& column);
    void retranslate();
    void sessionChanged();
    void viewSelectionChanged();
    void mirrorSelection();
    void afterModelChange();
    void updateInspector();
    void updateStatus();
    void updateActions();
    void updatePages();
    void collapseAll();
    void showMenu(const QPoint& viewportPosition);
    void setStatusMessage(const QString& text);
    // Runs `act` on the effective selection, after asking when some of it is hidden.
    void actOnSelection(const std::function<void(const std::set<std::string>&)>& act);
    // After an edit made here: open the sections of the selected rows, keep one current.
    void followSelection();

    SessionModel& session_;
    Localizer& localizer_;
    PlanTableModel* model_;
    PlanTableProxy* proxy_;
    Revealer* revealer_;
    std::set<std::string> selection_;
    std::optional<QString> quickLook_;
    QPointer<ChangeDestinationSheet> sheet_;
    QPointer<PreviewWindow> preview_;
    QPointer<QMessageBox> hiddenQuestion_;
    // Sections the user opened, by group; restored whenever the sections come back.
    std::set<PlanGroup> expanded_;
    bool mirroring_ = false;
    bool modelChanging_ = false;
    // Set by an edit made here, so that the next session change keeps its rows in view.
    bool followEdit_ = false;
    // The current row's source across a reset of the table.
    std::optional<std::string> currentAcrossReset_;

    QToolBar* toolBar_;
    QLineEdit* search_;
    QToolButton* filterButton_;
    QToolButton* sortButton_;
    QActionGroup* filterGroup_;
    QActionGroup* sortGroup_;
    QAction* group_;
    QAction* change_;
    QAction* keep_;
    QAction* quickLookAction_;
    QAction* revert_;
    QAction* reveal_;
    QSplitter* split_;
    QStackedWidget* pages_;
    PlanTreeView* table_;
    QWidget* noMatch_;
    QLabel* noMatchText_;
    QPushButton* clearFilters_;
    QLabel* emptyText_;
    QWidget* inspector_;
    QWidget* inspectorActions_;
    QVBoxLayout* inspectorColumn_;
    QLabel* shown_;
    QLabel* message_;
    QLabel* editError_;
    QLabel* readyIcon_;
    QLabel* ready_;
    QPushButton* showProblems_;
    QPushButton* recheck_;
};

}  // namespace pallisto::app
