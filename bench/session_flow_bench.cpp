// The desktop session's scan, apply and review against the bare core calls, in one run:
//  1. A scan of 100,000 files through SessionModel (background task, progress posted at most
//     every 75 ms, the plan loaded and validated afterwards) beside Workflow::inventory followed by
//     Workflow::plan on the same folders.
//  2. An apply of 10,000 moves through the session, every progress report posted to the main
//     thread, beside executeApply alone (both prepared untimed; undone between rounds).
//     Also the posting alone: as many reports posted from a thread and stored on the main
//     thread, with no disk involved, as a share of executeApply's time.
//  3. On the main thread, warm: loadPlan of the 100,000-row plan, and one edit (the save, and
//     starting its check on the pool) at 10,000 and at 100,000 rows.
// Session and bare calls run alternately (bench/timing.h). Prints the median of the rounds,
// the best round beside, and ratios of the medians (bare time over session time: 1.00 means
// no cost). The session's
// time runs from starting the task until its outcome reaches the main thread; the time with
// what the session then does on the main thread (loading the plan, refreshing) is shown beside.
// Usage: session_flow_bench [FOLDER]   (default: session-flow in $PALLISTO_BENCH_DIR, else in
// the system's temporary folder; the 100,000 files are kept between runs)
#include <QCoreApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "app/model/background.h"
#include "app/model/session_model.h"
#include "core/apply.h"
#include "core/inventory.h"
#include "core/move_log.h"
#include "core/plan_run.h"
#include "core/undo.h"
#include "core/work_folder.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace pallisto;
using namespace pallisto::app;

namespace {

constexpr int scanFiles = 100'000;
constexpr int applyFiles = 10'000;

void makeFiles(const std::string& folder, int count) {
    if (fs::exists(folder + ".ready")) return;
    std::fprintf(stderr, "creating %d files in %s\n", count, folder.c_str());
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // Small files of a few kinds, so that every category folder is planned.
        static const char* const extensions[] = {".txt", ".pdf", ".jpg", ".zip", ".mp3"};
        std::ofstream(folder + "/f" + std::to_string(i) + extensions[i % 5], std::ios::binary)
            << "content of file " << i;
    }
    std::ofstream(folder + ".ready") << "";
}

using bench::best;
using bench::median;
using bench::medianMs;
using bench::msSince;

// Runs the event loop until the session's task, and the review's check, have ended. Returns the
// milliseconds from `start` until the task's outcome reached the main thread (before the session
// loads or refreshes anything for it).
double waitIdle(SessionModel& session,
                std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now()) {
    double outcomeMs = 0;
    if (!session.isWorking()) return outcomeMs;
    QEventLoop loop;
    const auto ended = [&] {
        if (!session.isWorking() && outcomeMs == 0) outcomeMs = msSince(start);
    };
    QObject::connect(&session.setup(), &SetupFlow::scanningChanged, &loop, ended);
    QObject::connect(&session.run(), &RunFlow::busyChanged, &loop, ended);
    QObject::connect(&session, &SessionModel::changed, &loop, [&] {
        if (!session.isWorking()) loop.quit();
    });
    loop.exec();
    return outcomeMs;
}

std::unique_ptr<SessionModel> sessionFor(QSettings& settings, const std::string& source,
                                         const std::string& work) {
    auto session = std::make_unique<SessionModel>(settings);
    session->acceptDroppedFolder(work, FolderRole::work);
    session->acceptDroppedFolder(source, FolderRole::source);
    return session;
}

void scanBare(const std::string& source, const std::string& work) {
    InventoryRequest inventory;
    inventory.source = source;
    inventory.outDir = work;
    inventory.replace = true;
    inventory.root = true;
    inventory.settle = {};
    Workflow::inventory(inventory);
    PlanRequest plan;
    plan.source = source;
    plan.outDir = work;
    plan.replace = true;
    plan.root = true;
    Workflow::plan(plan);
}

// One edit as the review makes it (save, then the check starts on the pool): a middle row kept
// in place, then restored, in turns; the plan ends as it began. The checks are let end after.
double editMs(SessionModel& session) {
    const std::set<std::string> one{
        session.review().rows()[session.review().rows().size() / 2].source};
    bool kept = false;
    const double ms = medianMs(6, [&] {
        if (kept) {
            session.review().restoreSuggested(one);
        } else {
            session.review().keepInPlace(one);
        }
        kept = !kept;
    });
    waitIdle(session);
    return ms;
}

