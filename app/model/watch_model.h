// SPDX-License-Identifier: GPL-3.0-or-later
// The setup screen's "tidy this folder automatically": whether the chosen source is watched,
// when its last automatic batch ran, and turning the watch on (with the screen's options) or
// off through the same core calls as pallisto-cli watch enable and disable. What it shows is
// read from the source's watch folder when the source or the earlier runs change, never on a
// redraw.
#pragma once

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/session_types.h"
#include "core/records.h"
#include "core/watch_folder.h"

namespace pallisto::app {

class SessionModel;

// What is known of the chosen source's watch.
struct WatchState {
    bool active = false;                       // options are stored for the source
    std::optional<TimePoint> lastBatch;        // its newest finished batch
    bool needsAttention = false;               // a batch stopped on trouble and waits for the user
    std::optional<std::int64_t> everyMinutes;  // a periodic timer instead of watching changes
    // The screen's options are not those the watch stores (switching off and on takes them).
    bool optionsDiffer = false;
    friend bool operator==(const WatchState&, const WatchState&) = default;
};

// The options a batch of the session's source would run with: the chosen folders canonical,
// the filters in place mode only (as the manual scan uses them), the settle time.
WatchOptions watchOptionsOf(const SessionModel& session);

class WatchModel final : public QObject {
    Q_OBJECT

  public:
    explicit WatchModel(SessionModel& session, QObject* parent = nullptr);

    const WatchState& state() const { return state_; }
    // Why the last switch did not take effect (or took effect only in part); cleared by the
    // next switch and by a change of source.
    const std::optional<Message>& error() const { return error_; }
    // A source is chosen and no task runs: the switch may be used.
    bool available() const;

    // Turns the watch of the chosen source on with the screen's options, or off. Refusals (a
    // risky folder, a plan check) leave the watch as it was and set `error`.
    void setEnabled(bool enabled);
    // Reads the source's watch folder again.
    void refresh();

  signals:
    void changed();

  private:
    void setError(std::optional<Message> error);
    void compareOptions();

    SessionModel& session_;
    std::optional<WatchOptions> stored_;
    WatchState state_;
    std::optional<Message> error_;
    std::optional<std::string> shownSource_;
};

}  // namespace pallisto::app
