// The one way a failure is shown on the run screens and beside the setup screen's choices: the
// warning icon and red plain text, inline, hidden while there is nothing to say.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace pallisto::app {

class MessageLabel final : public QWidget {
    Q_OBJECT

  public:
    explicit MessageLabel(QWidget* parent = nullptr);

    // Shows the text, or hides the line when absent.
    void setMessage(const std::optional<QString>& text);
    // The icon's accessible name (what the icon means, in the interface language).
    void setIconName(const QString& name);

    QLabel& textLabel() { return *text_; }

  private:
    QLabel* icon_;
    QLabel* text_;
    bool iconNamed_ = false;
};

}  // namespace pallisto::app
