/*
 * Lets the user look through the planned moves in a table, filter and sort them, and change, keep,
 * revert, reveal or preview the selected rows. The selection lives here as a set of source paths,
 * not in the view, so it outlasts filtering and model resets. Changes flow both ways: the view's
 * own changes are read into the set, and the set is mirrored back after each model change, with
 * two flags keeping one direction from triggering the other. Edits go to the session, whose change
 * signals refresh the model first and then the inspector, status bar and actions.
 */
#include "app/ui/review_view.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <map>

#include "app/model/localizer.h"
#include "app/model/plan_table_model.h"
#include "app/model/plan_table_proxy.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/change_destination_sheet.h"
#include "app/ui/icons.h"
#include "app/ui/plan_row_delegate.h"
#include "app/ui/preview_window.h"
#include "app/ui/reveal.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace {

using Column = PlanTableModel::Column;

// Plain text matters because these labels show file names and paths: left to guess, QLabel would
// render a name such as "<b>x</b>" as bold text.
QLabel* plainLabel(QWidget* parent, const QString& name = {}) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}

// Works on the proxy's indexes as well as the model's, since the path is read through a role. An
// index that has no path, an invalid one included, gives an empty string, which callers take to
// mean "not a plan row".
QString sourceOf(const QModelIndex& index) {
    return index.data(PlanTableModel::SourcePathRole).toString();
}

}  // namespace

// ---- The tree.

void PlanTreeView::keyPressEvent(QKeyEvent* event) {
    // The screen answers this from the model through selectAllVisible, so rows inside closed
    // sections are taken too. The base class must not see the key, or it would make a selection of
    // its own.
    if (event->matches(QKeySequence::SelectAll)) {
        emit selectAllRequested();
        return;
    }
    // Only the bare key previews. With a modifier held, Space still reaches the base class and its
    // usual selection handling.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        emit previewRequested();
        return;
    }
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        // The position is in viewport coordinates, as showMenu expects. With no current row on
        // screen the top left corner is used instead.
        const QRect current = visualRect(currentIndex());
        emit menuRequested(current.isValid() ? current.center() : QPoint(0, 0));
        return;
    }
    // Lowered before the base class runs, because selectionCommand may have raised it outside this
    // event. If it is up afterwards, this key replaced the selection rather than extending it. The
    // signal waits until the base class is done, so that listeners read the finished selection.
    clearing_ = false;
    QTreeView::keyPressEvent(event);
    if (clearing_) emit selectionReplaced();
}

void PlanTreeView::mousePressEvent(QMouseEvent* event) {
    // A right press never reaches the base class, so it leaves the selection as it is. The menu
    // comes separately through contextMenuEvent, and menuTargets then decides whether it acts on
    // the selection or on the clicked row.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    clearing_ = false;
    QTreeView::mousePressEvent(event);
    if (clearing_) emit selectionReplaced();
}

void PlanTreeView::mouseReleaseEvent(QMouseEvent* event) {
    // The release needs the same check as the press: Qt settles some clicks only here, such as a
    // plain click on one row of a larger selection, which narrows the selection to that row.
    clearing_ = false;
    QTreeView::mouseReleaseEvent(event);
    if (clearing_) emit selectionReplaced();
}

// Asked by the base class while it handles an event, so this is where a replacing selection can be
// told from an extending one. ClearAndSelect contains the Clear flag and is caught too. The answer
// itself is passed on unchanged; only clearing_ is noted, for the event handlers above.
QItemSelectionModel::SelectionFlags PlanTreeView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags flags = QTreeView::selectionCommand(index, event);
    if (flags.testFlag(QItemSelectionModel::Clear)) clearing_ = true;
    return flags;
}

void PlanTreeView::contextMenuEvent(QContextMenuEvent* event) {
    // A menu asked for by keyboard has no useful mouse position, so it opens at the centre of the
    // current row. Both ways give viewport coordinates.
    const QPoint position = event->reason() == QContextMenuEvent::Mouse
                                ? viewport()->mapFromGlobal(event->globalPos())
                                : visualRect(currentIndex()).center();
    emit menuRequested(position);
}

// ---- The screen.

