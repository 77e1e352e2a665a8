// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ui/watch_switch.h"

#include <QCheckBox>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "app/model/localizer.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/model/watch_model.h"
#include "app/ui/folder_row.h"
#include "app/ui/message_label.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace {

// Plain text format keeps characters such as < in a label from being read as markup.
QLabel* wrappingLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// Creates the model and the widgets before connecting anything, because refresh uses them all. The
// closing refresh gives the widgets their first texts and state.
WatchSwitch::WatchSwitch(SessionModel& session, Localizer& localizer, QWidget* parent)
    : QWidget(parent), session_(session), localizer_(localizer) {
    setObjectName(QStringLiteral("watchSwitch"));
    setMaximumWidth(560);
    model_ = new WatchModel(session_, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    toggle_ = new QCheckBox(this);
    toggle_->setObjectName(QStringLiteral("watchToggle"));
    column->addWidget(toggle_);
    // The indent lines the texts up with the check box's label.
    const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, toggle_) +
                       style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, toggle_);
    status_ = wrappingLabel(this);
    status_->setObjectName(QStringLiteral("watchStatus"));
    status_->setContentsMargins(indent, 0, 0, 0);
    column->addWidget(status_);
    // error_ is the whole line that refresh shows or hides; errorText_ is the label in it that
    // takes the message.
    error_ = makeProblemLine(errorText_, this);
    error_->setObjectName(QStringLiteral("watchError"));
    error_->setContentsMargins(indent, 0, 0, 0);
    column->addWidget(error_);
    note_ = wrappingLabel(this);
    note_->setContentsMargins(indent, 0, 0, 0);
    column->addWidget(note_);

    // `clicked`, not `toggled`: only the user's own click switches; a redraw that sets the
    // box from the model does not.
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) {
        // The click has already flipped the box, whatever the model decides. The refresh that
        // follows sets it back to state.active.
        model_->setEnabled(on);
        refresh();  // a refused switch springs back
    });
    connect(model_, &WatchModel::changed, this, &WatchSwitch::refresh);
    connect(&session_, &SessionModel::changed, this, &WatchSwitch::refresh);
    connect(&localizer_, &Localizer::stringsChanged, this, &WatchSwitch::refresh);
    refresh();
}

// Runs after a click and on changes of the model, the session or the language, and derives the
// whole widget from their current state.
void WatchSwitch::refresh() {
    const Strings& s = localizer_.strings();
    const WatchState& state = model_->state();
    // Without a source folder in the session the whole switch disappears; with one, an unavailable
    // model only greys out the box.
    setVisible(session_.source().has_value());
    toggle_->setText(s.text(key::watchSwitch));
    toggle_->setAccessibleName(toggle_->text());
    toggle_->setChecked(state.active);
    toggle_->setEnabled(model_->available());

    QString status;
    if (!state.active) {
        status = s.text(key::watchOff);
    } else {
        // With an interval of 15 minutes the text names the 15; without an interval the general
        // text is used. The last batch follows on the same line, and is mentioned only while
        // watching is on.
        status = state.everyMinutes ? s.text(key::watchOnEvery, {*state.everyMinutes})
                                    : s.text(key::watchOn);
        status += QLatin1Char(' ');
        status += state.lastBatch
                      ? s.text(key::watchLast, {runDateLong(*state.lastBatch, s.locale())})
                      : s.text(key::watchLastNever);
    }
    // Each on a line of its own: they ask for something.
    if (state.optionsDiffer) status += QLatin1Char('\n') + s.text(key::watchOptionsDiffer);
    if (state.needsAttention) status += QLatin1Char('\n') + s.text(key::watchAttention);
    status_->setText(status);
    // Applied again at each redraw, so the colour follows the colour scheme in effect.
    style::makeSecondary(*status_);
    // Gives screen readers the status together with the check box, including the lines that ask
    // for something.
    toggle_->setAccessibleDescription(status);

    const std::optional<Message>& error = model_->error();
    // The text is cleared when the error is gone, so no old message stays in the hidden line.
    errorText_->setText(error ? messageText(s, *error) : QString());
    error_->setVisible(error.has_value());
    note_->setText(s.text(key::watchNote));
    style::makeSecondary(*note_, true);
}

}  // namespace pallisto::app
