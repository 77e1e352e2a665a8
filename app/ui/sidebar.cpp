/*
 * Presents the stages and the earlier runs as one list and ties its highlight to the session.
 * SidebarModel turns session state into rows and turns a picked row into a session change;
 * SidebarView passes picks to it and moves the highlight to what the session then holds. Since a
 * pick can be refused, the session decides what is highlighted, not the click. The syncing_ flag
 * stops the view's own selection changes from being taken for picks. The delegate only adds
 * spacing.
 */
#include "app/ui/sidebar.h"

#include <QFile>
#include <QKeyEvent>

#include <QFont>
#include <QStyledItemDelegate>

#include "app/model/localizer.h"
#include "app/model/review_types.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/icons.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace {

Symbol stageSymbol(Stage stage) {
    switch (stage) {
        case Stage::setup:
            return Symbol::folder;
        case Stage::review:
            return Symbol::listBulletRectangle;
        case Stage::apply:
            return Symbol::arrowRightCircle;
        case Stage::verify:
            return Symbol::checkmarkSeal;
    }
    // Reached just by a value outside the enumerators above.
    return Symbol::folder;
}

std::string_view blockKey(StageBlock block) {
    return block == StageBlock::noPlan ? key::stageBlockedNoPlan : key::stageBlockedNothingMoved;
}

// Indents every row a little and gives the headers room above them.
class SidebarDelegate final : public QStyledItemDelegate {
  public:
    // Keeps a reference to the model to ask which rows are headers, so the model has to outlive
    // any painting done here.
    SidebarDelegate(const SidebarModel& model, QObject* parent)
        : QStyledItemDelegate(parent), model_(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem indented(option);
        // Must be the same gap that sizeHint reserves, or the text would be cut off or sit off its
        // place. The first row needs none, as nothing is above it.
        const int top = model_.isHeader(index.row()) && index.row() > 0 ? headerGap : 0;
        indented.rect.adjust(indent, top, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const bool header = model_.isHeader(index.row());
        // An ordinary row of height 20 becomes 26, and a header further down becomes 36, the upper
        // 10 of which stay empty.
        size.rheight() += rowPadding + (header && index.row() > 0 ? headerGap : 0);
        size.rwidth() += indent;
        return size;
    }

  private:
    static constexpr int indent = 8;
    static constexpr int rowPadding = 6;
    static constexpr int headerGap = 10;
    const SidebarModel& model_;
};

}  // namespace

SidebarModel::SidebarModel(SessionModel& session, Localizer& localizer, QObject* parent)
    : QAbstractListModel(parent), session_(session), localizer_(localizer) {
    reload();
    connect(&session_, &SessionModel::changed, this, &SidebarModel::reload);
    connect(&session_.review(), &ReviewFlow::changed, this, &SidebarModel::reload);
    connect(&localizer_, &Localizer::stringsChanged, this, &SidebarModel::reload);
}

// Builds the rows anew and compares just their number. That is enough because the number fixes the
// layout: with four stages there are 5 rows without earlier runs, 7 with one and 8 with two. An
// equal number keeps the view's selection and current row and asks for a repaint; a different one
// resets the model.
void SidebarModel::reload() {
    std::vector<Row> rows;
    rows.push_back({Row::Kind::header, key::stageSection});
    for (Stage stage : allStages) rows.push_back({Row::Kind::stage, {}, stage});
    const int earlierCount = static_cast<int>(session_.earlierRuns().size());
    if (earlierCount > 0) rows.push_back({Row::Kind::header, key::verifyEarlier});
    // The row stores a position in earlierRuns, not the run, and item and data look it up there.
    // The rows therefore have to be rebuilt whenever that list changes.
    for (int i = 0; i < earlierCount; ++i) rows.push_back({Row::Kind::earlier, {}, {}, i});
    if (rows.size() == rows_.size()) {
        rows_ = std::move(rows);
        if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

bool SidebarModel::isHeader(int row) const {
    return row >= 0 && row < rowCount() &&
           rows_[static_cast<std::size_t>(row)].kind == Row::Kind::header;
}

// Headers and rows out of range give nothing, which callers take as nothing to pick. An earlier
// run is identified by its log's location, which does not shift with its position in the list.
std::optional<SidebarItem> SidebarModel::item(int row) const {
    if (row < 0 || row >= rowCount()) return std::nullopt;
    const Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.kind == Row::Kind::stage) return SidebarItem(r.stage);
    if (r.kind == Row::Kind::earlier) {
        return SidebarItem(session_.earlierRuns()[static_cast<std::size_t>(r.earlier)].logURL);
    }
    return std::nullopt;
}

// Gives -1 when no row stands for the item, as when the selected earlier run has left the list.
// Headers cannot match, because their item is empty.
int SidebarModel::rowOf(const SidebarItem& wanted) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (item(row) == wanted) return row;
    }
    return -1;
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    const Strings& strings = localizer_.strings();
    if (r.kind == Row::Kind::header) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
            return strings.text(r.headerKey);
        }
        if (role == Qt::FontRole) {
            QFont font = style::calloutFont();
            font.setBold(true);
            return font;
        }
        if (role == Qt::ForegroundRole) return style::secondaryColor();
        return {};
    }
    if (r.kind == Row::Kind::stage) {
        const std::optional<StageBlock> block = session_.stageBlock(r.stage);
        switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return strings.text(stageKey(r.stage));
            case Qt::DecorationRole:
                return icon(stageSymbol(r.stage));
            case Qt::ToolTipRole:
                // For a blocked stage the reason takes the place of the name, which the row
                // already shows; the description for assistive tools carries the same reason.
                return strings.text(block ? blockKey(*block) : stageKey(r.stage));
            case Qt::AccessibleDescriptionRole:
                return block ? strings.text(blockKey(*block)) : QString();
            case Qt::ForegroundRole:
                if (block) return style::secondaryColor();
                return {};
            default:
                return {};
        }
    }
    const ArchivedRun& run = session_.earlierRuns()[static_cast<std::size_t>(r.earlier)];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            if (run.automatic) return automaticRunText(strings, run, QDate::currentDate());
            // The same date style as the run's own screen, year included.
            return runDateLong(run.date, strings.locale());
        case Qt::DecorationRole:
            return icon(Symbol::clockArrowCirclepath);
        case Qt::ToolTipRole:
            // A folder's path, whatever it holds, shown as text.
            return run.sourceFolder ? plainToolTip(QFile::decodeName(
                                          QByteArray::fromStdString(*run.sourceFolder)))
                                    : QString();
        default:
            return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Headers are skipped by the keyboard and never selected.
    if (isHeader(index.row())) return Qt::NoItemFlags;
    // A blocked stage is not disabled here, so the keyboard can reach it and its reason can be
    // read. SidebarView::selectionCommand withholds the highlight instead.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// A selected earlier run wins over the stage, which the session keeps underneath; clearing the run