ReviewView::ReviewView(SessionModel& session, Localizer& localizer, QWidget* parent)
    : QWidget(parent), session_(session), localizer_(localizer) {
    setObjectName(QStringLiteral("reviewView"));
    model_ = new PlanTableModel(session_, localizer_.strings(), this);
    // The table sees only the proxy. Indexes from the view must therefore go through mapToSource
    // before model_ can use them, and the model's through mapFromSource on the way back.
    proxy_ = new PlanTableProxy(*model_, this);
    revealer_ = new Revealer(QDBusConnection::sessionBus(), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    toolBar_ = new QToolBar(this);
    toolBar_->setObjectName(QStringLiteral("reviewToolBar"));
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar_->setMovable(false);
    column->addWidget(toolBar_);

    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setChildrenCollapsible(false);
    pages_ = new QStackedWidget(split_);
    pages_->setMinimumWidth(520);

    table_ = new PlanTreeView(pages_);
    table_->setObjectName(QStringLiteral("planTable"));
    // Lets the view measure one row and use its height for the rest, which keeps long plans quick.
    // It holds only as long as the delegate gives the rows the same height.
    table_->setUniformRowHeights(true);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setAllColumnsShowFocus(true);
    table_->setItemDelegate(new PlanRowDelegate(localizer_, table_));
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->setContextMenuPolicy(Qt::DefaultContextMenu);
    table_->setAccessibleName(localizer_.strings().text(key::stageReview));

    // Selection changes made by the proxy itself (rows filtered out, reordered) must not reach
    // the screen's selection: note them before the selection model hears of them.
    connect(proxy_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // The current row is kept by its source path, because its index dies with the reset.
        // Afterwards afterModelChange looks the path up again. Without a current row, an earlier
        // remembered path is left in place.
        modelChanging_ = true;
        const QString current = sourceOf(table_->currentIndex());
        if (!current.isEmpty()) currentAcrossReset_ = current.toStdString();
    });
    connect(proxy_, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { modelChanging_ = true; });
    connect(proxy_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this] { modelChanging_ = true; });
    connect(proxy_, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this] { modelChanging_ = true; });
    // The place of this call matters, since Qt runs slots in the order they were connected. The
    // handlers above raise modelChanging_ before the view reacts to the proxy, and those below run
    // once the view has taken the change in. The selection model also exists only from here on.
    table_->setModel(proxy_);
    connect(proxy_, &QAbstractItemModel::modelReset, this, &ReviewView::afterModelChange);
    connect(proxy_, &QAbstractItemModel::layoutChanged, this, &ReviewView::afterModelChange);
    connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &ReviewView::afterModelChange);
    connect(proxy_, &QAbstractItemModel::rowsInserted, this, &ReviewView::afterModelChange);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ReviewView::viewSelectionChanged);
    // Follows selectionChanged when a click or key replaced the selection. viewSelectionChanged
    // has by then kept the selected rows that the filter hides; here they are dropped. With a and
    // a hidden c selected, a plain click on b first gives b and c, then b alone.
    connect(table_, &PlanTreeView::selectionReplaced, this, [this] {
        // As in every desktop list: what the view selects now is the whole selection.
        std::set<std::string> next;
        for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
            const QString source = sourceOf(index);
            if (!source.isEmpty()) next.insert(source.toStdString());
        }
        // The usual case when nothing was hidden: viewSelectionChanged has already stored the same
        // set, and the inspector need not be rebuilt.
        if (next == selection_) return;
        selection_ = std::move(next);
        updateInspector();
        updateActions();
    });
    connect(table_, &PlanTreeView::selectAllRequested, this, &ReviewView::selectAllVisible);
    connect(table_, &PlanTreeView::previewRequested, this, &ReviewView::previewSelected);
    connect(table_, &PlanTreeView::menuRequested, this, &ReviewView::showMenu);

    QHeaderView* header = table_->header();
    header->setStretchLastSection(false);
    // The form without a column sets every section, so it has to come before the three exceptions
    // below.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSectionResizeMode(static_cast<int>(Column::name), QHeaderView::Stretch);
    header->setSectionResizeMode(static_cast<int>(Column::size), QHeaderView::Fixed);
    header->setSectionResizeMode(static_cast<int>(Column::marker), QHeaderView::Fixed);
    header->setMinimumSectionSize(16);
    header->resizeSection(static_cast<int>(Column::goesTo), 180);
    header->resizeSection(static_cast<int>(Column::why), 220);
    header->resizeSection(static_cast<int>(Column::size), 80);
    header->resizeSection(static_cast<int>(Column::marker), 24);
    style::makeSecondary(*header, true);
    pages_->addWidget(table_);

    noMatch_ = new QWidget(pages_);
    noMatch_->setObjectName(QStringLiteral("noMatchPage"));
    auto* noMatchColumn = new QVBoxLayout(noMatch_);
    noMatchColumn->setContentsMargins(12, 24, 12, 12);
    noMatchColumn->setSpacing(6);
    noMatchText_ = plainLabel(noMatch_, QStringLiteral("noMatch"));
    noMatchText_->setAlignment(Qt::AlignHCenter);
    clearFilters_ = new QPushButton(noMatch_);
    clearFilters_->setObjectName(QStringLiteral("clearFilters"));
    noMatchColumn->addWidget(noMatchText_);
    noMatchColumn->addWidget(clearFilters_, 0, Qt::AlignHCenter);
    noMatchColumn->addStretch(1);
    connect(clearFilters_, &QPushButton::clicked, this, &ReviewView::clearFilters);
    pages_->addWidget(noMatch_);

    emptyText_ = plainLabel(pages_, QStringLiteral("reviewEmpty"));
    emptyText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyText_->setContentsMargins(12, 24, 12, 12);
    style::makeSecondary(*emptyText_);
    pages_->addWidget(emptyText_);

    auto* scroll = new QScrollArea(split_);
    // Its buttons and selectable texts take the focus, not the panel itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(240);
    scroll->setMaximumWidth(360);
    inspector_ = new QWidget(scroll);
    inspector_->setObjectName(QStringLiteral("inspector"));
    inspectorColumn_ = new QVBoxLayout(inspector_);
    inspectorColumn_->setContentsMargins(12, 12, 12, 12);
    inspectorColumn_->setSpacing(10);
    inspectorColumn_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The row actions that the context menu also offers, reachable by keyboard and by the
    // accessibility bus; they outlive the inspector's contents, which are rebuilt per change.
    revert_ = new QAction(this);
    revert_->setObjectName(QStringLiteral("revertAction"));
    connect(revert_, &QAction::triggered, this, &ReviewView::revertSelected);
    reveal_ = new QAction(this);
    reveal_->setObjectName(QStringLiteral("revealAction"));
    connect(reveal_, &QAction::triggered, this, &ReviewView::revealSelected);
    inspectorActions_ = new QWidget(inspector_);
    auto* actionsColumn = new QVBoxLayout(inspectorActions_);
    actionsColumn->setContentsMargins(0, 0, 0, 0);
    actionsColumn->setSpacing(6);
    for (QAction* action : {revert_, reveal_}) {
        // Each button is a second face of its action: a click triggers the action, and follow
        // copies the action's state back.
        auto* button = new QPushButton(inspectorActions_);
        button->setObjectName(action->objectName() + QStringLiteral("Button"));
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        // A disabled action hides its button instead of greying it, so the inspector offers only
        // what applies to the selection. The button is the connection's context, which ends the
        // connection with the button.
        const auto follow = [button, action] {
            button->setText(action->text());
            button->setAccessibleName(action->text());
            button->setAccessibleDescription(action->toolTip());
            button->setVisible(action->isEnabled());
        };
        connect(action, &QAction::changed, button, follow);
        // The changed signal reports later changes only, so the first state is copied by hand.
        follow();
        actionsColumn->addWidget(button, 0, Qt::AlignLeft);
    }
    QWidget* panel = inspectorActions_;
    scroll->setWidget(inspector_);
    split_->addWidget(pages_);
    split_->addWidget(scroll);
    split_->setStretchFactor(0, 1);
    split_->setStretchFactor(1, 0);
    split_->setSizes({680, 280});
    column->addWidget(split_, 1);

    // Both must come before the tab order and the calls at the end of this constructor, which use
    // the widgets and action groups made here.
    buildToolBar();
    buildStatusBar(*column);
    // Tab follows the reading order: the tool bar, the table, then the inspector's buttons.
    QWidget* previous = nullptr;
    for (QAction* action : toolBar_->actions()) {
        QWidget* widget = toolBar_->widgetForAction(action);
        // Separators and the spacer take no Tab focus and are passed over. The chain becomes
        // filter, sort, group, change, keep, quick look, search, and then the table.
        if (!widget || !(widget->focusPolicy() & Qt::TabFocus)) continue;
        if (previous) QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    if (previous) QWidget::setTabOrder(previous, table_);
    previous = table_;
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
        QWidget::setTabOrder(previous, button);
        previous = button;
    }

    // Keys of the whole screen.
    auto* find = new QAction(this);
    find->setShortcut(QKeySequence::Find);
    // The shortcut works only while the focus is somewhere inside this screen. It also needs the
    // addAction call below, since an action that belongs to no widget never hears its keys.
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QAction::triggered, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });
    addAction(find);

    // Changes to the session and to its review both end in sessionChanged. It may run more than
    // once for one edit, so it has to be harmless to repeat.
    connect(&session_, &SessionModel::changed, this, &ReviewView::sessionChanged);
    connect(&session_.review(), &ReviewFlow::changed, this, &ReviewView::sessionChanged);
    connect(&localizer_, &Localizer::stringsChanged, this, [this] {
        // The model gets the new strings before anything is redrawn from it. retranslate covers
        // the fixed texts, and sessionChanged rebuilds those that depend on the plan, such as the
        // inspector and the status line.
        model_->setStrings(localizer_.strings());
        retranslate();
        sessionChanged();
    });
    // Records which sections the user opened or closed, so that afterModelChange can open the same
    // ones after a reset. Changes made by code while mirroring_ is up, and those that come with a
    // model change, are not the user's choice and are skipped. Rows that are not sections are
    // ignored.
    const auto remember = [this](const QModelIndex& index, bool open) {
        if (modelChanging_ || mirroring_) return;
        const QVariant group = index.data(PlanTableModel::GroupRole);
        if (!index.data(PlanTableModel::SectionRole).toBool() || !group.isValid()) return;
        const auto which = static_cast<PlanGroup>(group.toInt());
        if (open) {
            expanded_.insert(which);
        } else {
            expanded_.erase(which);
        }
    };
    connect(table_, &QTreeView::expanded, this,
            [remember](const QModelIndex& index) { remember(index, true); });
    connect(table_, &QTreeView::collapsed, this,
            [remember](const QModelIndex& index) { remember(index, false); });

    // Fills the screen for what the session already holds, for which no signal will come.
    // afterModelChange runs last to open sections, span their titles and choose the page.
    retranslate();
    updateInspector();
    updateStatus();
    updateActions();
    afterModelChange();
}

