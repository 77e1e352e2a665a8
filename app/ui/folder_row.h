// One folder of the setup screen: its title, the chosen path (or a placeholder) and a choose
// button inside a dashed border, with the folder's problem under it. Accepts a dropped folder.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/ui/message_label.h"

class QMimeData;
class QPushButton;

namespace pallisto::app {

// A one-line label that elides its text in the middle to fit.
class ElidedLabel final : public QLabel {
    Q_OBJECT

  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();
    QString full_;
};

// The first URL of a drop when it names a local folder (links followed); nothing otherwise.
std::optional<std::string> droppedFolder(const QMimeData* data);

class FolderRow final : public QWidget {
    Q_OBJECT

  public:
    explicit FolderRow(QWidget* parent = nullptr);

    struct Content {
        QString title;
        QString placeholder;
        QString chooseLabel;
        std::optional<std::string> folder;
        std::optional<QString> message;
    };
    void setContent(const Content& content);
    // While frozen the button is disabled and drops are refused.
    void setFrozen(bool frozen);

    std::function<void()> choose;
    std::function<void(const std::string&)> drop;

    QPushButton& chooseButton() { return *button_; }
    bool targeted() const { return targeted_; }
    // The chosen folder as shown; empty while the placeholder stands in for it.
    QString pathText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void setTargeted(bool targeted);
    QRect borderRect() const;

    QWidget* box_;
    QLabel* title_;
    ElidedLabel* path_;
    QPushButton* button_;
    QWidget* messageRow_;
    QLabel* messageIcon_;
    QLabel* message_;
    bool targeted_ = false;
    bool frozen_ = false;
    bool placeholder_ = true;
};

// A red problem line with the warning icon; `text` is set to its text label.
MessageLabel* makeProblemLine(QLabel*& text, QWidget* parent);

// A path as the file system holds it, for display.
QString displayPath(const std::string& path);

}  // namespace pallisto::app
