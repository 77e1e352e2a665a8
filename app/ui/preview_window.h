// The preview of one plan item: a raster image, the start of a text (SVG included, shown as
// the XML it is), or the item's facts with a button that opens it in its usual application
// when it is a document, an image, a sound, a video or a plain text. Only regular files are
// ever read, a preview never runs anything, and the window never waits for a preview task.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>

#include "app/model/localizer.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace pallisto::app {

// What the preview found at a path.
struct PreviewContent {
    enum class Kind { image, text, facts, gone };
    Kind kind = Kind::facts;
    QImage image;
    QString text;
    // The text is only the start of the file.
    bool truncated = false;
    // The file may be handed to its usual application.
    bool canOpen = false;
    QString mimeName;
    // The identity of the file read, checked again before it is opened.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The most of a text file shown.
inline constexpr std::int64_t previewTextBytes = 64 * 1024;
// The largest image the decoder may allocate, in megabytes (set for the whole program when a
// preview window is made; Qt's own default otherwise). A preview decodes no picture of more
// pixels than fit in it at four bytes each.
inline constexpr int previewImageLimitMb = 256;

// Reads the item at `path` for a preview, images scaled to fit `box`. Links, FIFOs, sockets,
// devices and folders are never opened; a regular file is opened without following links and
// without blocking, then checked again through its descriptor. Only raster formats are decoded,
// each by its own decoder (never one chosen from the content), within the decoder's memory
// limit; SVG, which may name other files and embed compressed images, is shown as text. Safe
// on any thread.
PreviewContent readPreview(const QString& path, QSize box);

// The image decoder a raster type is read with, or empty for a type that is not decoded.
QByteArray rasterFormat(const QString& mimeName);

// Whether a type of file may be opened by its usual application: only documents, images,
// sounds, videos and plain texts, never a program, a script, a package, a disk image, a
// shortcut or a page a browser would run (HTML, SVG).
bool mayOpenType(const QString& mimeName);

// Whether the item at `path` is still the regular, non-executable file `content` was read
// from (looked at without following a link).
bool stillTheFileShown(const QString& path, const PreviewContent& content);

// One non-modal window, titled with the file name; Escape closes it.
class PreviewWindow final : public QWidget {
    Q_OBJECT

  public:
    explicit PreviewWindow(QWidget* parent = nullptr);
    // Leaves a preview task that is still reading to end on its own.
    ~PreviewWindow() override;

    // Shows the item at `path`; `facts` are the lines shown when there is no preview (path,
    // size, reasons). A task still reading the item before is abandoned: its result is
    // dropped when it comes.
    void showItem(const QString& path, const QStringList& facts, const Strings& strings);
    const QString& path() const { return path_; }
    // The content shown last (for tests).
    const PreviewContent& content() const { return content_; }
    // True while the content of the item shown is being read.
    bool loading() const { return loading_; }
    // Hands the item to its usual application when it is still the file shown (as the open
    // button does); false when it was refused.
    bool openShown();

  signals:
    // The window was closed (Escape, the window's close button, or closePreview()).
    void closed();
    // The content was read and shown.
    void loaded();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showContent();
    // The image shrunk to the room it has, never enlarged.
    void fitImage();

    QString path_;
    QStringList facts_;
    Strings strings_;
    PreviewContent content_;
    // Counts the items shown, so that a result for an earlier one is known and dropped.
    std::uint64_t shown_ = 0;
    bool loading_ = false;
    QStackedWidget* pages_;
    QLabel* image_;
    QPlainTextEdit* text_;
    QLabel* note_;
    QLabel* factsLabel_;
    QPushButton* open_;
};

}  // namespace pallisto::app
