// Shows a window-modal dialog exactly while a session value is present (the prepared undo, and
// later the prepared apply). A user's dismissal clears the value; a close because the value
// went away is no dismissal.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace pallisto::app {

class SheetPresenter final : public QObject {
    Q_OBJECT

  public:
    struct Binding {
        std::function<bool()> present;
        // The user dismissed the sheet.
        std::function<void()> dismiss;
        std::function<QDialog*(QWidget* parent)> build;
    };

    SheetPresenter(QWidget& window, Binding binding, QObject* parent = nullptr);
    ~SheetPresenter() override;

    // Opens or closes the sheet to match the value; call on each change of it.
    void sync();
    QDialog* sheet() const { return sheet_; }

  private:
    void finished();

    QWidget& window_;
    Binding binding_;
    QPointer<QDialog> sheet_;
    bool closing_ = false;
};

}  // namespace pallisto::app
