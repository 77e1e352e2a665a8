// The two update controllers of this system: updates come from the package manager, or, when
// the "update.feed" setting names an https or file URL, a small feed says which version is
// newest. Neither ever downloads or runs anything.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "app/model/updates.h"

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
class QWidget;

namespace pallisto::app {

class Localizer;

inline constexpr char updateFeedSettingKey[] = "update.feed";

// What a check found, for the dialog.
struct UpdateNotice {
    enum class Kind { packageManager, available, upToDate, feedFailed, refused };
    Kind kind = Kind::feedFailed;
    QString text;
    // The download page, only for `available` with an https page.
    std::optional<QUrl> page;
};

// Shows a notice; the default opens a message box over the window.
using NoticePresenter = std::function<void(const UpdateNotice&)>;
NoticePresenter messageBoxPresenter(QWidget* window, Localizer& localizer);

class PackageManagerUpdateController final : public UpdateController {
  public:
    PackageManagerUpdateController(UpdaterDelegate& delegate, Localizer& localizer,
                                   NoticePresenter present);

  protected:
    void performCheck() override;
    void refused(const UpdateRefusal& refusal) override;

  private:
    Localizer& localizer_;
    NoticePresenter present_;
};

class FeedUpdateController final : public QObject, public UpdateController {
    Q_OBJECT

  public:
    static constexpr int timeoutMs = 10'000;
    static constexpr qint64 maxBytes = 64 * 1024;

    FeedUpdateController(UpdaterDelegate& delegate, Localizer& localizer, QUrl feed,
                         QString currentVersion, NoticePresenter present);
    ~FeedUpdateController() override;

    // Whether a text is a version this controller shows: digits separated by single dots.
    static bool isVersion(const QString& text);
    // -1, 0, 1 as a is older, equal or newer than b (both versions).
    static int compareVersions(const QString& a, const QString& b);
    // The notice for a feed's body.
    UpdateNotice noticeFor(const QByteArray& body) const;

  protected:
    void performCheck() override;
    void refused(const UpdateRefusal& refusal) override;

  private:
    void replyFinished();
    // A file feed, read here: only a regular file, opened without following a link and
    // without blocking, so a FIFO or a device named as the feed never holds up the window.
    void readFileFeed();
    void show(const UpdateNotice& notice);

    Localizer& localizer_;
    QUrl feed_;
    QString current_;
    NoticePresenter present_;
    std::unique_ptr<QNetworkAccessManager> network_;
    QPointer<QNetworkReply> reply_;
    bool oversized_ = false;
};

// The controller the settings ask for: the feed when "update.feed" is an https or file URL,
// else the package manager's.
Updates::ControllerFactory updateControllerFactory(QSettings& settings, Localizer& localizer,
                                                   NoticePresenter present);

}  // namespace pallisto::app
