// Shows an item in the desktop's file manager: the file manager's own ShowItems call on the
// session bus, without waiting for it; when that fails or stays unanswered, the item's folder
// is opened instead. Nothing is ever run through a shell.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace pallisto::app {

class Revealer final : public QObject {
    Q_OBJECT

  public:
    // How long the file manager may take to answer.
    static constexpr int replyTimeoutMs = 5000;

    explicit Revealer(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                      QObject* parent = nullptr);

    // Asks for the item at `path` to be shown; returns at once.
    void reveal(const QString& path);

    // The ShowItems argument for a path: its file URL, fully encoded.
    static QString itemUri(const QString& path);

  signals:
    // The file manager showed the item, or its folder was opened.
    void revealed(const QString& path);
    // Neither worked; the screen says "reveal.failed".
    void failed(const QString& path);

  private:
    void openParent(const QString& path);

    QDBusConnection bus_;
};

}  // namespace pallisto::app
