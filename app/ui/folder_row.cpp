#include "app/ui/folder_row.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/model/review_types.h"
#include "app/ui/icons.h"
#include "app/ui/message_label.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace {
constexpr int titleColumn = 190;
constexpr int padding = 10;
}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // The ignored width policy keeps a long path from widening the row; the label takes what the
    // layout leaves it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(plainToolTip(text));
    // Otherwise taken from the tooltip, markup and all, and read aloud so.
    setAccessibleDescription(text);
    elide();
}

// Four ellipses wide whatever the text, so the row can still be made narrow when the path is long.
QSize ElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4,
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    // Cuts from full_ rather than the shown text, so characters come back when the label grows.
    // The clamp covers margins wider than the label.
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width())));
}

QString displayPath(const std::string& path) {
    return escapedControls(QFile::decodeName(QByteArray::fromStdString(path)));
}

std::optional<std::string> droppedFolder(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    // The first URL decides: a file followed by a folder gives nothing.
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty() || !urls.constFirst().isLocalFile()) return std::nullopt;
    const QString path = urls.constFirst().toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isDir()) return std::nullopt;
    return QFile::encodeName(path).toStdString();
}

MessageLabel* makeProblemLine(QLabel*& text, QWidget* parent) {
    auto* line = new MessageLabel(parent);
    text = &line->textLabel();
    return line;
}

FolderRow::FolderRow(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    box_ = new QWidget(this);
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(padding, padding, padding, padding);
    title_ = new QLabel(box_);
    title_->setTextFormat(Qt::PlainText);
    title_->setFixedWidth(titleColumn);
    title_->setWordWrap(true);
    path_ = new ElidedLabel(box_);
    path_->setObjectName(QStringLiteral("path"));
    button_ = new QPushButton(box_);
    button_->setObjectName(QStringLiteral("choose"));
    row->addWidget(title_);
    row->addWidget(path_, 1);
    row->addWidget(button_);
    column->addWidget(box_);

    messageRow_ = makeProblemLine(message_, this);
    messageRow_->setObjectName(QStringLiteral("folderMessage"));
    column->addWidget(messageRow_);
    messageRow_->hide();

    connect(button_, &QPushButton::clicked, this, [this] {
        if (choose && !frozen_) choose();
    });
}

void FolderRow::setContent(const Content& content) {
    title_->setText(content.title);
    button_->setText(content.chooseLabel);
    placeholder_ = !content.folder;
    const QString path = content.folder ? displayPath(*content.folder) : QString();
    path_->setFullText(content.folder ? path : content.placeholder);
    if (placeholder_) {
        style::makeSecondary(*path_);
    } else {
        // Undoes the secondary colour that an earlier placeholder left on the label.
        path_->setPalette(QPalette());
    }
    setAccessibleName(content.title + QStringLiteral(": ") + path);
    button_->setAccessibleName(content.chooseLabel);
    button_->setAccessibleDescription(content.title);
    message_->setText(content.message.value_or(QString()));
    messageRow_->setVisible(content.message.has_value());
}

void FolderRow::setFrozen(bool frozen) {
    frozen_ = frozen;
    button_->setEnabled(!frozen);
    // A drag may be hovering when the row freezes, so its highlight is cleared here.
    if (frozen) setTargeted(false);
}

QString FolderRow::pathText() const {
    return placeholder_ ? QString() : path_->fullText();
}

QRect FolderRow::borderRect() const {
    return box_->geometry().adjusted(0, 0, -1, -1);
}

void FolderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::Highlight);
    if (!targeted_) {
        color = style::secondaryColor();
        color.setAlphaF(0.5);
    }
    QPen pen(color, 1);
    pen.setDashPattern({4, 4});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-wide pen on whole pixels: a box 400 wide at 0 gives a
    // borderRect 399 wide and an outline from 0.5 to 398.5, which inks 0 to 399.
    painter.drawRoundedRect(QRectF(borderRect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void FolderRow::setTargeted(bool targeted) {
    if (targeted_ == targeted) return;
    targeted_ = targeted;
    update();
}

void FolderRow::dragEnterEvent(QDragEnterEvent* event) {
    if (frozen_ || !drop || !droppedFolder(event->mimeData())) {
        event->ignore();
        return;
    }
    setTargeted(true);
    event->acceptProposedAction();
}

void FolderRow::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    event->accept();
}

void FolderRow::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight has to go here. The frozen flag is
    // tested again because it can change after the drag entered.
    setTargeted(false);
    const std::optional<std::string> folder =
        frozen_ ? std::nullopt : droppedFolder(event->mimeData());
    if (!folder || !drop) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    drop(*folder);
}

void FolderRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

}  // namespace pallisto::app
