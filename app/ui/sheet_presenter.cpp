/*
 * Keeps one window-modal dialog in step with binding_.present(): sync opens or closes it, and
 * finished passes the user's own closing back through dismiss.
 */
#include "app/ui/sheet_presenter.h"

namespace pallisto::app {

SheetPresenter::SheetPresenter(QWidget& window, Binding binding, QObject* parent)
    : QObject(parent), window_(window), binding_(std::move(binding)) {}

SheetPresenter::~SheetPresenter() {
    closing_ = true;
    delete sheet_.data();
}

void SheetPresenter::sync() {
    const bool present = binding_.present();
    if (present && !sheet_) {
        sheet_ = binding_.build(&window_);
        sheet_->setWindowModality(Qt::WindowModal);
        connect(sheet_, &QDialog::finished, this, &SheetPresenter::finished);
        sheet_->open();
    } else if (!present && sheet_) {
        // close() can emit finished; the flag makes the handler ignore a closing that started
        // here.
        closing_ = true;
        QDialog* sheet = sheet_;
        sheet_ = nullptr;
        sheet->close();
        sheet->deleteLater();
        closing_ = false;
    }
}

void SheetPresenter::finished() {
    if (closing_ || !sheet_) return;
    QDialog* sheet = sheet_;
    // Cleared before dismiss, so a sync that follows finds no sheet to close.
    sheet_ = nullptr;
    sheet->deleteLater();
    if (binding_.present()) binding_.dismiss();
}

}  // namespace pallisto::app
