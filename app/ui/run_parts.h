// Small builders the run screens share (internal to app/ui).
#pragma once

#include <QString>

class QFont;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace pallisto::app::run_parts {

// A row without margins, its children `spacing` apart.
QWidget* hbox(QWidget* parent, int spacing);
QHBoxLayout* rowOf(QWidget* row);
// A plain-text label that wraps.
QLabel* wrappingLabel(QWidget* parent);
// A small indeterminate indicator of work in flight.
QProgressBar* busyIndicator(QWidget* parent);
QFont headlineFont();
// Every button of the screens is named by its text for the accessibility tree.
void label(QPushButton& button, const QString& text);

}  // namespace pallisto::app::run_parts
