// The settings popover: the interface language and the appearance, bound both ways to the
// Localizer, which stores and applies a choice at once.
#pragma once

#include <QFrame>

class QComboBox;
class QLabel;

namespace pallisto::app {

class Localizer;

class SettingsView final : public QFrame {
    Q_OBJECT

  public:
    explicit SettingsView(Localizer& localizer, QWidget* parent = nullptr);

    // Opens beside `anchor` (its trailing edge), or closes when open.
    void toggleBeside(QWidget* anchor);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void retranslate();
    void readLocalizer();

    Localizer& localizer_;
    QLabel* languageLabel_;
    QLabel* appearanceLabel_;
    QLabel* note_;
    QComboBox* language_;
    QComboBox* appearance_;
};

// Ctrl+, : the same on every desktop (the standard Preferences key differs between them).
QKeySequence settingsShortcut();

}  // namespace pallisto::app
