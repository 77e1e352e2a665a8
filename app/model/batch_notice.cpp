// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/batch_notice.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "app/model/app_instance.h"
#include "app/model/desktop_notifier.h"
#include "app/model/review_types.h"
#include "app/model/string_keys.h"
#include "app/model/task_watch.h"
#include "core/paths.h"
#include "core/session.h"
#include "core/watch_folder.h"

namespace pallisto::app {

namespace {

// Starts the mark of a told trouble. A mark without it stands for a told batch and holds the log
// of its run.
constexpr std::string_view troublePrefix = "trouble: ";

// Control characters in the folder's name are escaped before it goes into the notification's text.
QString shownName(const std::string& source) {
    const std::string_view name = lastComponent(source);
    return escapedControls(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (!qEnvironmentVariableIsEmpty(name)) return true;
    return false;
}

// Starts a window for `request`. Under the service manager the window gets a unit of its own
// (the notice's unit ends, and its processes with it, once this program does); elsewhere it is
// started detached.
void startWindow(const LaunchRequest& request) {
    if (!hasDisplay()) return;
    const QString self = QCoreApplication::applicationFilePath();
    QStringList arguments;
    if (request.undoLog)
        arguments << QStringLiteral("--undo") << QFile::decodeName(request.undoLog->c_str());
    // systemd sets INVOCATION_ID for the processes of a unit, which tells a start by the service
    // manager from one by hand.
    if (!qEnvironmentVariableIsEmpty("INVOCATION_ID")) {
        QStringList run{QStringLiteral("--user"), QStringLiteral("--quiet"),
                        QStringLiteral("--collect")};
        // The new unit runs with the service manager's environment, not this program's, so the
        // variables the window needs to reach the display are passed one by one.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_ACTIVATION_TOKEN"}) {
            if (!qEnvironmentVariableIsEmpty(name))
                run << QStringLiteral("--setenv=%1=%2")
                           .arg(QLatin1String(name), qEnvironmentVariable(name));
        }
        if (!request.activationToken.isEmpty())
            run << QStringLiteral("--setenv=XDG_ACTIVATION_TOKEN=") + request.activationToken;
        run << QStringLiteral("--") << self << arguments;
        QProcess systemdRun;
        systemdRun.start(QStringLiteral("systemd-run"), run);
        // Only a normal exit with code 0 within ten seconds counts as started. A missing
        // systemd-run or another failure goes on to the detached start below.
        if (systemdRun.waitForFinished(10000) && systemdRun.exitStatus() == QProcess::NormalExit &&
            systemdRun.exitCode() == 0)
            return;
    }
    QProcess window;
    window.setProgram(self);
    window.setArguments(arguments);
    if (!request.activationToken.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), request.activationToken);
        window.setProcessEnvironment(environment);
    }
    window.startDetached();
}

// The marks told so far: the last batch told and the last trouble told, one line each.
std::vector<std::string> toldMarks(const std::string& watchFolder) {
    std::vector<std::string> marks;
    const std::string text = Watch::noticed(watchFolder).value_or("");
    // Empty lines are skipped. For "a\n\nb" (size 4), `at` goes 0, 2, 3, 5 and yields a and b;
    // without a further newline, `end` is the text's size and the loop ends after that piece.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end > at) marks.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return marks;
}

// Marks `mark` told, in place of the earlier mark of its kind.
void markTold(const std::string& watchFolder, const std::string& mark) {
    // The two kinds replace only their own: with "/log1" and "trouble: x" told, marking "/log2"
    // leaves "/log2" and "trouble: x". Dropping the other kind would make old news be told again.
    const bool trouble = mark.starts_with(troublePrefix);
    std::string text = mark;
    for (const std::string& earlier : toldMarks(watchFolder))
        if (earlier.starts_with(troublePrefix) != trouble) text += "\n" + earlier;
    Watch::setNoticed(watchFolder, text);
}

}  // namespace

std::optional<BatchNews> batchNews(const std::string& watchFolder) {
    std::optional<WatchOptions> options;
    try {
        options = Watch::readOptions(watchFolder);
    } catch (const WatchError&) {
        // An untrusted options file names no source worth showing; the runs still do.
    }
    const std::vector<std::string> told = toldMarks(watchFolder);
    const auto isTold = [&](const std::string& mark) {
        return std::find(told.begin(), told.end(), mark) != told.end();
    };
    // Trouble goes before runs: while attention is set, no batch is reported, even when that
    // trouble has been told already.
    if (const std::optional<std::string> attention = Watch::attention(watchFolder)) {
        BatchNews news{BatchNews::Kind::trouble,
                       options ? options->source : watchFolder,
                       {},
                       0,
                       std::string(troublePrefix) + *attention};
        if (isTold(news.mark)) return std::nullopt;
        return news;
    }
    const auto runs = Workflow::archivedRuns(watchFolder, 1);
    // A run that moved nothing is no news. Just the front run is looked at, so several batches
    // since the last notice give one notification, not one each.
    if (runs.empty() || runs.front().moves == 0 || isTold(runs.front().logURL)) return std::nullopt;
    const ArchivedRun& run = runs.front();
    // The source named in the options comes first, then the one recorded with the run; the watch
    // folder stands in when both are absent.
    std::string source = options ? options->source : run.sourceFolder.value_or(watchFolder);
    // The run's log serves twice: as what the undo action opens, and as the mark that keeps this
    // batch from being told again.
    return BatchNews{BatchNews::Kind::moved, std::move(source), run.logURL, run.moves, run.logURL};
}

