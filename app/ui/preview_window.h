// The preview of one plan item: an image, the start of a text, or the item's facts with a
// button that opens it in its usual application. Only regular files are ever read, and a
// preview never runs anything.
#pragma once

#include <QFutureWatcher>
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
};

// The most of a text file shown.
inline constexpr std::int64_t previewTextBytes = 64 * 1024;
// The largest image the decoder may allocate, in megabytes (set for the whole program when a
// preview window is made; Qt's own default otherwise).
inline constexpr int previewImageLimitMb = 256;

// Reads the item at `path` for a preview, images scaled to fit `box`. Links, FIFOs, sockets,
// devices and folders are never opened; a regular file is opened without following links and
// without blocking, then checked again through its descriptor. Safe on any thread.
PreviewContent readPreview(const QString& path, QSize box);

// Whether a type of file may be opened by its usual application: no executable, library,
// shell script or desktop entry.
bool mayOpenType(const QString& mimeName);

// One non-modal window, titled with the file name; Escape closes it.
class PreviewWindow final : public QWidget {
    Q_OBJECT

  public:
    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Shows the item at `path`; `facts` are the lines shown when there is no preview (path,
    // size, reasons).
    void showItem(const QString& path, const QStringList& facts, const Strings& strings);
    const QString& path() const { return path_; }
    // The content shown last (for tests).
    const PreviewContent& content() const { return content_; }
    // True while the content is being read.
    bool loading() const { return watcher_.isRunning(); }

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
    QFutureWatcher<PreviewContent> watcher_;
    QStackedWidget* pages_;
    QLabel* image_;
    QPlainTextEdit* text_;
    QLabel* note_;
    QLabel* factsLabel_;
    QPushButton* open_;
};

}  // namespace pallisto::app