ReviewView::~ReviewView() {
    // The preview window is a child of the top-level window, not of this view, so it would not go
    // away with the view's own children.
    if (preview_) delete preview_;
}

namespace {

// A tool button whose menu holds one exclusive checkable entry per choice, each carrying the
// choice as its data.
template <typename Choice, std::size_t count>
QActionGroup* addPicker(QToolBar& bar, QObject& owner, const QString& name,
                        const Choice (&choices)[count], Choice initial, QToolButton*& button) {
    // The button is handed back through the reference, while the group is returned. Entries start
    // without text; retranslate names them from the choice stored as their data, and names the
    // button after the checked one.
    button = new QToolButton(&bar);
    button->setObjectName(name);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMenu(new QMenu(button));
    button->setFocusPolicy(Qt::TabFocus);
    bar.addWidget(button);
    auto* group = new QActionGroup(&owner);
    group->setExclusive(true);
    for (Choice choice : choices) {
        QAction* action = button->menu()->addAction(QString());
        action->setCheckable(true);
        action->setData(static_cast<int>(choice));
        action->setChecked(choice == initial);
        group->addAction(action);
    }
    return group;
}

// Checks the picker entry of `choice`.
void checkChoice(QActionGroup& group, int choice) {
    for (QAction* action : group.actions()) {
        // setChecked sends no triggered signal, and the pickers listen only to that one, so
        // checking an entry here does not call setFilter or setSorting again. The exclusive group
        // unchecks the entry that was checked before.
        if (action->data().toInt() == choice) action->setChecked(true);
    }
}

}  // namespace

void ReviewView::buildToolBar() {
    filterGroup_ = addPicker(*toolBar_, *this, QStringLiteral("filterPicker"), allRuleFilters,
                             RuleFilter::all, filterButton_);
    // Both pickers go through the public setters, so a choice from the menu and a call from code
    // take the same path.
    connect(filterGroup_, &QActionGroup::triggered, this, [this](QAction* action) {
        setFilter(static_cast<RuleFilter>(action->data().toInt()));
    });
    sortGroup_ = addPicker(*toolBar_, *this, QStringLiteral("sortPicker"), allSortings,
                           Sorting::name, sortButton_);
    connect(sortGroup_, &QActionGroup::triggered, this,
            [this](QAction* action) { setSorting(static_cast<Sorting>(action->data().toInt())); });

    group_ = toolBar_->addAction(icon(Symbol::rectangle3Group), QString());
    group_->setObjectName(QStringLiteral("groupAction"));
    group_->setCheckable(true);
    // Checked before the connection is made. Otherwise toggled would reach setGrouped now, which
    // updates status labels that buildStatusBar has not created yet.
    group_->setChecked(true);
    connect(group_, &QAction::toggled, this, [this](bool on) { setGrouped(on); });
    toolBar_->addSeparator();
    change_ = toolBar_->addAction(icon(Symbol::folderBadgeGearshape), QString());
    change_->setObjectName(QStringLiteral("changeAction"));
    connect(change_, &QAction::triggered, this, &ReviewView::openChangeSheet);
    keep_ = toolBar_->addAction(icon(Symbol::pin), QString());
    keep_->setObjectName(QStringLiteral("keepAction"));
    connect(keep_, &QAction::triggered, this, &ReviewView::keepSelected);
    quickLookAction_ = toolBar_->addAction(icon(Symbol::eye), QString());
    quickLookAction_->setObjectName(QStringLiteral("quickLookAction"));
    quickLookAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    quickLookAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The action belongs to the tool bar already, but with this shortcut context that would cover
    // only focus inside the bar. Adding it to the screen makes the keys work from the table too.
    addAction(quickLookAction_);
    connect(quickLookAction_, &QAction::triggered, this, &ReviewView::previewSelected);

    auto* spacer = new QWidget(toolBar_);
    // Takes up the free width and so pushes the search field to the trailing edge.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar_->addWidget(spacer);
    search_ = new QLineEdit(toolBar_);
    search_->setObjectName(QStringLiteral("reviewSearch"));
    search_->setClearButtonEnabled(true);
    search_->setMinimumWidth(180);
    search_->setMaximumWidth(280);
    toolBar_->addWidget(search_);
    // The one path by which a search takes effect: typing, setSearch and clearFilters all change
    // the field's text and arrive here. The selection is not touched, so selected rows that the
    // search hides stay selected.
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        proxy_->setSearch(text);
        updatePages();
        updateStatus();
    });

    // Tool bar buttons take no Tab focus by default; these must.
    for (QAction* action : {group_, change_, keep_, quickLookAction_}) {
        if (QWidget* widget = toolBar_->widgetForAction(action)) {
            widget->setFocusPolicy(Qt::TabFocus);
            // The number is the entry's position among all the bar's actions, pickers and
            // separator included: group is 2, change 4, keep 5 and quick look 6. Inserting or
            // moving an entry renumbers those after it.
            widget->setObjectName(
                QStringLiteral("toolbar.") +
                QString::number(static_cast<int>(toolBar_->actions().indexOf(action))));
        }
    }
}

void ReviewView::buildStatusBar(QVBoxLayout& column) {
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("reviewStatusBar"));
    bar->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(8);
    shown_ = plainLabel(bar, QStringLiteral("statusShown"));
    style::makeSecondary(*shown_, true);
    message_ = plainLabel(bar, QStringLiteral("statusMessage"));
    style::makeSecondary(*message_, true);
    editError_ = plainLabel(bar, QStringLiteral("editError"));
    style::makeSecondary(*editError_, true);
    readyIcon_ = new QLabel(bar);
    ready_ = plainLabel(bar, QStringLiteral("statusReady"));
    ready_->setFont(style::calloutFont());
    showProblems_ = new QPushButton(bar);
    showProblems_->setObjectName(QStringLiteral("showProblems"));
    recheck_ = new QPushButton(bar);
    recheck_->setObjectName(QStringLiteral("recheck"));
    row->addWidget(shown_);
    // Keeps the count of shown rows at the leading edge and moves messages, readiness and buttons
    // to the other.
    row->addStretch(1);
    row->addWidget(message_);
    row->addWidget(editError_);
    row->addWidget(readyIcon_);
    row->addWidget(ready_);
    row->addWidget(showProblems_);
    row->addWidget(recheck_);
    column.addWidget(bar);
    // Goes through setFilter, so the picker in the tool bar shows the problems filter as well.
    connect(showProblems_, &QPushButton::clicked, this,
            [this] { setFilter(RuleFilter::problems); });
    connect(recheck_, &QPushButton::clicked, this, [this] { session_.review().recheck(); });
}

