// SPDX-License-Identifier: GPL-3.0-or-later
// The setup screen's "Tidy this folder automatically": a switch for the chosen source's watch,
// whether it is on and when its last batch ran, what went wrong with the last switch, and the
// note on what a watch cannot see.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace pallisto::app {

class Localizer;
class SessionModel;
class WatchModel;

class WatchSwitch final : public QWidget {
    Q_OBJECT

  public:
    WatchSwitch(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);

    WatchModel& model() { return *model_; }

  private:
    void refresh();

    SessionModel& session_;
    Localizer& localizer_;
    WatchModel* model_;
    QCheckBox* toggle_;
    QLabel* status_;
    QWidget* error_;
    QLabel* errorText_;
    QLabel* note_;
};

}  // namespace pallisto::app
