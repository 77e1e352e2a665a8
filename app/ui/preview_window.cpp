#include "app/ui/preview_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "app/model/string_keys.h"
#include "app/ui/style.h"
#include "core/sys.h"

namespace pallisto::app {

namespace {

// How long the program's end waits for preview tasks still reading.
constexpr int previewExitWaitMs = 2000;

// Cuts a trailing UTF-8 sequence that the byte limit split.
QByteArray wholeCharacters(QByteArray bytes) {
    // Steps back over continuation bytes to the lead byte, then compares the length that byte
    // announces with what is there. An array ending in E2 82 has a lead needing 3 bytes and only 2
    // present, so both are cut; ending in E2 82 AC it stays whole.
    qsizetype end = bytes.size();
    qsizetype lead = end - 1;
    while (lead >= 0 && lead >= end - 4 &&
           (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead < 0) return bytes;
    const auto c = static_cast<unsigned char>(bytes[lead]);
    const qsizetype need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (end - lead < need) bytes.truncate(lead);
    return bytes;
}

// The threads that read previews: a pool of their own that no window waits for. Only the
// program's end gives them a moment to finish, since a task still inside Qt when its globals
// go would crash the exit; one that does not end by then is left behind.
QThreadPool& previewPool() {
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(4);
        qAddPostRoutine([] { previewPool().waitForDone(previewExitWaitMs); });
        return made;
    }();
    return *pool;
}

}  // namespace

QByteArray rasterFormat(const QString& mimeName) {
    static const std::pair<const char*, const char*> formats[] = {
        {"image/png", "png"},    {"image/jpeg", "jpeg"},
        {"image/gif", "gif"},    {"image/bmp", "bmp"},
        {"image/webp", "webp"},  {"image/tiff", "tiff"},
        {"image/x-icon", "ico"}, {"image/vnd.microsoft.icon", "ico"},
    };
    for (const auto& [mime, format] : formats) {
        if (mimeName == QLatin1String(mime)) return QByteArray(format);
    }
    return {};
}

bool mayOpenType(const QString& mimeName) {
    // Types a viewer shows; each named exactly, since many a script or page inherits a text
    // type. SVG and HTML are left out: what opens them usually runs what they hold.
    static const char* const documents[] = {
        "application/pdf",
        "application/rtf",
        "application/epub+zip",
        "application/msword",
        "application/vnd.ms-excel",
        "application/vnd.ms-powerpoint",
        "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
        "application/vnd.openxmlformats-officedocument.presentationml.presentation",
        "application/vnd.oasis.opendocument.text",
        "application/vnd.oasis.opendocument.spreadsheet",
        "application/vnd.oasis.opendocument.presentation",
        "application/vnd.oasis.opendocument.graphics",
        "text/plain",
        "text/markdown",
        "text/csv",
    };
    for (const char* name : documents) {
        if (mimeName == QLatin1String(name)) return true;
    }
    if (mimeName.startsWith(QLatin1String("image/"))) {
        return !mimeName.startsWith(QLatin1String("image/svg"));
    }
    return mimeName.startsWith(QLatin1String("audio/")) ||
           mimeName.startsWith(QLatin1String("video/"));
}

bool stillTheFileShown(const QString& path, const PreviewContent& content) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    return ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & 0111) == 0 && static_cast<std::uint64_t>(st.st_dev) == content.device &&
           static_cast<std::uint64_t>(st.st_ino) == content.inode;
}