// Besides a change of language, setFilter and setSorting call this, because the picker buttons
// carry the name of the checked entry. It must therefore be cheap to repeat and must not change
// any view state.
void ReviewView::retranslate() {
    const Strings& strings = localizer_.strings();
    const auto tip = [&](QWidget* widget, std::string_view helpKey, const QString& name) {
        // widgetForAction may find no widget for an action, in which case there is nothing to
        // describe.
        if (!widget) return;
        widget->setToolTip(plainToolTip(strings.text(helpKey)));
        widget->setAccessibleName(name);
        // Read aloud: the tooltip's markup must not be.
        widget->setAccessibleDescription(strings.text(helpKey));
    };
    const auto checkedText = [&](QActionGroup* group) {
        const QAction* checked = group->checkedAction();
        return checked ? checked->text() : QString();
    };
    // The entries are named before the two buttons, since checkedText reads the checked entry's
    // text.
    for (QAction* action : filterGroup_->actions()) {
        action->setText(strings.text(textKey(static_cast<RuleFilter>(action->data().toInt()))));
    }
    for (QAction* action : sortGroup_->actions()) {
        action->setText(strings.text(textKey(static_cast<Sorting>(action->data().toInt()))));
    }
    filterButton_->setText(strings.text(key::toolbarShow) + QStringLiteral(": ") +
                           checkedText(filterGroup_));
    tip(filterButton_, key::helpShow, filterButton_->text());
    sortButton_->setText(strings.text(key::toolbarSortBy) + QStringLiteral(": ") +
                         checkedText(sortGroup_));
    tip(sortButton_, key::helpSort, sortButton_->text());
    const std::pair<QAction*, std::pair<std::string_view, std::string_view>> actions[] = {
        {group_, {key::toolbarGroup, key::helpGroup}},
        {change_, {key::toolbarChange, key::helpChange}},
        {keep_, {key::toolbarKeep, key::helpKeep}},
        {quickLookAction_, {key::toolbarQuickLook, key::helpQuickLook}},
    };
    for (const auto& [action, keys] : actions) {
        action->setText(strings.text(keys.first));
        action->setToolTip(plainToolTip(strings.text(keys.second)));
        // Comes after the action's own text and tooltip, which the tool button copies from its
        // action.
        tip(toolBar_->widgetForAction(action), keys.second, action->text());
    }
    // These setters make the actions send changed, and the inspector's buttons take their new
    // texts from that.
    revert_->setText(strings.text(key::toolbarRevert));
    revert_->setToolTip(plainToolTip(strings.text(key::helpRevert)));
    reveal_->setText(strings.text(key::toolbarReveal));
    reveal_->setToolTip(plainToolTip(strings.text(key::helpReveal)));
    search_->setPlaceholderText(strings.text(key::reviewSearch));
    search_->setAccessibleName(search_->placeholderText());
    // QLineEdit gives no access to its clear button, so it is found as the field's child tool
    // button.
    for (QToolButton* clear : search_->findChildren<QToolButton*>()) {
        clear->setAccessibleName(strings.text(key::reviewClearSearch));
        clear->setToolTip(plainToolTip(strings.text(key::reviewClearSearch)));
    }
    // The header is named by its columns.
    QStringList columns;
    for (std::string_view column : {key::colName, key::colGoesTo, key::colWhy, key::colSize}) {
        columns << strings.text(column);
    }
    table_->header()->setAccessibleName(columns.join(QStringLiteral(", ")));
    noMatchText_->setText(strings.text(key::reviewNoMatch));
    clearFilters_->setText(strings.text(key::reviewClearFilters));
    clearFilters_->setAccessibleName(clearFilters_->text());
    emptyText_->setText(strings.text(key::reviewEmpty));
    showProblems_->setText(strings.text(key::statusShowProblems));
    showProblems_->setAccessibleName(showProblems_->text());
    recheck_->setText(strings.text(key::reviewRecheck));
    recheck_->setAccessibleName(recheck_->text());
}

// ---- View state.

void ReviewView::setSelection(std::set<std::string> selection) {
    // The set is stored first because the three calls after it read it. The mirroring keeps
    // viewSelectionChanged from answering, so the inspector and the actions are updated here.
    selection_ = std::move(selection);
    mirrorSelection();
    updateInspector();
    updateActions();
}

std::set<std::string> ReviewView::effectiveSelection() const {
    // selection_ may still name sources that a newer plan no longer holds. What is handed to an
    // action goes through this, or through a check of the same kind, so that it names existing
    // rows only.
    std::set<std::string> effective;
    for (const std::string& source : selection_) {
        if (model_->planRowOf(source) >= 0) effective.insert(source);
    }
    return effective;
}

RuleFilter ReviewView::filter() const {
    return proxy_->ruleFilter();
}

void ReviewView::setFilter(RuleFilter filter) {
    // The entry is checked before retranslate runs, so that the button shows the new filter's
    // name. Both a call from code and the picker's own click come through here; for the click the
    // entry is already checked.
    checkChoice(*filterGroup_, static_cast<int>(filter));
    proxy_->setRuleFilter(filter);
    retranslate();
    updatePages();
    updateStatus();
}

QString ReviewView::search() const {
    return search_->text();
}
void ReviewView::setSearch(const QString& text) {
    // The field's textChanged signal does the filtering. Setting the text it already has sends no
    // signal and changes nothing.
    search_->setText(text);
}
Sorting ReviewView::sorting() const {
    return proxy_->sorting();
}

void ReviewView::setSorting(Sorting sorting) {
    // Sorting changes only the order of the rows, not which ones pass, so the page and the counts
    // need no update, unlike in setFilter.
    checkChoice(*sortGroup_, static_cast<int>(sorting));
    proxy_->setSorting(sorting);
    retranslate();
}

bool ReviewView::grouped() const {
    return model_->grouped();
}

void ReviewView::setGrouped(bool grouped) {
    // The tool bar action is the lead. A differing value only flips the action, whose toggled
    // signal calls back with the same value; that second call finds both equal and does the work
    // below. A click on the action arrives here with the values already equal.
    if (group_->isChecked() != grouped) {
        group_->setChecked(grouped);  // comes back through toggled
        return;
    }
    model_->setGrouped(grouped);
    // Sections start closed after each switch, and what was open before is forgotten.
    collapseAll();
    updatePages();
    updateStatus();
}

void ReviewView::clearFilters() {
    // The search goes first, through the field's own signal; setFilter then updates the picker,
    // the page and the counts.
    search_->clear();
    setFilter(RuleFilter::all);
}

// ---- Selection.

