#include "app/ui/earlier_run_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/localizer.h"
#include "app/model/review_types.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/folder_row.h"
#include "app/ui/message_label.h"
#include "app/ui/run_parts.h"
#include "app/ui/style.h"

namespace pallisto::app {

using namespace run_parts;

namespace {

const ArchivedRun* findRun(const SessionModel& session, const std::string& id) {
    for (const ArchivedRun& run : session.earlierRuns()) {
        if (run.id() == id) return &run;
    }
    return nullptr;
}

}  // namespace

EarlierRunView::EarlierRunView(SessionModel& session, Localizer& localizer, std::string id,
                               QWidget* parent)
    : RunScreen(session, localizer, parent), id_(std::move(id)) {
    setObjectName(QStringLiteral("earlierRun"));
    QWidget* content = title_->parentWidget();
    details_ = new QWidget(content);
    details_->setObjectName(QStringLiteral("earlierDetails"));
    auto* detailColumn = new QVBoxLayout(details_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(10);
    count_ = wrappingLabel(details_);
    count_->setObjectName(QStringLiteral("earlierCount"));
    detailColumn->addWidget(count_);
    auto addRow = [&](QLabel*& name, ElidedLabel*& value) {
        QWidget* row = hbox(details_, 12);
        name = new QLabel(row);
        name->setTextFormat(Qt::PlainText);
        name->setMinimumWidth(120);
        value = new ElidedLabel(row);
        rowOf(row)->addWidget(name);
        rowOf(row)->addWidget(value, 1);
        detailColumn->addWidget(row);
        return row;
    };
    addRow(sourceLabel_, source_);
    source_->setObjectName(QStringLiteral("earlierSource"));
    destinationRow_ = addRow(destinationLabel_, destination_);
    destination_->setObjectName(QStringLiteral("earlierDestination"));
    note_ = wrappingLabel(details_);
    detailColumn->addWidget(note_);
    QWidget* undoRow = hbox(details_, 8);
    undo_ = new QPushButton(undoRow);
    undo_->setObjectName(QStringLiteral("undoButton"));
    undoing_ = busyIndicator(undoRow);
    rowOf(undoRow)->addWidget(undo_);
    rowOf(undoRow)->addWidget(undoing_);
    rowOf(undoRow)->addStretch(1);
    detailColumn->addWidget(undoRow);
    column_->addWidget(details_);
    connect(undo_, &QPushButton::clicked, this, [this] {
        // The run is looked up again: the list may have changed since the screen was drawn.
        if (const ArchivedRun* run = findRun(session_, id_)) {
            const ArchivedRun copy = *run;
            session_.run().prepareUndo(copy);
        }
    });
    column_->addWidget(message_);
    undoReport_ = new UndoReportView(content);
    column_->addWidget(undoReport_);
    column_->addStretch(1);
    follow();
}

void EarlierRunView::refresh() {
    const Strings& s = localizer_.strings();
    const ArchivedRun* run = findRun(session_, id_);
    details_->setVisible(run != nullptr);
    if (run) {
        title_->setFont(style::titleFont());
        title_->setText(runDateLong(run->date, s.locale()));
        count_->setText(s.text(key::groupCount, {run->moves}));
        sourceLabel_->setText(s.text(key::inspPath));
        source_->setFullText(run->sourceFolder ? displayPath(*run->sourceFolder) : QString());
        source_->setAccessibleName(sourceLabel_->text() + QStringLiteral(": ") +
                                   source_->fullText());
        destinationRow_->setVisible(run->destinationFolder.has_value());
        destinationLabel_->setText(s.text(key::inspGoesTo));
        destination_->setFullText(run->destinationFolder ? displayPath(*run->destinationFolder)
                                                         : QString());
        destination_->setAccessibleName(destinationLabel_->text() + QStringLiteral(": ") +
                                        destination_->fullText());
        note_->setText(s.text(key::verifyEarlierNote));
        style::makeSecondary(*note_, true);
        label(*undo_, s.text(key::undoButton));
        undo_->setEnabled(session_.run().busy() == Busy::none);
        undoing_->setVisible(session_.run().busy() == Busy::undoing);
        undoing_->setAccessibleName(s.text(key::verifyRestoring));
    }
    showRunError();
    // Only this run's undo is reported here.
    const bool ours = session_.run().undoResult() && session_.run().undoneRunID() == id_;
    // Undone, the run is no longer listed: the title says what became of it.
    if (!run) title_->setText(s.text(ours ? key::footerRestored : key::verifyEarlier));
    undoReport_->setVisible(ours);
    if (ours) undoReport_->setResult(*session_.run().undoResult(), s);
}

}  // namespace pallisto::app