// brings the stage back as the selection.
SidebarItem SidebarModel::selection() const {
    if (session_.selectedEarlierID()) return SidebarItem(*session_.selectedEarlierID());
    return SidebarItem(session_.stage());
}

void SidebarModel::pick(const std::optional<SidebarItem>& picked) {
    if (!picked) return;
    if (const std::string* earlier = std::get_if<std::string>(&*picked)) {
        session_.setSelectedEarlierID(*earlier);
        return;
    }
    const Stage stage = std::get<Stage>(*picked);
    // A refused stage leaves everything as it was, including a selected earlier run.
    if (!session_.canEnter(stage)) return;
    session_.setStage(stage);
    session_.setSelectedEarlierID(std::nullopt);
}

SidebarView::SidebarView(SessionModel& session, Localizer& localizer, QWidget* parent)
    : QListView(parent), session_(session), model_(session, localizer) {
    setObjectName(QStringLiteral("sidebar"));
    setModel(&model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    // Long entries (an automatic batch's date and count, Turkish texts) wrap within the
    // column's width instead of being cut off.
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::NoFrame);
    setIconSize(QSize(16, 16));
    setItemDelegate(new SidebarDelegate(model_, this));
    // Follows the keyboard as well as the mouse. The clicked signal is needed too, since a click
    // on the row that is already current does not change it; one click may thus pick the same row
    // twice, with the same result.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { picked(current); });
    connect(this, &QListView::clicked, this, &SidebarView::picked);
    // The model connected to these signals in its own constructor, and Qt calls slots in the order
    // of connection, so the rows are already rebuilt when the selection is matched to them.
    connect(&session_, &SessionModel::changed, this, &SidebarView::syncSelection);
    connect(&session_.review(), &ReviewFlow::changed, this, &SidebarView::syncSelection);
    // A reset drops the selection, so it has to be set again from the session.
    connect(&model_, &QAbstractItemModel::modelReset, this, &SidebarView::syncSelection);
    syncSelection();
}

QItemSelectionModel::SelectionFlags SidebarView::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
    // A blocked stage takes the keyboard focus but never the highlight.
    const std::optional<SidebarItem> item = model_.item(index.row());
    if (item && std::holds_alternative<Stage>(*item) &&
        !session_.canEnter(std::get<Stage>(*item))) {
        return QItemSelectionModel::NoUpdate;
    }
    return QListView::selectionCommand(index, event);
}

void SidebarView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        emit enterScreen();
        return;
    }
    QListView::keyPressEvent(event);
}

// Tab first offers the focus to the screen. If whoever handles the signal has moved it by the time
// emit returns, the key is done; otherwise, and for Shift+Tab, the usual focus order applies.
bool SidebarView::focusNextPrevChild(bool next) {
    if (next) {
        emit enterScreen();
        if (!hasFocus()) return true;
    }
    return QListView::focusNextPrevChild(next);
}

void SidebarView::picked(const QModelIndex& index) {
    if (syncing_) return;
    // Runs before syncing_ is set, so a change signal from the session can still reach
    // syncSelection.
    model_.pick(model_.item(index.row()));
    // The highlight follows the session; the keyboard stays where the user went.
    syncing_ = true;
    const int row = model_.rowOf(model_.selection());
    if (row >= 0) {
        // Changes the highlight but not the current index: after a refused stage the highlight
        // returns to the session's entry while the arrow keys go on from the refused row.
        selectionModel()->select(model_.index(row), QItemSelectionModel::ClearAndSelect);
    }
    syncing_ = false;
}

void SidebarView::syncSelection() {
    if (syncing_) return;
    syncing_ = true;
    const int row = model_.rowOf(model_.selection());
    if (row >= 0) {
        const QModelIndex index = model_.index(row);
        // Setting the current index also moves the keyboard position. Skipping it when the right
        // row is highlighted lets the user rest on a blocked stage while the session sends
        // changes.
        if (!selectionModel()->isSelected(index)) {
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        }
    } else {
        // The session's selection has no row, so no entry may look selected.
        selectionModel()->clearSelection();
    }
    syncing_ = false;
}

}  // namespace pallisto::app