void ReviewView::viewSelectionChanged() {
    // Both flags mark changes that the user did not make: mirrorSelection writing the set into the
    // view, and the proxy removing or rebuilding rows. Taking those in would lose selected rows
    // merely because a filter hid them.
    if (mirroring_ || modelChanging_) return;
    // The view shows the visible part of the selection: take its visible rows as they are now
    // and keep the hidden ones.
    std::set<std::string> next;
    for (const std::string& source : selection_) {
        const int row = model_->planRowOf(source);
        if (row < 0) continue;
        // Rows without a place in the proxy are filtered out, so the view cannot speak for them
        // and they stay. With a, b and a hidden c selected, taking b away by Ctrl-click leaves c
        // from this loop and a from the next. Rows of closed sections do have a place, and the
        // view reports them.
        if (!proxy_->mapFromSource(model_->indexOfPlanRow(row)).isValid()) next.insert(source);
    }
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        const QString source = sourceOf(index);
        if (!source.isEmpty()) next.insert(source.toStdString());
    }
    selection_ = std::move(next);
    updateInspector();
    updateActions();
}

// Turns the set of paths into ranges of proxy rows and selects them in one step. Neighbouring rows
// are joined because a selection of a few ranges costs the view far less than one of thousands of
// single rows.
void ReviewView::mirrorSelection() {
    // Ranges of neighbouring visible rows under each section (-1: the top level).
    std::vector<std::pair<int, int>> places;
    places.reserve(selection_.size());
    constexpr std::size_t manySelected = 4096;
    if (selection_.size() > manySelected) {
        // Many rows: walking the visible rows in order is cheaper than placing each one.
        std::vector<bool> chosen(static_cast<std::size_t>(model_->planRowCount()), false);
        for (const std::string& source : selection_) {
            const int planRow = model_->planRowOf(source);
            if (planRow >= 0) chosen[static_cast<std::size_t>(planRow)] = true;
        }
        // Visits sections and rows in ascending order, so places comes out sorted, as the joining
        // below needs.
        const auto walk = [&](const QModelIndex& parent, int section) {
            const int rows = proxy_->rowCount(parent);
            for (int r = 0; r < rows; ++r) {
                const int planRow =
                    model_->planRow(proxy_->mapToSource(proxy_->index(r, 0, parent)));
                if (planRow >= 0 && chosen[static_cast<std::size_t>(planRow)])
                    places.emplace_back(section, r);
            }
        };
        if (model_->grouped()) {
            // In a grouped model the top level holds sections, and the plan rows are one level
            // below.
            for (int s = 0; s < proxy_->rowCount(); ++s) walk(proxy_->index(s, 0), s);
        } else {
            walk({}, -1);
        }
    } else {
        for (const std::string& source : selection_) {
            const int planRow = model_->planRowOf(source);
            if (planRow < 0) continue;
            const QModelIndex visible = proxy_->mapFromSource(model_->indexOfPlanRow(planRow));
            // A selected row that the filter hides has no place in the view. It is skipped here
            // but stays in selection_.
            if (!visible.isValid()) continue;
            const QModelIndex parent = visible.parent();
            places.emplace_back(parent.isValid() ? parent.row() : -1, visible.row());
        }
        // The set is ordered by path, not by position in the view, and neighbours can only be
        // joined once they stand side by side.
        std::sort(places.begin(), places.end());
    }
    QItemSelection wanted;
    std::size_t k = 0;
    // Each round takes the longest run of consecutive rows under one parent. The places (0,2),
    // (0,3), (0,5), (1,6) give rows 2 to 3 and row 5 of section 0, and row 6 of section 1; the
    // last two are never joined, since their sections differ.
    while (k < places.size()) {
        std::size_t end = k;
        while (end + 1 < places.size() && places[end + 1].first == places[k].first &&
               places[end + 1].second == places[end].second + 1) {
            ++end;
        }
        const QModelIndex parent =
            places[k].first < 0 ? QModelIndex() : proxy_->index(places[k].first, 0);
        // Each range spans all columns, because selectedRows, which the rest of the screen reads,
        // reports only rows selected across their whole width.
        wanted.select(proxy_->index(places[k].second, 0, parent),
                      proxy_->index(places[end].second, PlanTableModel::columnTotal - 1, parent));
        k = end + 1;
    }
    // Selecting sends selectionChanged at once. With the flag up, viewSelectionChanged ignores it
    // instead of reading back what was just written.
    mirroring_ = true;
    table_->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    mirroring_ = false;
}

// Takes each row that the search and the filter let through, whether or not its section is open,
// and replaces the old selection, rows hidden by the filter included. Rows in closed sections
// still count as hidden later, so an action on them asks first.
void ReviewView::selectAllVisible() {
    std::set<std::string> all;
    const auto take = [&](const QModelIndex& parent) {
        for (int r = 0; r < proxy_->rowCount(parent); ++r) {
            const PlanEntry* row =
                model_->entry(model_->planRow(proxy_->mapToSource(proxy_->index(r, 0, parent))));
            // The end is only a hint: it saves the search when rows arrive in path order, and in
            // other orders the path still lands in its right place.
            if (row) all.insert(all.end(), row->source);
        }
    };
    if (model_->grouped()) {
        for (int s = 0; s < proxy_->rowCount(); ++s) take(proxy_->index(s, 0));
    } else {
        take({});
    }
    setSelection(std::move(all));
}

void ReviewView::afterModelChange() {
    // The proxy is settled now, so the user's own selection changes count again.
    modelChanging_ = false;
    if (model_->grouped()) {
        // modelChanging_ is already down, so this flag is what keeps the expanded and collapsed
        // signals below from altering expanded_ while it is being applied.
        mirroring_ = true;
        // Sections opened first, while the view's layout is still pending (spanning a row
        // lays the view out, and each later opening would lay out its section again).
        for (int s = 0; s < proxy_->rowCount(); ++s) {
            const QModelIndex section = proxy_->index(s, 0);
            const auto group =
                static_cast<PlanGroup>(section.data(PlanTableModel::GroupRole).toInt());
            table_->setExpanded(section, expanded_.contains(group));
        }
        for (int s = 0; s < proxy_->rowCount(); ++s) table_->setFirstColumnSpanned(s, {}, true);
        mirroring_ = false;
    }
    // A reset empties the view's selection but not selection_, which is written back here. After a
    // filter change this also selects rows again that have just come back into view.
    mirrorSelection();
    if (currentAcrossReset_) {
        // Brings back the row that had the keyboard focus before the reset. NoUpdate moves only
        // the current row and leaves the selection just mirrored alone. If the row has no place in
        // the proxy now, no current row is set, and the remembered path is dropped either way.
        const int planRow = model_->planRowOf(*currentAcrossReset_);
        const QModelIndex current = proxy_->mapFromSource(model_->indexOfPlanRow(planRow));
        if (current.isValid()) {
            table_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
            table_->scrollTo(current);
        }
        currentAcrossReset_.reset();
    }
    updatePages();
}

