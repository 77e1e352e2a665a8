// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/watch_model.h"

#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/session.h"
#include "core/setup_check.h"
#include "core/watch_units.h"

namespace pallisto::app {

namespace {

// The canonical path of a chosen folder, or nothing when it cannot be resolved now.
std::optional<std::string> canonical(const std::optional<std::string>& folder) {
    if (!folder) return std::nullopt;
    try {
        return canonicalURL(*folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Reads what the watch folder of `source` holds and hands its options back through `stored`.
// `stored` is emptied first, so options of a previously shown source cannot survive an early
// return or an exception. A folder without options leaves `active` false but can still supply the
// last batch and the attention flag.
WatchState stateOf(const std::string& source, std::optional<WatchOptions>& stored) {
    WatchState state;
    stored.reset();
    try {
        const std::string folder = Watch::folderFor(source);
        if (!isDirectory(folder)) return state;
        if (std::optional<WatchOptions> options = Watch::readOptions(folder)) {
            state.active = true;
            state.everyMinutes = options->everyMinutes;
            stored = std::move(options);
        }
        const auto runs = Workflow::archivedRuns(folder, 1);
        if (!runs.empty()) state.lastBatch = runs.front().date;
        state.needsAttention = Watch::attention(folder).has_value();
    } catch (const std::exception&) {
        // An untrusted or unreadable watch folder shows as not watched; switching on says why.
    }
    return state;
}

}  // namespace

// Builds watch options from what the screen shows. A destination is taken only outside root mode,
// the exclude and age filters only inside it, so a value left over from the other mode does not
// count as a difference. `everyMinutes` is not set here, so a caller that compares with stored
// options must copy it over first.
WatchOptions watchOptionsOf(const SessionModel& session) {
    WatchOptions options;
    // An unresolvable source keeps its path as given, and no source at all becomes an empty
    // string.
    options.source = canonical(session.source()).value_or(session.source().value_or(""));
    options.root = session.rootMode();
    if (!options.root && session.destination())
        options.dest = canonical(session.destination()).value_or(*session.destination());
    if (options.root) {
        options.exclude = parseExcludeText(session.setup().excludeText());
        options.olderThanDays = parseOlderThanText(session.setup().olderThanText());
    }
    options.settle = session.setup().settle();
    return options;
}

WatchModel::WatchModel(SessionModel& session, QObject* parent)
    : QObject(parent), session_(session) {
    // These two signals reread the watch folder; the ones connected below only compare options
    // already in memory.
    connect(&session_, &SessionModel::sourceChanged, this, &WatchModel::refresh);
    // A batch finished or undone shows among the earlier runs, which the session reads anew.
    connect(&session_, &SessionModel::earlierRunsChanged, this, &WatchModel::refresh);
    // The options the screen shows, against the stored ones.
    for (auto signal : {&SessionModel::destinationChanged, &SessionModel::rootModeChanged}) {
        connect(&session_, signal, this, &WatchModel::compareOptions);
    }
    for (auto signal : {&SetupFlow::excludeTextChanged, &SetupFlow::olderThanTextChanged,
                        &SetupFlow::settleTextChanged}) {
        connect(&session_.setup(), signal, this, &WatchModel::compareOptions);
    }
    refresh();
}

bool WatchModel::available() const {
    return session_.source().has_value() && !session_.taskRunning();
}

// Rereads everything from disk and emits changed() at most once, after all fields are updated. An
// error is dropped only when the resolved source changes, so one just set by setEnabled() stays
// visible when this runs for the same folder.
void WatchModel::refresh() {
    const std::optional<std::string> source = canonical(session_.source());
    WatchState state = source ? stateOf(*source, stored_) : WatchState{};
    // stateOf() empties stored_ itself, but it is not called without a source.
    if (!source) stored_.reset();
    // The period is the tool's option alone; the screen's options are compared without it.
    if (stored_) {
        WatchOptions shown = watchOptionsOf(session_);
        // With a stored period of 30 minutes, for example, the shown options get 30 too, so only
        // the other fields can make them differ.
        shown.everyMinutes = stored_->everyMinutes;
        state.optionsDiffer = shown != *stored_;
    }
    bool emitChange = false;
    if (source != shownSource_) {
        shownSource_ = source;
        if (error_) {
            error_.reset();
            emitChange = true;
        }
    }
    if (state != state_) {
        state_ = std::move(state);
        emitChange = true;
    }
    if (emitChange) emit changed();
}

void WatchModel::compareOptions() {
    if (!stored_) return;
    WatchOptions shown = watchOptionsOf(session_);
    shown.everyMinutes = stored_->everyMinutes;
    const bool differ = shown != *stored_;
    // Only a flip is announced: if the settle time alone goes from the stored 5 to 7, changed() is
    // emitted; from 7 to 8 it is not; back to 5 it is again.
    if (differ == state_.optionsDiffer) return;
    state_.optionsDiffer = differ;
    emit changed();
}

// Emits nothing; the caller has to announce the change.
void WatchModel::setError(std::optional<Message> error) {
    error_ = std::move(error);
}

// Switches the watch on or off for the current source and keeps the outcome as the error, where
// success clears an earlier one. The state itself is not assumed from the request but read back
// through refresh().
void WatchModel::setEnabled(bool enabled) {
    if (!available()) return;
    std::optional<Message> error;
    try {
        if (enabled) {
            const WatchOptions options = watchOptionsOf(session_);
            if (!options.root && !options.dest) {
                error = Message::ofKey(key::watchNeedsDestination);
            } else if (SetupCheck::sourceRisk(options.source)) {
                // The screen shows the risk above; the watch refuses it whatever was accepted.
                error = Message::ofKey(key::watchRefusedRisk);
            } else if (!WatchUnits::enable(options).managerEnabled) {
                error = Message::ofKey(key::watchNoManager);
            }
        } else if (const std::optional<std::string> source = canonical(session_.source())) {
            // The units are addressed by the resolved path, the same form refresh() uses to find
            // the watch folder.
            if (!WatchUnits::disable(*source).managerReached)
                error = Message::ofKey(key::watchDisableFailed);
        }
    } catch (const WatchError& refusal) {
        error = Message::ofKey(key::watchRefused, {QString::fromStdString(refusal.what())});
    } catch (...) {
        error = Message::error(std::current_exception());
    }
    // Compared before setError() moves the new value away and overwrites the old one.
    const bool errorChanged = error != error_;
    setError(std::move(error));
    const WatchState before = state_;
    refresh();
    // refresh() has already emitted if the state changed, so an error change is announced here
    // only when the state stayed the same.
    if (errorChanged && state_ == before) emit changed();
}

}  // namespace pallisto::app