PreviewContent readPreview(const QString& path, QSize box) {
    PreviewContent content;
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    if (::lstat(native.constData(), &before) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) content.kind = PreviewContent::Kind::gone;
        return content;
    }
    if (!S_ISREG(before.st_mode)) return content;
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) content.kind = PreviewContent::Kind::gone;
        return content;
    }
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0 || !S_ISREG(after.st_mode) ||
        after.st_ino != before.st_ino || after.st_dev != before.st_dev) {
        return content;
    }

    QFile file;
    if (!file.open(fd.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        return content;
    }
    const QByteArray head = file.peek(previewTextBytes + 1);
    const QMimeType type =
        QMimeDatabase().mimeTypeForFileNameAndData(QFileInfo(path).fileName(), head);
    content.mimeName = type.name();
    content.canOpen = (after.st_mode & 0111) == 0 && mayOpenType(content.mimeName);
    content.device = static_cast<std::uint64_t>(after.st_dev);
    content.inode = static_cast<std::uint64_t>(after.st_ino);

    if (const QByteArray format = rasterFormat(type.name()); !format.isEmpty()) {
        // The type's own decoder only: content that claims another format is not decoded.
        QImageReader reader(&file, format);
        reader.setAutoDetectImageFormat(false);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // The decoder's memory limit in pixels: a picture larger than that is not decoded at
        // all, not even scaled down row by row, which would take as long as the whole.
        const qint64 pixels = size.isValid() ? qint64(size.width()) * size.height() : 0;
        if (pixels > qint64(previewImageLimitMb) * 1024 * 1024 / 4) return content;
        if (reader.canRead()) {
            if (size.isValid() && box.isValid() &&
                (size.width() > box.width() || size.height() > box.height())) {
                reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
            }
            QImage image = reader.read();
            if (!image.isNull()) {
                content.kind = PreviewContent::Kind::image;
                content.image = std::move(image);
                return content;
            }
        }
        return content;
    }
    if (head.contains('\0')) return content;
    if (type.inherits(QStringLiteral("text/plain")) || head.isEmpty()) {
        content.kind = PreviewContent::Kind::text;
        content.truncated = head.size() > previewTextBytes;
        const QByteArray shown =
            content.truncated ? wholeCharacters(head.left(previewTextBytes)) : head;
        content.text = QString::fromUtf8(shown);
    }
    return content;
}

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("previewWindow"));
    // The decoder refuses images that would need more memory than this.
    QImageReader::setAllocationLimit(previewImageLimitMb);
    resize(640, 480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    pages_ = new QStackedWidget(this);
    image_ = new QLabel(this);
    // The picture follows the window's size, not the other way round.
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    image_->setMinimumSize(1, 1);
    image_->installEventFilter(this);
    image_->setAlignment(Qt::AlignCenter);
    image_->setTextFormat(Qt::PlainText);
    image_->setObjectName(QStringLiteral("previewImage"));
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setObjectName(QStringLiteral("previewText"));
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* factsPage = new QWidget(this);
    auto* factsColumn = new QVBoxLayout(factsPage);
    factsLabel_ = new QLabel(factsPage);
    factsLabel_->setTextFormat(Qt::PlainText);
    factsLabel_->setWordWrap(true);
    factsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    factsLabel_->setObjectName(QStringLiteral("previewFacts"));
    open_ = new QPushButton(factsPage);
    open_->setObjectName(QStringLiteral("previewOpen"));
    factsColumn->addWidget(factsLabel_);
    factsColumn->addWidget(open_, 0, Qt::AlignLeft);
    factsColumn->addStretch(1);
    pages_->addWidget(image_);
    pages_->addWidget(text_);
    pages_->addWidget(factsPage);
    note_ = new QLabel(this);
    note_->setTextFormat(Qt::PlainText);
    note_->setObjectName(QStringLiteral("previewNote"));
    note_->setWordWrap(true);
    style::makeSecondary(*note_, true);
    column->addWidget(pages_, 1);
    column->addWidget(note_);
    connect(open_, &QPushButton::clicked, this, [this] { openShown(); });
}

// The watchers are children: they go with the window, and a watcher's end waits for nothing.
PreviewWindow::~PreviewWindow() = default;

bool PreviewWindow::openShown() {
    if (!content_.canOpen) return false;
    // Looked at again: what lies at the path now may not be what was read.
    if (!stillTheFileShown(path_, content_)) {
        note_->setText(strings_.text(key::previewChanged));
        open_->hide();
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path_));
}

void PreviewWindow::showItem(const QString& path, const QStringList& facts,
                             const Strings& strings) {
    path_ = path;
    facts_ = facts;
    strings_ = strings;
    setWindowTitle(QFileInfo(path).fileName());
    setAccessibleName(windowTitle());
    open_->setText(strings_.text(key::previewOpen));
    open_->setAccessibleName(open_->text());
    note_->clear();
    factsLabel_->setText(facts_.join(u'\n'));
    pages_->setCurrentIndex(2);
    open_->hide();
    content_ = PreviewContent{};
    const QSize box = QSize(1600, 1200);
    const std::uint64_t item = ++shown_;
    loading_ = true;
    // A task still reading an earlier item is left to end on its own; its watcher then drops
    // the result.
    auto* watcher = new QFutureWatcher<PreviewContent>(this);
    connect(watcher, &QFutureWatcher<PreviewContent>::finished, this, [this, watcher, item] {
        watcher->deleteLater();
        if (item != shown_) return;
        loading_ = false;
        content_ = watcher->result();
        showContent();
        emit loaded();
    });
    // The task gets its own copy of the path's characters, shared with nothing here.
    const QString unshared(path.constData(), path.size());
    watcher->setFuture(
        QtConcurrent::run(&previewPool(), [unshared, box] { return readPreview(unshared, box); }));
}

void PreviewWindow::showContent() {
    using Kind = PreviewContent::Kind;
    note_->clear();
    open_->hide();
    switch (content_.kind) {
        case Kind::image:
            pages_->setCurrentIndex(0);
            fitImage();
            break;
        case Kind::text:
            text_->setPlainText(content_.text);
            pages_->setCurrentIndex(1);
            if (content_.truncated) note_->setText(strings_.text(key::previewTruncated));
            break;
        case Kind::facts:
            factsLabel_->setText(facts_.join(u'\n'));
            note_->setText(strings_.text(key::previewNone));
            open_->setVisible(content_.canOpen);
            pages_->setCurrentIndex(2);
            break;
        case Kind::gone:
            factsLabel_->setText(facts_.join(u'\n'));
            note_->setText(strings_.text(key::previewGone));
            pages_->setCurrentIndex(2);
            break;
    }
}

void PreviewWindow::fitImage() {
    if (content_.kind != PreviewContent::Kind::image || content_.image.isNull()) return;
    const QSize room = image_->size();
    // Each fit starts from the image kept in content_, so shrinking the window and widening it
    // again loses no detail.
    QImage shown = content_.image;
    if (room.isValid() && (shown.width() > room.width() || shown.height() > room.height())) {
        shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    image_->setPixmap(QPixmap::fromImage(shown));
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == image_ && event->type() == QEvent::Resize) fitImage();
    return QWidget::eventFilter(watched, event);
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    emit closed();
}

}  // namespace pallisto::app