// Keeps edited rows in sight after a change, since an edit can move them to another section, which
// may be closed.
void ReviewView::followSelection() {
    // The sections holding selected rows that the search and the filter let through, and the
    // first such row; found from the cached rows, without mapping each one.
    std::array<bool, planGroupCount> holds{};
    int first = -1;
    const std::string current = sourceOf(table_->currentIndex()).toStdString();
    bool currentSelected = false;
    for (const std::string& source : selection_) {
        const int planRow = model_->planRowOf(source);
        if (planRow < 0 || !proxy_->acceptsPlanRow(planRow)) continue;
        holds[static_cast<std::size_t>(model_->info(planRow).group)] = true;
        // The set runs in path order, so this is the first path in sorting order, not necessarily
        // the topmost row on the screen.
        if (first < 0) first = planRow;
        if (source == current) currentSelected = true;
    }
    if (model_->grouped()) {
        mirroring_ = true;
        for (PlanGroup group : allPlanGroups) {
            if (!holds[static_cast<std::size_t>(group)]) continue;
            const QModelIndex section = proxy_->mapFromSource(model_->indexOfSection(group));
            if (!section.isValid() || table_->isExpanded(section)) continue;
            // Recorded by hand, because mirroring_ stops the expanded signal from doing it.
            // Without this the next reset would close the section again.
            expanded_.insert(group);
            table_->setExpanded(section, true);
        }
        mirroring_ = false;
    }
    // The current row moves only when it is not itself one of the selected rows that are let
    // through, so the user's place in the list is kept where possible.
    if (first >= 0 && !currentSelected) {
        table_->selectionModel()->setCurrentIndex(
            proxy_->mapFromSource(model_->indexOfPlanRow(first)), QItemSelectionModel::NoUpdate);
    }
    if (table_->currentIndex().isValid()) table_->scrollTo(table_->currentIndex());
}

// Counts the selected rows the user cannot see, either filtered out or inside a closed section.
// With five selected, one filtered out and two in a closed section, the answer is 3. Scrolling
// does not count as hiding, and sources no longer in the plan are left out.
int ReviewView::hiddenSelectedCount() const {
    // Open sections by group; the search and the filter decide the rest.
    std::array<bool, planGroupCount> open{};
    for (PlanGroup group : allPlanGroups) {
        const QModelIndex section = proxy_->mapFromSource(model_->indexOfSection(group));
        open[static_cast<std::size_t>(group)] = section.isValid() && table_->isExpanded(section);
    }
    int hidden = 0;
    for (const std::string& source : selection_) {
        const int planRow = model_->planRowOf(source);
        if (planRow < 0) continue;
        // The state of sections matters only while grouping is on; in a flat list a row that
        // passes the filter is in view.
        if (!proxy_->acceptsPlanRow(planRow) ||
            (model_->grouped() && !open[static_cast<std::size_t>(model_->info(planRow).group)])) {
            ++hidden;
        }
    }
    return hidden;
}

// Runs act on the selected rows, asking first when some of them are hidden. Without hidden rows
// act runs before this returns. Otherwise it runs later, from the question's button, or not at
// all, so callers must not rely on the edit being done when this comes back.
void ReviewView::actOnSelection(const std::function<void(const std::set<std::string>&)>& act) {
    // While a question is open, further actions are ignored, so no second one can be stacked on
    // it.
    if (hiddenQuestion_) return;
    const int hidden = hiddenSelectedCount();
    const std::size_t rows = static_cast<std::size_t>(std::count_if(
        selection_.begin(), selection_.end(),
        [this](const std::string& source) { return model_->planRowOf(source) >= 0; }));
    if (rows == 0) return;
    if (hidden == 0) {
        // Every selected row shown; a large selection is handed on without a copy when it
        // names only rows.
        if (rows == selection_.size()) {
            // act receives a reference to the live selection here, so it must not change the
            // selection while it is still reading its argument.
            act(selection_);
        } else {
            act(effectiveSelection());
        }
        return;
    }
    // The question is answered after this method has returned, so the rows it asks about are
    // copied now. A later change of selection does not alter what was asked.
    const std::set<std::string> sources = effectiveSelection();
    const Strings& strings = localizer_.strings();
    auto* box = new QMessageBox(
        QMessageBox::Question, strings.text(key::stageReview),
        strings.text(key::reviewHiddenAsk, {std::int64_t{static_cast<std::int64_t>(sources.size())},
                                            std::int64_t{hidden}}),
        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("hiddenQuestion"));
    hiddenQuestion_ = box;
    connect(box, &QDialog::finished, this, [this] { hiddenQuestion_ = nullptr; });
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* all = box->addButton(strings.text(key::reviewHiddenAll), QMessageBox::AcceptRole);
    all->setObjectName(QStringLiteral("hiddenAll"));
    QPushButton* shownOnly =
        box->addButton(strings.text(key::reviewHiddenShown), QMessageBox::ActionRole);
    shownOnly->setObjectName(QStringLiteral("hiddenShownOnly"));
    // With three rows selected and all three hidden, no shown row is left to act on, so this
    // choice is disabled.
    shownOnly->setEnabled(hidden < static_cast<int>(sources.size()));
    QPushButton* cancel = box->addButton(strings.text(key::changeCancel), QMessageBox::RejectRole);
    // Both Enter and Escape cancel, so hidden rows are never changed by a hasty key.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(
        box, &QMessageBox::buttonClicked, this,
        [this, box, all, shownOnly, sources, act](QAbstractButton* clicked) {
            if (clicked == all) {
                act(sources);
            } else if (clicked == shownOnly) {
                // Which rows are shown is worked out again at the click instead of being kept from
                // when the question opened. A row counts when it has a place in the proxy and lies
                // at the top level or in an open section.
                std::set<std::string> shown;
                for (const std::string& source : sources) {
                    const QModelIndex visible =
                        proxy_->mapFromSource(model_->indexOfPlanRow(model_->planRowOf(source)));
                    const QModelIndex section = visible.parent();
                    if (visible.isValid() && (!section.isValid() || table_->isExpanded(section))) {
                        shown.insert(source);
                    }
                }
                // The selection shrinks to the rows acted on, so the hidden ones do not stay
                // selected and bring up the same question next time.
                setSelection(shown);
                act(shown);
            }
            box->close();
        });
    box->open();
}

void ReviewView::collapseAll() {
    // Cleared first, so that a later reset does not open the old sections again.
    expanded_.clear();
    table_->collapseAll();
}

// ---- Session.

void ReviewView::sessionChanged() {
    // Comes first, because the calls below look up rows, groups and change marks in the model.
    model_->refresh();
    if (followEdit_) {
        // Lowered before following, so that one edit moves the view once even if several change
        // signals arrive for it.
        followEdit_ = false;
        followSelection();
    }
    updateInspector();
    updateStatus();
    updateActions();
    updatePages();
}

void ReviewView::updatePages() {
    // The plan itself is asked first, to tell an empty plan from one whose rows are all filtered
    // out. Only the second case offers a button to clear the filters.
    if (session_.review().rows().empty()) {
        pages_->setCurrentWidget(emptyText_);
    } else if (proxy_->rowCount() == 0) {
        pages_->setCurrentWidget(noMatch_);
    } else {
        pages_->setCurrentWidget(table_);
    }
}