BatchNoticeText batchNoticeText(const BatchNews& news, const Strings& strings) {
    const QString name = shownName(news.source);
    if (news.kind == BatchNews::Kind::trouble)
        return {strings.text(key::notifyBatchTrouble, {name}),
                strings.text(key::notifyBatchTroubleBody)};
    return {countedText(strings, key::notifyBatchMoved, {news.moves, name}),
            strings.text(key::notifyBatchBody)};
}

// bus_ takes a copy because the notifier is given the connection too; chosen() uses it later to
// reach a window.
BatchNotice::BatchNotice(QDBusConnection bus, Strings strings, std::string watchFolder,
                         QObject* parent)
    : QObject(parent),
      bus_(bus),
      strings_(std::move(strings)),
      watchFolder_(std::move(watchFolder)),
      notifier_(new DesktopNotifier(std::move(bus), this)) {
    connect(notifier_, &DesktopNotifier::actionChosen, this, &BatchNotice::chosen);
    connect(notifier_, &DesktopNotifier::closed, this, &BatchNotice::finished);
}

BatchNotice::~BatchNotice() = default;

// With no news it returns false and leaves shown_ as it was, so the actions of a notification
// already up keep working.
bool BatchNotice::showNews() {
    std::optional<BatchNews> news = batchNews(watchFolder_);
    if (!news) return false;
    const BatchNoticeText text = batchNoticeText(*news, strings_);
    QStringList more;
    if (news->kind == BatchNews::Kind::moved)
        more << QStringLiteral("undo") << strings_.text(key::notifyUndo);
    notifier_->show(text.summary, text.body, strings_.text(key::notifyShow), more);
    // Marked after show() has returned, so an exception there leaves the news untold. The mark
    // also stops the next change in the folder from repeating the notification.
    markTold(watchFolder_, news->mark);
    shown_ = std::move(news);
    return true;
}

void BatchNotice::chosen(const QString& action, const QString& token) {
    if (!shown_) return;
    LaunchRequest request{std::nullopt, std::nullopt, token};
    // Another action leaves the request without paths, which asks for the window and changes
    // nothing in its session. Trouble has no log to undo.
    if (action == QLatin1String("undo") && shown_->kind == BatchNews::Kind::moved)
        request.undoLog = shown_->log;
    // This temporary instance does not claim the name, so its destructor unregisters nothing. A
    // window is started only after no running one has answered, which can take ten seconds.
    if (!AppInstance(bus_).forward(request)) startWindow(request);
    emit finished();
}

int runBatchNotice(const QString& source, std::chrono::milliseconds bound) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 0;
    std::string folder;
    try {
        folder = Watch::folderFor(canonicalURL(QFile::encodeName(source).toStdString()));
    } catch (const std::exception&) {
        return 0;  // the source is gone: nothing to tell
    }
    if (!isDirectory(folder)) return 0;
    QSettings settings(QStringLiteral("pallisto"), QStringLiteral("pallisto"));
    const Localizer localizer(settings, bus);
    BatchNotice notice(bus, localizer.strings(), folder);
    try {
        if (!notice.showNews()) return 0;
    } catch (const std::exception&) {
        return 0;  // an unreadable watch folder: the window shows it when opened
    }
    // A later batch while the notification is up replaces it (the service manager starts no
    // second notice while this one runs).
    QFileSystemWatcher watcher({QFile::decodeName(folder.c_str())});
    QTimer limit;
    limit.setSingleShot(true);
    // An exception must not leave a slot into Qt's event loop. After a failed read the
    // notification and the running limit stay as they are, and the next change tries again.
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &notice, [&] {
        try {
            // Only fresh news restarts the limit: with a bound of 15 minutes and a second batch
            // told after 10, the program ends 25 minutes after the first.
            if (notice.showNews()) limit.start(bound);
        } catch (const std::exception&) {
        }
    });
    QObject::connect(&limit, &QTimer::timeout, QCoreApplication::instance(),
                     &QCoreApplication::quit);
    // Queued, so quit runs from the event loop once the slot that emitted finished() has returned.
    QObject::connect(&notice, &BatchNotice::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    limit.start(bound);
    return QCoreApplication::exec();
}

}  // namespace pallisto::app
