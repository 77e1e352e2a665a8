// The desktop session's start-up and the review table's texts.
//  1. Construction of SessionModel over a work folder holding 50 archived runs of 10,000 moves
//     each and an open (incomplete) run of 100,000 moves, warm cache, beside the bare core
//     calls construction makes (openRunInfo, hasOpenRun, archivedRuns, inspectSession).
//  2. The reasons and size texts of 100,000 plan rows, beside the core's reasons() alone.
// Each pair runs alternately (bench/timing.h); prints medians of five runs and their ratios.
// Usage: session_bench [FOLDER]   (default: a folder in the system's temporary folder, kept
// between runs so the fixture is built only once)
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "app/model/session_model.h"
#include "app/model/texts.h"
#include "core/codec.h"
#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/plan_file.h"
#include "core/session.h"
#include "core/timestamp.h"
#include "core/work_folder.h"
#include "timing.h"

namespace fs = std::filesystem;
using namespace pallisto;
using namespace pallisto::app;

namespace {

// These counts take effect only while the fixture is built. A folder that already holds the
// "ready" marker keeps its old data, so after changing one, remove the folder or pass another.
constexpr int archivedCount = 50;
constexpr int archivedMoves = 10'000;
constexpr int openMoves = 100'000;
// One digest and a size of 0 serve all fixture entries because each file is written empty. Files
// with content would need their own digests and sizes in the manifest, plan and logs.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Binary mode keeps the encoded bytes as they are on each platform. The temporary stream truncates
// an existing file and closes it at the end of the statement, so repeating a build overwrites.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a whole log in memory: the header, then one row per move from the source folder into its
// "doc" folder. Names start at `offset`, and the rows share one timestamp. The open log's paths
// must match those in the plan, so change the naming here and in buildFixture together.
std::string logText(const std::string& source, int moves, int offset) {
    std::string out;
    Codec::appendRow(out, moveLogHeader());
    const std::string stamp = formatLogTimestamp(std::chrono::system_clock::now());
    for (int i = 0; i < moves; ++i) {
        const std::string name = "f" + std::to_string(offset + i) + ".txt";
        Codec::appendRow(out,
                         {stamp, source + "/" + name, source + "/doc/" + name, emptyDigest, "0"});
    }
    return out;
}

// The source (root mode) with the moved files already in "doc", the work folder's manifest,
// plan and open log, and the archived logs.
void buildFixture(const std::string& base) {
    const std::string source = base + "/source";
    const std::string work = base + "/work";
    // The marker is written last, so a build that was interrupted leaves none and is run again.
    if (fs::exists(work + "/ready")) return;
    std::fprintf(stderr, "building the fixture in %s\n", base.c_str());
    fs::create_directories(source + "/doc");
    fs::create_directories(work);
    std::vector<ManifestEntry> manifest;
    std::vector<PlanEntry> plan;
    const std::string mtime = formatManifestTimestamp(std::chrono::system_clock::now());
    // The bound is inclusive: 100,001 entries are planned, f0 to f100000, while the open log
    // records only f0 to f99999. The one left over is what keeps the run incomplete.
    for (int i = 0; i <= openMoves; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        // The manifest names files relative to the source, as they stood before the moves; the
        // plan uses full paths.
        manifest.push_back(ManifestEntry{name, EntryKind::file, 0, mtime, emptyDigest, "", ""});
        plan.push_back(PlanEntry{source + "/" + name, source + "/doc/" + name,
                                 PlanRule::byExtension, 0, emptyDigest, ""});
        // All but the last item have been moved.
        writeText(i < openMoves ? source + "/doc/" + name : source + "/" + name, "");
    }
    writeText(work + "/manifest.csv", ManifestFile::encode(manifest, RunMode::root));
    writeText(work + "/plan.csv", PlanFile::encode(plan));
    writeText(work + "/moves.log", logText(source, openMoves, 0));
    const auto now = std::chrono::system_clock::now();
    for (int run = 0; run < archivedCount; ++run) {
        // Stamps lie a day apart, from 24 hours ago for run 0 to 1,200 hours ago for run 49, so
        // that each archived log gets its own file name.
        const std::string stamp = formatCompactStamp(now - std::chrono::hours(24 * (run + 1)));
        // The "old" folders exist only as paths inside these logs; they are not created on disk.
        writeText(work + "/moves.completed-" + stamp + ".log",
                  logText(base + "/old" + std::to_string(run), archivedMoves, 0));
    }
    writeText(work + "/ready", "");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string base =
        argc > 1 ? argv[1] : (fs::temp_directory_path() / "pallisto-session-bench").string();
    buildFixture(base);
    const std::string source = base + "/source";
    const std::string work = base + "/work";

    // Declared before the settings so that it is destroyed after them: QSettings may still write
    // its file on destruction. A temporary file also keeps the user's own settings out of the
    // measurement.
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    settings.setValue(SessionModel::bookmarkKey(FolderRole::source),
                      QString::fromStdString(source));
    settings.setValue(SessionModel::bookmarkKey(FolderRole::work), QString::fromStdString(work));

    // The timed code adds its results here, and the exit code depends on the sum, so the work
    // can't be dropped as unused.
    std::size_t runs = 0;
    SessionState state;
    const auto bare = [&] {
        const auto info = Workflow::openRunInfo(work);
        runs += Workflow::hasOpenRun(work) ? 1 : 0;
        runs += Workflow::archivedRuns(work, 20).size();
        // The last argument is false without an open run's info, and true when there is info but
        // its root mode is unset.
        state = Workflow::inspectSession(
            InspectSessionRequest{work, source, source, info && info->rootMode.value_or(true)});
    };
    // The session is a local, so its destruction is timed along with construction and the reading
    // of its results.
    const auto construct = [&] {
        SessionModel session(settings);
        runs += session.earlierRuns().size();
        state = session.restore();
    };
    bare();  // warm the cache
    construct();
    // Results come back in the order of the list: index 0 is the session, index 1 the bare calls.
    const auto constructAndBare =
        bench::alternate(5, {bench::timed(construct), bench::timed(bare)});
    const double constructMs = bench::median(constructAndBare[0]);
    const double bareMs = bench::median(constructAndBare[1]);
    // Filled by the openRunInfo timing and read by the inspectSession timing below, so the two
    // must stay in this order. Otherwise inspectSession would be asked with a false root flag.
    std::optional<OpenRunInfo> info;
    const double infoMs = bench::medianMs(5, [&] { info = Workflow::openRunInfo(work); });
    const double openMs = bench::medianMs(5, [&] { runs += Workflow::hasOpenRun(work) ? 1 : 0; });
    const double archivedMs =
        bench::medianMs(5, [&] { runs += Workflow::archivedRuns(work, 20).size(); });
    const double inspectMs = bench::medianMs(5, [&] {
        state = Workflow::inspectSession(
            InspectSessionRequest{work, source, source, info && info->rootMode.value_or(true)});
    });
    {
        // Untimed look at what the session found, to compare with the fixture's 100,000 logged
        // moves.
        SessionModel check(settings);
        std::printf("state: applied %lld of %lld, earlier runs listed %zu\n",
                    static_cast<long long>(check.restore().logged),
                    static_cast<long long>(check.restore().plannedMoves),
                    check.earlierRuns().size());
    }
    std::printf("construction        %8.1f ms (budget 150 ms)\n", constructMs);
    std::printf("bare core calls     %8.1f ms\n", bareMs);
    // Session over bare: 120 ms against 100 ms would print 1.20, and higher is worse.
    std::printf("ratio               %8.2f\n", constructMs / bareMs);
    std::printf("  openRunInfo       %8.1f ms\n", infoMs);
    std::printf("  hasOpenRun        %8.1f ms\n", openMs);
    std::printf("  archivedRuns(20)  %8.1f ms\n", archivedMs);
    std::printf("  inspectSession    %8.1f ms\n", inspectMs);

    // Texts of 100,000 rows of mixed kinds.
    std::vector<PlanEntry> rows;
    const std::vector<std::pair<PlanRule, std::string>> kinds{
        {PlanRule::byExtension, ""},
        {PlanRule::duplicate, "duplicate of keeper.pdf; renamed: name clash"},
        {PlanRule::skipped, "skipped: symlink not followed"},
        {PlanRule::folder, "folder; contains credential-like files"},
        {PlanRule::other, ""}};
    for (int i = 0; i < 100'000; ++i) {
        // Kinds take turns, 20,000 rows each: row 7 gives 7 % 5 = 2, a skipped row.
        const auto& [rule, note] = kinds[static_cast<std::size_t>(i) % kinds.size()];
        // Sizes run from 0 to 99,999 * 7919 = 791,892,081 bytes, so the size texts cover small and
        // large values.
        rows.push_back(PlanEntry{"/s/item" + std::to_string(i),
                                 "/s/doc/item " + std::to_string(i) + ".pdf", rule,
                                 std::int64_t{i} * 7919, "", note});
    }
    // A fixed language keeps the texts independent of the machine's locale.
    const Strings strings = Strings::forLanguage(AppLanguage::tr);
    std::size_t length = 0;
    const auto textsAndReasons = bench::alternate(
        5, {bench::timed([&] {
                for (const PlanEntry& row : rows) {
                    length += static_cast<std::size_t>(reasonsText(strings, row).size());
                    // The size is dereferenced unchecked, which relies on the loop above giving
                    // each row one.
                    length +=
                        static_cast<std::size_t>(byteText(*row.size, strings.locale()).size());
                }
            }),
            bench::timed([&] {
                for (const PlanEntry& row : rows) length += row.reasons().size();
            })});
    const double textsMs = bench::median(textsAndReasons[0]);
    const double reasonsMs = bench::median(textsAndReasons[1]);
    std::printf("row texts (100,000) %8.1f ms (budget 100 ms)\n", textsMs);
    std::printf("core reasons() only %8.1f ms\n", reasonsMs);
    // The first time includes the size texts and the second does not, so this ratio is more than
    // the cost of wording the reasons.
    std::printf("ratio               %8.2f\n", textsMs / reasonsMs);
    // Missing a budget doesn't fail the program; budgets are only printed.
    return runs + length == 0 ? 1 : 0;
}
