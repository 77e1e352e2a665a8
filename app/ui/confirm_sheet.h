// The typed-count confirmation of an apply and an undo: a title, the lines that say what will
// happen, and a field where the user types the number of moves. The action is enabled exactly
// while the typed text confirms the count; Return in the field acts only then. Escape, the
// cancel button and the window's close button reject the dialog, which its presenter turns
// into a dismissal of the prepared value.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace pallisto::app {

class Localizer;
class SessionModel;
class Strings;

class ConfirmSheet : public QDialog {
    Q_OBJECT

  public:
    struct Content {
        QString title;
        QStringList lines;
        std::int64_t count = 0;
        QString action;
        std::function<void(const QString& typed)> onConfirm;
    };

    // The content is read again, in the new language, whenever the language changes; what
    // was typed stays.
    using ContentOf = std::function<Content(const Strings& strings)>;
    ConfirmSheet(Localizer& localizer, ContentOf contentOf, QWidget* parent = nullptr);

    std::int64_t count() const { return content_.count; }

  private:
    void retranslate();
    void typedChanged();
    void confirm();

    Localizer& localizer_;
    ContentOf contentOf_;
    Content content_;
    QLabel* title_;
    QVBoxLayout* lineColumn_;
    QLabel* typeCount_;
    QLineEdit* field_;
    QPushButton* action_;
    QPushButton* cancel_;
    QList<QLabel*> lines_;
};

// The apply's confirmation for the prepared apply (a resume's wording during a resume).
ConfirmSheet* makeApplySheet(SessionModel& session, Localizer& localizer, QWidget* parent);

// The undo's confirmation for the prepared undo; presented by the main window.
class UndoSheet final : public ConfirmSheet {
    Q_OBJECT

  public:
    UndoSheet(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);
};

}  // namespace pallisto::app