// Puts the open run's moves back, so that the same plan can be applied again.
void undoOpenRun(const std::string& work) {
    PrepareUndoRequest request;
    request.outDir = work;
    Workflow::executeUndo(Workflow::prepareUndo(request));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* benchDir = std::getenv("PALLISTO_BENCH_DIR");
    const std::string base = argc > 1 ? argv[1]
                             : benchDir
                                 ? std::string(benchDir) + "/session-flow"
                                 : (fs::temp_directory_path() / "pallisto-session-flow").string();
    const std::string big = base + "/big";
    const std::string small = base + "/small";
    const std::string bigWork = base + "/big-work";
    const std::string smallWork = base + "/small-work";
    makeFiles(big, scanFiles);
    makeFiles(small, applyFiles);
    fs::create_directories(bigWork);
    fs::create_directories(smallWork);
    // Leftovers of an interrupted run of this benchmark.
    for (const std::string& work : {bigWork, smallWork}) {
        if (Workflow::hasOpenRun(work)) undoOpenRun(work);
    }

    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    // The trees are fresh: the scans leave the settle time off, as the bare calls do.
    settings.setValue(QString::fromLatin1(SetupFlow::settleSettingKey), QStringLiteral("0"));

    // 1. Scan.
    scanBare(big, bigWork);  // warm the cache
    std::vector<double> sessionScanAll;
    bool scanFailed = false;
    auto bigSession = sessionFor(settings, big, bigWork);
    const auto scans = bench::alternate(5, {bench::timed([&] { scanBare(big, bigWork); }), [&] {
                                                const auto start = std::chrono::steady_clock::now();
                                                bigSession->setup().startScan();
                                                const double ms = waitIdle(*bigSession, start);
                                                sessionScanAll.push_back(msSince(start));
                                                scanFailed |=
                                                    bigSession->setup().scanError() ||
                                                    bigSession->review().rows().size() != scanFiles;
                                                return ms;
                                            }});
    if (scanFailed) {
        std::fprintf(stderr, "the session's scan failed\n");
        return 1;
    }
    const auto& bareScan = scans[0];
    const auto& sessionScan = scans[1];
    const double bareScanMs = median(bareScan);
    const double sessionScanMs = median(sessionScan);
    std::printf("scan %d files, session     %9.1f ms (best %.1f; with loading the plan %.1f)\n",
                scanFiles, sessionScanMs, best(sessionScan), median(sessionScanAll));
    std::printf("inventory + plan alone        %9.1f ms (best %.1f)\n", bareScanMs, best(bareScan));
    std::printf("ratio (bare / session)        %9.2f (target at least 0.95)\n",
                bareScanMs / sessionScanMs);

    // 3a. Main thread over the 100,000-row plan.
    const double loadMs = medianMs(3, [&] {
        if (bigSession->review().loadPlan()) std::fprintf(stderr, "loadPlan failed\n");
    });
    waitIdle(*bigSession);
    const double bigEditMs = editMs(*bigSession);
    bigSession.reset();

    // 2. Apply.
    scanBare(small, smallWork);
    auto smallSession = sessionFor(settings, small, smallWork);
    if (smallSession->review().loadPlan()) return 1;
    waitIdle(*smallSession);
    const double smallEditMs = editMs(*smallSession);

    std::vector<double> sessionApplyAll;
    std::int64_t reports = 0;
    const char* applyFailure = nullptr;
    QObject::connect(&smallSession->run(), &RunFlow::progressChanged, [&] { ++reports; });
    constexpr int applyRounds = 7;
    // Both sides are prepared untimed and undone after their timing.
    const auto applies = bench::alternate(
        applyRounds, {[&] {
                          PrepareApplyRequest request;
                          request.outDir = smallWork;
                          PreparedApply prepared = Workflow::prepareApply(request);
                          const auto start = std::chrono::steady_clock::now();
                          Workflow::executeApply(std::move(prepared));
                          const double ms = msSince(start);
                          undoOpenRun(smallWork);
                          return ms;
                      },
                      [&] {
                          smallSession->refreshWorkFolder();
                          smallSession->run().prepareApply();
                          waitIdle(*smallSession);
                          if (!smallSession->run().preparedApply()) {
                              applyFailure = "the session's apply was not prepared";
                              return 0.0;
                          }
                          const QString count =
                              QString::number(smallSession->run().preparedApply()->moveCount());
                          const auto start = std::chrono::steady_clock::now();
                          smallSession->run().confirmApply(count);
                          const double ms = waitIdle(*smallSession, start);
                          sessionApplyAll.push_back(msSince(start));
                          if (!smallSession->run().applyResult() ||
                              smallSession->run().applyResult()->moved != applyFiles)
                              applyFailure = "the session's apply failed";
                          undoOpenRun(smallWork);
                          return ms;
                      }});
    if (applyFailure != nullptr) {
        std::fprintf(stderr, "%s\n", applyFailure);
        return 1;
    }
    const auto& bareApply = applies[0];
    const auto& sessionApply = applies[1];
    const double bareApplyMs = median(bareApply);
    const double sessionApplyMs = median(sessionApply);
    std::printf(
        "apply %d moves, session    %9.1f ms (best %.1f; with the refresh %.1f; %lld "
        "reports shown)\n",
        applyFiles, sessionApplyMs, best(sessionApply), median(sessionApplyAll),
        static_cast<long long>(reports / applyRounds));
    std::printf("executeApply alone            %9.1f ms (best %.1f)\n", bareApplyMs,
                best(bareApply));
    std::printf("ratio (bare / session)        %9.2f (target at least 0.95)\n",
                bareApplyMs / sessionApplyMs);

    // What the posting alone costs, without the disk: one thread posts as many reports as the
    // apply makes, as fast as it can, while the main thread stores them.
    constexpr std::int64_t reportCount = applyFiles + 1;
    std::int64_t stored = 0;
    const double postMs = medianMs(5, [&] {
        const QPointer<QObject> guard(&smallSession->run());
        stored = 0;
        std::thread poster([guard, &stored] {
            for (std::int64_t done = 0; done < reportCount; ++done) {
                postWhileAlive(guard, [&stored] { ++stored; });
            }
        });
        while (stored < reportCount) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        poster.join();
    });
    std::printf("posting %lld reports alone  %9.1f ms (%.1f%% of executeApply's median)\n",
                static_cast<long long>(reportCount), postMs, 100 * postMs / bareApplyMs);

    std::printf("loadPlan, %d rows        %9.1f ms (budget 1500 ms)\n", scanFiles, loadMs);
    std::printf("one edit, %d rows        %9.1f ms (budget 1000 ms)\n", scanFiles, bigEditMs);
    std::printf("one edit, %d rows         %9.1f ms (budget 100 ms)\n", applyFiles, smallEditMs);
    return 0;
}