// Counts only sources that still have a row. With two rows selected, change and keep are on, while
// reveal and preview, which take a single item, are off. Revert needs at least one row that was
// changed. The inspector's buttons follow through the actions' changed signal.
void ReviewView::updateActions() {
    std::size_t count = 0;
    bool anyChanged = false;
    for (const std::string& source : selection_) {
        const int planRow = model_->planRowOf(source);
        if (planRow < 0) continue;
        ++count;
        anyChanged = anyChanged || model_->info(planRow).changed;
    }
    change_->setEnabled(count > 0);
    keep_->setEnabled(count > 0);
    revert_->setEnabled(anyChanged);
    reveal_->setEnabled(count == 1);
    quickLookAction_->setEnabled(count == 1);
}

void ReviewView::updateStatus() {
    const Strings& strings = localizer_.strings();
    shown_->setText(strings.text(key::statusShown,
                                 {static_cast<std::int64_t>(proxy_->visibleRowCount()),
                                  static_cast<std::int64_t>(session_.review().rows().size())}));
    // Names the scan could not record are said, not left out without a word.
    const std::int64_t leftOut = session_.setup().leftOutNames();
    // The property marks the text as the count of left-out names, so that a later update may
    // replace it, or clear it once the count is zero.
    if (message_->text().isEmpty() || message_->property("leftOut").toBool()) {
        message_->setText(leftOut > 0 ? strings.text(key::reviewLeftOut, {leftOut}) : QString());
        message_->setProperty("leftOut", leftOut > 0);
    }
    // Taken by reference and read anew on each update, so the line disappears once the review
    // reports no edit error.
    const auto& error = session_.review().editError();
    editError_->setVisible(error.has_value());
    editError_->setText(error ? messageText(strings, *error) : QString());
    const int iconSize = style::inlineIconSize();
    const std::optional<ApplyBlock> block = session_.run().applyBlock();
    if (!block) {
        readyIcon_->setPixmap(icon(Symbol::checkmarkCircle).pixmap(iconSize, iconSize));
        readyIcon_->setAccessibleName(strings.text(key::statusReady));
        ready_->setText(strings.text(key::statusReady));
        // Undoes the colouring that the other two branches give this same label, which would
        // otherwise outlast the state it belongs to.
        ready_->setStyleSheet({});
        ready_->setPalette(palette());
    } else if (block->kind == ApplyBlock::Case::checking) {
        // Not a problem: the problems of the rows shown are being looked for.
        readyIcon_->setPixmap({});
        ready_->setText(applyBlockText(strings, *block));
        readyIcon_->setAccessibleName(ready_->text());
        ready_->setStyleSheet({});
        ready_->setPalette(palette());
        style::makeSecondary(*ready_);
    } else {
        readyIcon_->setPixmap(icon(Symbol::exclamationmarkTriangle).pixmap(iconSize, iconSize));
        readyIcon_->setAccessibleName(strings.text(key::a11yProblem));
        ready_->setText(applyBlockText(strings, *block));
        style::makeError(*ready_);
    }
    // The buttons appear only when applying is blocked and at least one problem is counted. A
    // block of another kind leaves nothing to filter for or check again.
    const bool problems = block && session_.review().problemCount() >= 1;
    showProblems_->setVisible(problems);
    recheck_->setVisible(problems);
}

void ReviewView::setStatusMessage(const QString& text) {
    message_->setText(text);
}

