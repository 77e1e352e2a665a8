/*
 * Answers a check for updates with a notice: a fixed text pointing to the package manager, or the
 * outcome of reading a small JSON feed. The factory at the end picks the controller from the
 * settings, and the controller hands its notices, refusals included, to a presenter such as the
 * message box here. A feed check takes a network path or a local file path; both keep the same
 * size limit and bring the body to noticeFor. A network check runs for as long as reply_ is set,
 * and oversized_ belongs to that one reply. A feed that cannot be read or understood ends as a
 * feedFailed notice.
 */
#include "app/ui/update_controllers.h"

#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/model/app_id.h"
#include "app/model/localizer.h"
#include "app/model/string_keys.h"

namespace pallisto::app {

// The returned function may outlive the window and the localizer, so it holds both through
// QPointer. Without the window the box simply has no parent; without the localizer nothing is
// shown. exec runs a nested event loop, so the caller continues only after the box is closed.
NoticePresenter messageBoxPresenter(QWidget* window, Localizer& localizer) {
    QPointer<QWidget> owner(window);
    QPointer<Localizer> texts(&localizer);
    return [owner, texts](const UpdateNotice& notice) {
        if (!texts) return;
        const Strings& s = texts->strings();
        QMessageBox box(notice.kind == UpdateNotice::Kind::feedFailed ? QMessageBox::Warning
                                                                      : QMessageBox::Information,
                        s.text(key::updateCheck), notice.text, QMessageBox::Ok, owner.data());
        // A refusal's text or a feed's version is shown as it is, never as markup.
        box.setTextFormat(Qt::PlainText);
        QPushButton* open = nullptr;
        // The second button exists only when there is a page. Otherwise open stays null, and the
        // null test after exec also guards the dereference of notice.page.
        if (notice.page) open = box.addButton(s.text(key::updateOpenPage), QMessageBox::AcceptRole);
        box.exec();
        if (open && box.clickedButton() == open) QDesktopServices::openUrl(*notice.page);
    };
}

PackageManagerUpdateController::PackageManagerUpdateController(UpdaterDelegate& delegate,
                                                               Localizer& localizer,
                                                               NoticePresenter present)
    : UpdateController(delegate), localizer_(localizer), present_(std::move(present)) {}

// Nothing is queried here. The text is looked up at each check, so it follows the language in
// effect at that moment.
void PackageManagerUpdateController::performCheck() {
    present_({UpdateNotice::Kind::packageManager,
              localizer_.strings().text(key::updatePackageManager),
              {}});
}

void PackageManagerUpdateController::refused(const UpdateRefusal& refusal) {
    present_({UpdateNotice::Kind::refused, refusal.description, {}});
}

FeedUpdateController::FeedUpdateController(UpdaterDelegate& delegate, Localizer& localizer,
                                           QUrl feed, QString currentVersion,
                                           NoticePresenter present)
    : UpdateController(delegate),
      localizer_(localizer),
      feed_(std::move(feed)),
      current_(std::move(currentVersion)),
      present_(std::move(present)),
      network_(std::make_unique<QNetworkAccessManager>()) {}

FeedUpdateController::~FeedUpdateController() {
    if (reply_) reply_->abort();
}

// Accepts one to six groups of one to nine digits. Nine digits fit easily in a long long, so
// compareVersions can convert a group without overflow. 1.10.2 matches; 1..2 and 1.2-beta do not.
bool FeedUpdateController::isVersion(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,5}$"));
    return pattern.match(text).hasMatch();
}

