/*
 * Reads one file off the interface thread and shows it as an image, as text or as a list of facts.
 * PreviewWindow::showItem puts the facts up first and starts readPreview on a worker; when the
 * watcher reports the end, the result is stored in content_ and showContent picks the page.
 * readPreview starts from the facts kind and moves to another only on success or a missing path,
 * so unsupported or unreadable input falls back to the facts. The worker touches no widget: it
 * gets copies of its input and hands back a value.
 */
#include "app/ui/preview_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/model/string_keys.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace {

// Owns a descriptor until it is handed on.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor no longer closes
    // it.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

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

}  // namespace

bool mayOpenType(const QString& mimeName) {
    static const char* const refused[] = {"application/x-executable",
                                          "application/x-pie-executable",
                                          "application/x-sharedlib",
                                          "application/x-shellscript",
                                          "application/x-desktop",
                                          "application/x-ms-dos-executable",
                                          "application/vnd.microsoft.portable-executable"};
    // The name itself is compared as well as its ancestry, so a refused name counts even if the
    // type database does not know it, and a type derived from a refused one is refused too.
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeName);
    for (const char* name : refused) {
        const QString refusedName = QString::fromLatin1(name);
        if (mimeName == refusedName || (type.isValid() && type.inherits(refusedName))) return false;
    }
    return true;
}

PreviewContent readPreview(const QString& path, QSize box) {
    PreviewContent content;
    const QByteArray native = QFile::encodeName(path);
    struct stat before {};
    if (::lstat(native.constData(), &before) != 0) {
        // Only a missing path counts as gone; other failures, such as a denied lookup, keep the
        // facts kind.
        if (errno == ENOENT || errno == ENOTDIR) content.kind = PreviewContent::Kind::gone;
        return content;
    }
    if (!S_ISREG(before.st_mode)) return content;
    // The path may come to name something else after lstat. O_NOFOLLOW makes the open fail on a
    // link in the last component, O_NONBLOCK keeps a FIFO from stalling the worker, and the fstat
    // below must find the same inode and device.
    Descriptor fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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
    // One byte beyond the limit tells a file of exactly 65536 bytes from a longer one. Peeking
    // leaves the read position at the start, where the image reader needs it.
    const QByteArray head = file.peek(previewTextBytes + 1);
    const QMimeType type =
        QMimeDatabase().mimeTypeForFileNameAndData(QFileInfo(path).fileName(), head);
    content.mimeName = type.name();
    // Any execute bit, for owner, group or others, rules out opening, whatever the type.
    content.canOpen = (after.st_mode & 0111) == 0 && mayOpenType(content.mimeName);

    if (type.name().startsWith(QLatin1String("image/"))) {
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        if (reader.canRead()) {
            const QSize size = reader.size();
            // Scaling is asked for before decoding and only to shrink: an image of 4000 by 2000 in
            // a box of 1600 by 1200 comes out as 1600 by 800.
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
    // A zero byte marks the data as binary, even where its type inherits from plain text.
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
    // Closing only hides the window, so its owner can show another item in the same one.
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
    // Pages are later chosen by number, so this order is fixed: 0 image, 1 text, 2 facts.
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
    connect(&watcher_, &QFutureWatcher<PreviewContent>::finished, this, [this] {
        content_ = watcher_.result();
        showContent();
        emit loaded();
    });
    connect(open_, &QPushButton::clicked, this, [this] {
        if (content_.canOpen) QDesktopServices::openUrl(QUrl::fromLocalFile(path_));
    });
}

PreviewWindow::~PreviewWindow() {
    // A read still running is waited out, so destruction can block until it ends.
    watcher_.waitForFinished();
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
    // content_ still describes the previous item until the read ends, so the button stays hidden
    // meanwhile; its click handler would pair the old canOpen with the new path.
    open_->hide();
    const QSize box = QSize(1600, 1200);
    // Reads never overlap: this blocks the caller until an earlier one has finished.
    watcher_.waitForFinished();
    // The task gets its own copy of the path's characters, shared with nothing here.
    const QString unshared(path.constData(), path.size());
    watcher_.setFuture(QtConcurrent::run([unshared, box] { return readPreview(unshared, box); }));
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