// Rebuilds the panel from nothing on each change: details for a single row, a count for several, a
// hint for none.
void ReviewView::updateInspector() {
    // Taken out before the loop, which deletes every widget it finds in the layout. The actions
    // panel is kept for the life of the view and put back at the end.
    inspectorColumn_->removeWidget(inspectorActions_);
    // takeAt hands over the layout item only. The widget it holds is a child of the inspector and
    // has to be deleted separately.
    while (QLayoutItem* item = inspectorColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The row actions go last, whichever way the contents end.
    struct ActionsLast {
        QVBoxLayout& column;
        QWidget& actions;
        // Runs at each return below, the early ones included, so no path can leave the panel
        // without its buttons.
        ~ActionsLast() { column.addWidget(&actions); }
    } actionsLast{*inspectorColumn_, *inspectorActions_};
    const Strings& strings = localizer_.strings();
    std::size_t count = 0;
    int only = -1;
    for (const std::string& source : selection_) {
        const int planRow = model_->planRowOf(source);
        if (planRow < 0) continue;
        ++count;
        // Ends up holding the last row found, so it is meaningful only when count is exactly 1.
        only = planRow;
    }
    const auto headline = [&](const QString& text) {
        QLabel* label = plainLabel(inspector_, QStringLiteral("inspectorTitle"));
        QFont font = label->font();
        font.setBold(true);
        // A tenth larger than the label's own font, so 10 points become 11, and the title grows
        // with the user's font setting.
        font.setPointSizeF(font.pointSizeF() * 1.1);
        label->setFont(font);
        label->setWordWrap(true);
        label->setText(text);
        inspectorColumn_->addWidget(label);
    };
    if (count >= 2) {
        headline(strings.text(key::inspMulti, {static_cast<std::int64_t>(count)}));
        return;
    }
    const PlanEntry* row = count == 1 ? model_->entry(only) : nullptr;
    if (!row) {
        QLabel* label = plainLabel(inspector_, QStringLiteral("inspectorNone"));
        label->setText(strings.text(key::inspSelectOne));
        label->setWordWrap(true);
        style::makeSecondary(*label);
        inspectorColumn_->addWidget(label);
        return;
    }
    headline(escapedControls(model_->info(model_->planRowOf(row->source)).name));
    const auto pair = [&](std::string_view labelKey, const QString& value) {
        auto* box = new QWidget(inspector_);
        auto* pairColumn = new QVBoxLayout(box);
        pairColumn->setContentsMargins(0, 0, 0, 0);
        pairColumn->setSpacing(1);
        QLabel* label = plainLabel(box);
        label->setText(strings.text(labelKey));
        style::makeSecondary(*label, true);
        // The value label is named by its string key, which stays the same in every language,
        // while the visible caption beside it is translated.
        QLabel* text = plainLabel(
            box, QString::fromUtf8(labelKey.data(), static_cast<qsizetype>(labelKey.size())));
        text->setText(value);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setAccessibleName(label->text());
        pairColumn->addWidget(label);
        pairColumn->addWidget(text);
        inspectorColumn_->addWidget(box);
    };
    pair(key::inspPath, escapedControls(QString::fromStdString(row->source)));
    pair(key::inspSize,
         row->size ? byteText(*row->size, strings.locale()) : strings.text(key::inspNa));
    // A row without a hash gets no line at all. Otherwise the first 12 characters stand for it,
    // followed by an ellipsis.
    if (!row->sha256.empty()) {
        pair(key::inspHash, QString::fromStdString(row->sha256.substr(0, 12)) + QChar(0x2026));
    }
    pair(key::inspWhy, model_->whyText(model_->planRowOf(row->source)));
    // An empty destination is how the plan says that the item stays where it is.
    pair(key::inspGoesTo, row->destination.empty()
                              ? strings.text(key::inspStays)
                              : escapedControls(QString::fromStdString(row->destination)));
    const auto problems = session_.review().problemsBySource().find(row->source);
    if (problems != session_.review().problemsBySource().end()) {
        const int iconSize = style::inlineIconSize();
        // Each problem gets its own line with its own icon, in the order in which the review lists
        // them.
        for (const PlanProblem& problem : problems->second) {
            auto* line = new QWidget(inspector_);
            auto* lineRow = new QHBoxLayout(line);
            lineRow->setContentsMargins(0, 0, 0, 0);
            auto* mark = new QLabel(line);
            mark->setPixmap(icon(Symbol::exclamationmarkTriangle).pixmap(iconSize, iconSize));
            QLabel* text = plainLabel(line, QStringLiteral("inspectorProblem"));
            text->setText(textOf(strings, problem.code));
            text->setWordWrap(true);
            style::makeError(*text);
            lineRow->addWidget(mark, 0, Qt::AlignTop);
            lineRow->addWidget(text, 1);
            inspectorColumn_->addWidget(line);
        }
    }
}

// ---- Actions.

void ReviewView::openChangeSheet() {
    // Checked here to avoid a needless question, and again inside, since the question about hidden
    // rows may be answered much later.
    if (sheet_) return;
    actOnSelection([this](const std::set<std::string>& sources) {
        if (sheet_) return;
        sheet_ = new ChangeDestinationSheet(session_, localizer_.strings(), sources, this);
        // The sheet makes the edit itself: the rows it changes stay in view.
        connect(sheet_, &QDialog::accepted, this, [this] { followSelection(); });
        connect(sheet_, &QDialog::finished, this, [this] {
            // The signal comes from the sheet itself, so it cannot be deleted on the spot;
            // deleteLater waits until control is back in the event loop. Clearing the pointer
            // allows the next sheet.
            if (sheet_) sheet_->deleteLater();
            sheet_ = nullptr;
        });
        sheet_->open();
    });
}

void ReviewView::keepSelected() {
    actOnSelection([this](const std::set<std::string>& sources) {
        // Up only during the call, so that a sessionChanged arriving from this edit brings the
        // edited rows into view. It is lowered afterwards in case the edit sent no signal;
        // otherwise some later, unrelated change would move the view.
        followEdit_ = true;
        session_.review().keepInPlace(sources);
        followEdit_ = false;
    });
}

void ReviewView::revertSelected() {
    actOnSelection([this](const std::set<std::string>& sources) {
        // The flag is held up around the call for the same reason as in keepSelected.
        followEdit_ = true;
        session_.review().restoreSuggested(sources);
        followEdit_ = false;
    });
}

void ReviewView::revealSelected() {
    const std::set<std::string> sources = effectiveSelection();
    // Acts on exactly one row, counted after sources that have left the plan are dropped. With
    // more or none, nothing happens.
    if (sources.size() == 1) reveal(*sources.begin());
}

// Opens the preview for a single row, or points the open preview window at it. The facts are put
// together here because the window shows them both while the file is being read and when no
// preview is possible.
void ReviewView::previewSelected() {
    const std::set<std::string> sources = effectiveSelection();
    if (sources.size() != 1) return;
    const PlanEntry* row = model_->entry(model_->planRowOf(*sources.begin()));
    if (!row) return;
    const Strings& strings = localizer_.strings();
    const QStringList facts = {
        strings.text(key::inspPath) + QStringLiteral(": ") + QString::fromStdString(row->source),
        strings.text(key::inspSize) + QStringLiteral(": ") +
            (row->size ? byteText(*row->size, strings.locale()) : strings.text(key::inspNa)),
        strings.text(key::inspWhy) + QStringLiteral(": ") +
            reasonsText(strings, *row, session_.review().settleMinutes(*row))};
    // Made on first use and then reused, since closing only hides it. The connection is therefore
    // made just once, along with the window.
    if (!preview_) {
        preview_ = new PreviewWindow(window());
        connect(preview_, &PreviewWindow::closed, this, [this] { quickLook_.reset(); });
    }
    // Names the item being previewed for as long as the window is open; the closed signal empties
    // it.
    quickLook_ = QString::fromStdString(row->source);
    preview_->showItem(*quickLook_, facts, strings);
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
}

void ReviewView::reveal(const std::string& source) {
    setStatusMessage({});
    connect(
        revealer_, &Revealer::failed, this,
        [this] { setStatusMessage(localizer_.strings().text(key::revealFailed)); },
        Qt::UniqueConnection);
    revealer_->reveal(QString::fromStdString(source));
}

// Follows desktop custom: a menu opened on a selected row acts on the whole selection, one opened
// elsewhere acts on the clicked row alone and leaves the selection as it is. A click on a row
// without a source path gives no targets.
std::set<std::string> ReviewView::menuTargets(const QModelIndex& clicked) const {
    const QString source = sourceOf(clicked);
    if (source.isEmpty()) return {};
    const std::string path = source.toStdString();
    if (selection_.contains(path)) return effectiveSelection();
    return model_->planRowOf(path) >= 0 ? std::set<std::string>{path} : std::set<std::string>{};
}

std::unique_ptr<QMenu> ReviewView::contextMenuFor(const std::set<std::string>& targets) {
    const Strings& strings = localizer_.strings();
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("reviewMenu"));
    QAction* changeItem = menu->addAction(strings.text(key::ctxChange));
    // Each entry keeps its own copy of the targets, so it acts on the rows the menu was opened
    // for. This one makes them the selection first, because openChangeSheet works on the
    // selection.
    connect(changeItem, &QAction::triggered, this, [this, targets] {
        setSelection(targets);
        openChangeSheet();
    });
    QAction* keepItem = menu->addAction(strings.text(key::ctxKeep));
    connect(keepItem, &QAction::triggered, this,
            [this, targets] { session_.review().keepInPlace(targets); });
    QAction* revertItem = menu->addAction(strings.text(key::ctxRevert));
    connect(revertItem, &QAction::triggered, this,
            [this, targets] { session_.review().restoreSuggested(targets); });
    // With no targets the entries stay visible but disabled, so the menu looks the same wherever
    // it opens.
    for (QAction* item : {changeItem, keepItem, revertItem}) item->setEnabled(!targets.empty());
    menu->addSeparator();
    // The file manager is asked for one item at a time, so this entry exists only for a single
    // target.
    if (targets.size() == 1) {
        QAction* revealItem = menu->addAction(strings.text(key::ctxReveal));
        connect(revealItem, &QAction::triggered, this,
                [this, source = *targets.begin()] { reveal(source); });
    }
    return menu;
}

void ReviewView::showMenu(const QPoint& viewportPosition) {
    const QModelIndex clicked = table_->indexAt(viewportPosition);
    // Below the last row there is nothing to act on, and no menu appears.
    if (!clicked.isValid()) return;
    std::unique_ptr<QMenu> menu = contextMenuFor(menuTargets(clicked));
    // exec returns only when the menu has closed, so the chosen entry has run before the menu is
    // destroyed at the end of this method.
    menu->exec(table_->viewport()->mapToGlobal(viewportPosition));
}

void ReviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Gives the keyboard a row to start from the first time the screen appears with rows. NoUpdate
    // makes the row current without selecting it, and a current row that already exists is kept.
    if (!table_->currentIndex().isValid() && proxy_->rowCount() > 0) {
        table_->selectionModel()->setCurrentIndex(proxy_->index(0, 0),
                                                  QItemSelectionModel::NoUpdate);
    }
}

}  // namespace pallisto::app