// Groups compare as numbers from the left and the first difference decides: 1.10 against 1.9 gives
// 1 because 10 is greater than 9, where a text comparison would say the opposite.
int FeedUpdateController::compareVersions(const QString& a, const QString& b) {
    const QStringList left = a.split(u'.');
    const QStringList right = b.split(u'.');
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing group counts as 0, so 1.2 and 1.2.0 are equal and 1.2.1 is newer than 1.2.
        const long long l = i < left.size() ? left[i].toLongLong() : 0;
        const long long r = i < right.size() ? right[i].toLongLong() : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

UpdateNotice FeedUpdateController::noticeFor(const QByteArray& body) const {
    const Strings& s = localizer_.strings();
    const UpdateNotice failed{UpdateNotice::Kind::feedFailed, s.text(key::updateFeedFailed), {}};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return failed;
    const QJsonObject feed = document.object();
    // A missing member, or one that is not a JSON string, becomes an empty text, which isVersion
    // refuses below.
    const QString version = feed.value(QStringLiteral("version")).toString();
    if (!isVersion(version) || !isVersion(current_)) return failed;
    // A feed older than the running version also counts as up to date: with 2.1 running, a feed
    // naming 2.0 yields upToDate with the text for 2.1.
    if (compareVersions(version, current_) <= 0) {
        return {UpdateNotice::Kind::upToDate, s.text(key::updateUpToDate, {current_}), {}};
    }
    UpdateNotice notice{UpdateNotice::Kind::available, s.text(key::updateAvailable, {version}), {}};
    const QUrl page(feed.value(QStringLiteral("page")).toString(), QUrl::StrictMode);
    // A page that fails this test does not spoil the notice. The new version is still announced,
    // only without a page to open.
    if (page.isValid() && page.scheme() == QStringLiteral("https") && !page.host().isEmpty()) {
        notice.page = page;
    }
    return notice;
}

void FeedUpdateController::readFileFeed() {
    const UpdateNotice failed{
        UpdateNotice::Kind::feedFailed, localizer_.strings().text(key::updateFeedFailed), {}};
    const QByteArray path = QFile::encodeName(feed_.toLocalFile());
    // O_NONBLOCK lets the open of a FIFO return at once even with no writer, so the type test
    // below gets its turn. O_NOFOLLOW refuses a link only in the last part of the path.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        show(failed);
        return;
    }
    QFile file;
    struct stat st {};
    // fstat looks at the opened descriptor, not the path, so the file tested is the file read. On
    // each of these failures the QFile has not taken the descriptor over, hence the explicit
    // close; after a successful open the QFile closes it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        show(failed);
        return;
    }
    // One byte beyond the limit is requested because the file may have grown since fstat: 65537
    // bytes read means too large, 65536 is still accepted.
    const QByteArray body = file.read(maxBytes + 1);
    show(body.size() > maxBytes ? failed : noticeFor(body));
}

void FeedUpdateController::performCheck() {
    // A second check during a running one is dropped; the notice of the first serves both.
    if (reply_) return;
    if (feed_.isLocalFile()) {
        // Shown from the event loop, as a reply from the network is.
        QTimer::singleShot(0, this, &FeedUpdateController::readFileFeed);
        return;
    }
    QNetworkRequest request(feed_);
    // A stalled transfer is aborted after this time and arrives in replyFinished as an ordinary
    // network error.
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    oversized_ = false;
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // total is -1 while the server gives no length, so the received count has to enforce the
        // limit too. The flag is set before abort because abort can emit finished, and so run
        // replyFinished, before it returns.
        if (received > maxBytes || total > maxBytes) {
            oversized_ = true;
            reply_->abort();
        }
    });
    connect(reply_, &QNetworkReply::finished, this, &FeedUpdateController::replyFinished);
}

void FeedUpdateController::replyFinished() {
    QNetworkReply* reply = reply_;
    // Cleared before any notice is shown, since a modal presenter keeps the event loop running and
    // a new check may start meanwhile. The reply is still emitting its signal here, so it is
    // deleted later and not at once.
    reply_ = nullptr;
    if (!reply) return;
    reply->deleteLater();
    const bool failed = oversized_ || reply->error() != QNetworkReply::NoError;
    const QByteArray body = failed ? QByteArray() : reply->read(maxBytes + 1);
    if (failed || body.size() > maxBytes) {
        show(
            {UpdateNotice::Kind::feedFailed, localizer_.strings().text(key::updateFeedFailed), {}});
        return;
    }
    show(noticeFor(body));
}

void FeedUpdateController::refused(const UpdateRefusal& refusal) {
    show({UpdateNotice::Kind::refused, refusal.description, {}});
}

void FeedUpdateController::show(const UpdateNotice& notice) {
    if (present_) present_(notice);
}

// The settings and the localizer are captured by reference and must outlive the returned factory.
// The setting is read when the factory is called, not when it is made.
Updates::ControllerFactory updateControllerFactory(QSettings& settings, Localizer& localizer,
                                                   NoticePresenter present) {
    return [&settings, &localizer,
            present](UpdaterDelegate& delegate) -> std::unique_ptr<UpdateController> {
        const QUrl feed(settings.value(QLatin1String(updateFeedSettingKey)).toString().trimmed(),
                        QUrl::StrictMode);
        // Other schemes, plain http among them, fall back to the package manager's controller, as
        // does text that is not a valid URL.
        const bool usable =
            feed.isValid() && (feed.scheme() == QStringLiteral("https") ||
                               (feed.scheme() == QStringLiteral("file") && feed.isLocalFile()));
        if (!usable) {
            return std::make_unique<PackageManagerUpdateController>(delegate, localizer, present);
        }
        return std::make_unique<FeedUpdateController>(delegate, localizer, feed,
                                                      QString::fromLatin1(appVersion), present);
    };
}

}  // namespace pallisto::app
