/*
 * Turns command line arguments into a LaunchRequest and gets it to the one process that shows the
 * window. A launch tries claim() first: the winner exports a LaunchAdaptor, while a launch that
 * loses sends its request with forward(), and the adaptor rebuilds it and emits openRequested.
 * openLaunchRequest applies a request to the SessionModel, passing it on to openEarlierUndo when
 * it carries an undo log. On the bus an empty string stands for an absent path, and paths are
 * checked again on arrival.
 */
#include "app/model/app_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

#include "app/model/app_id.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"

namespace pallisto::app {

namespace {

constexpr char objectPath[] = "/org/pallisto/Pallisto";
// Has to stay equal to the literal in LaunchAdaptor's Q_CLASSINFO: forward() addresses its call
// with this name, and the owner refuses a call to an interface it does not export.
constexpr char launchInterface[] = "org.pallisto.Pallisto.Launch";

// Resolves against `base` unless the argument is absolute already: "../b" from /home/u/a gives
// /home/u/b. Whether the folder exists is not tested here.
std::optional<std::string> absoluteFolder(const QString& argument, const QString& base) {
    QString path = argument;
    // Only local folders: another URL (smb://, sftp://) names no path of this system.
    static const QRegularExpression otherUrl(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (otherUrl.match(argument).hasMatch() && !argument.startsWith(QLatin1String("file:"))) {
        return std::nullopt;
    }
    if (argument.startsWith(QLatin1String("file:"))) {
        const QUrl url(argument);
        if (!url.isLocalFile()) return std::nullopt;
        path = url.toLocalFile();
    }
    // An empty name would resolve to the base folder itself, and a NUL would cut the path short in
    // system calls.
    if (path.isEmpty() || path.contains(QChar(0))) return std::nullopt;
    // Clean, not canonical: the folder checks see the name as given, links and all.
    return QFile::encodeName(QDir::cleanPath(QDir(base).absoluteFilePath(path))).toStdString();
}

// What a later launch sends: the folders, each empty when not given.
std::optional<std::string> received(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const std::string path = QFile::encodeName(text).toStdString();
    // Only absolute paths; anything else could not have come from our own launcher.
    if (path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

}  // namespace

std::variant<LaunchRequest, QString> parseLaunchArguments(const QStringList& arguments,
                                                          const QString& workingFolder) {
    LaunchRequest request;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString destination;
        if (argument == QLatin1String("--undo")) {
            if (i + 1 >= arguments.size()) return QStringLiteral("--undo needs a run's log");
            if (request.undoLog) return QStringLiteral("--undo is given twice");
            // The next argument is taken whatever it looks like, so a log's name may begin with a
            // dash. After the increment, arguments[i] is that value, which the message below
            // relies on.
            request.undoLog = absoluteFolder(arguments[++i], workingFolder);
            if (!request.undoLog) return QStringLiteral("not a file name: ") + arguments[i];
            continue;
        }
        if (argument == QLatin1String("--dest")) {
            if (i + 1 >= arguments.size()) return QStringLiteral("--dest needs a folder");
            destination = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--dest="))) {
            // Skips the seven characters of "--dest="; with nothing after them, absoluteFolder
            // refuses the empty name below.
            destination = argument.mid(7);
        } else if (argument == QLatin1String("--")) {
            // What follows "--" is a folder even if it starts with a dash, as in `-- -old`. Any
            // argument left over after that is the error below; a trailing "--" alone is accepted.
            if (i + 1 < arguments.size() && !request.folder) {
                request.folder = absoluteFolder(arguments[++i], workingFolder);
                if (!request.folder) return QStringLiteral("not a folder name: ") + arguments[i];
            }
            if (i + 1 < arguments.size()) return QStringLiteral("only one folder can be given");
            continue;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return QStringLiteral("unknown option ") + argument;
        } else {
            if (request.folder) return QStringLiteral("only one folder can be given");
            request.folder = absoluteFolder(argument, workingFolder);
            if (!request.folder) return QStringLiteral("not a folder name: ") + argument;
            continue;
        }
        if (request.destination) return QStringLiteral("--dest is given twice");
        request.destination = absoluteFolder(destination, workingFolder);
        if (!request.destination) return QStringLiteral("not a folder name: ") + destination;
    }
    return request;
}

std::optional<Message> openLaunchRequest(SessionModel& session, const LaunchRequest& request) {
    // An undo log wins: a folder or destination given with it is ignored.
    if (request.undoLog) return openEarlierUndo(session, *request.undoLog);
    // A plain second launch sends an empty request. It is no refusal even while a task runs, so
    // this test stands before the busy test.
    if (!request.folder && !request.destination) return std::nullopt;
    if (session.taskRunning() || session.logPresent() || session.run().preparedApply() ||
        session.run().preparedUndo()) {
        return Message::ofKey(key::errOpenRun);
    }
    session.setSelectedEarlierID(std::nullopt);
    session.setStage(Stage::setup);
    if (request.folder) session.acceptDroppedFolder(*request.folder, FolderRole::source);
    if (request.destination) {
        session.setRootMode(false);
        session.acceptDroppedFolder(*request.destination, FolderRole::destination);
    }
    session.refreshWorkFolder();
    return std::nullopt;
}

std::optional<Message> openEarlierUndo(SessionModel& session, const std::string& log) {
    if (session.taskRunning() || session.logPresent() || session.run().preparedApply() ||
        session.run().preparedUndo()) {
        return Message::ofKey(key::errOpenRun);
    }
    // Has to precede earlierRuns(), or a run archived since the last refresh could be missing.
    session.refreshWorkFolder();
    const auto& runs = session.earlierRuns();
    // Compared as text: a log reached through a link, or spelled otherwise than in the list, is
    // not found.
    const auto found = std::find_if(runs.begin(), runs.end(),
                                    [&](const ArchivedRun& run) { return run.logURL == log; });
    if (found == runs.end()) return Message::ofKey(key::notifyBatchGone);
    const ArchivedRun run = *found;
    session.setSelectedEarlierID(run.id());
    session.run().prepareUndo(run);
    return std::nullopt;
}

// The object a later launch calls; only the owner of the name serves it.
class LaunchAdaptor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.pallisto.Pallisto.Launch")

  public:
    explicit LaunchAdaptor(AppInstance& instance) : QObject(&instance), instance_(instance) {}

  public slots:
    // Exported because Q_SCRIPTABLE matches ExportScriptableSlots in claim(). The reply does not
    // carry the session's answer, so a successful forward() means that the request arrived, not
    // that it was accepted. An unusable folder counts as absent.
    Q_SCRIPTABLE void Open(const QString& folder, const QString& destination,
                           const QString& activationToken) {
        emit instance_.openRequested(
            LaunchRequest{received(folder), received(destination), activationToken});
    }
    Q_SCRIPTABLE void OpenUndo(const QString& log, const QString& activationToken) {
        const std::optional<std::string> path = received(log);
        if (!path) return;
        emit instance_.openRequested(
            LaunchRequest{std::nullopt, std::nullopt, activationToken, path});
    }

  private:
    AppInstance& instance_;
};

AppInstance::AppInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
    // openRequested crosses queued connections.
    qRegisterMetaType<LaunchRequest>();
}

AppInstance::~AppInstance() {
    // Only a successful claim() leaves something registered. The adaptor is a child of this object
    // and is freed with it.
    if (!owner_) return;
    bus_.unregisterObject(QLatin1String(objectPath));
    bus_.unregisterService(QString::fromLatin1(appId));
}

// May be called again: an owner gets true at once, and a failed try takes back its registration,
// so the next one starts afresh.
bool AppInstance::claim() {
    if (owner_) return true;
    if (!bus_.isConnected()) return false;
    // Registered before the name is taken, so no call can arrive at a missing object.
    adaptor_ = new LaunchAdaptor(*this);
    if (!bus_.registerObject(QLatin1String(objectPath), adaptor_,
                             QDBusConnection::ExportScriptableSlots)) {
        delete adaptor_;
        adaptor_ = nullptr;
        return false;
    }
    QDBusConnectionInterface* names = bus_.interface();
    // Not queued, so a losing launch cannot inherit the name later, after handing its folders
    // over; not replaceable, so a later launch cannot take the name from a running window.
    const auto reply = names
                           ? names->registerService(QString::fromLatin1(appId),
                                                    QDBusConnectionInterface::DontQueueService,
                                                    QDBusConnectionInterface::DontAllowReplacement)
                           : QDBusReply<QDBusConnectionInterface::RegisterServiceReply>();
    owner_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!owner_) {
        bus_.unregisterObject(QLatin1String(objectPath));
        delete adaptor_;
        adaptor_ = nullptr;
    }
    return owner_;
}

bool AppInstance::forward(const LaunchRequest& request) const {
    if (!bus_.isConnected()) return false;
    // D-Bus strings have no null, so an absent path is sent as "" and received() turns it back
    // into absent.
    const auto name = [](const std::optional<std::string>& path) {
        return QFile::decodeName(QByteArray::fromStdString(path.value_or("")));
    };
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(appId), QLatin1String(objectPath), QLatin1String(launchInterface),
        request.undoLog ? QStringLiteral("OpenUndo") : QStringLiteral("Open"));
    // Number and order of the arguments must match the slot named above: three strings for Open,
    // two for OpenUndo.
    if (request.undoLog)
        call << name(request.undoLog) << request.activationToken;
    else
        call << name(request.folder) << name(request.destination) << request.activationToken;
    // Waited for in an event loop, so an owner in this very process (tests) can answer.
    QDBusPendingCallWatcher watcher(bus_.asyncCall(call, 10000));
    QEventLoop loop;
    connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // A missing owner and the ten second limit both come back as errors; main then opens a window
    // of its own.
    return !watcher.isError();
}

}  // namespace pallisto::app

#include "app_instance.moc"
