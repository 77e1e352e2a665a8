#include "core/plan_run.h"

#include <algorithm>
#include <set>
#include <span>

#include "core/error.h"
#include "core/manifest_summary.h"
#include "core/move_log.h"
#include "core/own_work_file.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_reasons.h"
#include "core/planner.h"
#include "core/reserved_folders.h"
#include "core/still_writing.h"
#include "core/text.h"
#include "core/work_file_stream.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

constexpr const char* madeWithRoot =
    "This manifest was made with --root. Pass --root to plan, or run inventory again without "
    "it.";
constexpr const char* notMadeWithRoot =
    "This manifest was not made with --root. Run inventory --root first.";

}  // namespace

PlanFolders Workflow::checkPlanRequest(const PlanRequest& request) {
    std::string source;
    std::string destRoot;
    if (request.root) {
        source = resolveSourceFolder(request.source);
        if (request.dest && lowerDefault(canonicalURL(*request.dest)) != lowerDefault(source))
            throw PallistoError::rootDestinationMustBeSource();
        destRoot = source;
        checkReservedFolders(source);
    } else {
        if (!request.exclude.empty()) throw PallistoError::rootOnlyOption("--exclude");
        if (request.olderThanDays) throw PallistoError::rootOnlyOption("--older-than");
        source = resolveSourceFolder(request.source);
        if (!request.dest) throw PallistoError::destinationRequired();
        destRoot = canonicalURL(*request.dest);
        if (isInside(destRoot, source)) throw PallistoError::destinationInsideSource();
    }

    const std::string work = Workflow::workFolder(request.outDir);
    checkWorkFolderPlace(work, source,
                         request.root ? std::vector<std::string>{} : std::vector{destRoot});
    if (request.replace) checkReplaceable(WorkFolder{work}.plan());

    const DeviceId sourceDevice = request.deviceOf(source);
    const DeviceId destDevice = request.deviceOf(destRoot);
    VolumeCheck::ensureSameVolume(sourceDevice, destDevice);
    VolumeCheck::ensureExclusiveRename(destRoot);
    // The move log and the work files are put in place by exclusive renames too.
    VolumeCheck::ensureExclusiveRename(work);
    return PlanFolders{std::move(source), std::move(destRoot), work};
}

namespace {

// What the inventory found still being written; for a manifest without its findings (made by
// hand, or by an older version), the partial downloads its own rows show.
std::set<std::string> stillBeingWrittenIn(const PlanSeeds& topLevel, const std::string& work) {
    if (const auto facts = StillWriting::load(work)) return facts->names();
    std::vector<std::string> names;
    names.reserve(topLevel.size());
    for (std::size_t i = 0; i < topLevel.size(); ++i) names.emplace_back(topLevel.path(i));
    return StillWriting::withPartialSibling(names);
}

}  // namespace

PlanResult Workflow::plan(const PlanRequest& request) {
    const auto [source, destRoot, work] = checkPlanRequest(request);

    const WorkFolder folder{work};
    const std::string planLocation = folder.plan();
    // Released by its destructor on every failure below; held for the write too, which clears
    // what killed writers left behind.
    std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(work);
    if (request.replace) {
        if (hasOpenRun(work)) throw PallistoError::openRunBlocksReplace(folder.log());
    } else if (itemExists(planLocation)) {
        throw PallistoError::outputExists(planLocation);
    }

    // The top-level rows go straight into the plan's rows as they are read, so that the
    // manifest's rows are never held beside them.
    PlanSeeds topLevel(source, request.olderThanDays.has_value());
    ManifestSummary manifest = ManifestSummary::load(
        folder.manifest(), [&](ManifestEntry&& entry) { topLevel.add(std::move(entry)); },
        [&] { topLevel.clear(); });
    const bool rootManifest = manifest.mode == RunMode::root;
    if (rootManifest && !request.root) throw PallistoError::modeMismatch(madeWithRoot);
    if (!rootManifest && request.root) throw PallistoError::modeMismatch(notMadeWithRoot);

    // Each name is looked up in the source folder opened once, not by its whole path.
    {
        const FolderLookup sourceFolder(source);
        std::string name;
        for (std::size_t i = 0; i < topLevel.size(); ++i) {
            name = topLevel.path(i);
            if (!sourceFolder.exists(name)) throw PallistoError::staleManifest(name);
        }
    }

    const std::set<std::string> exclude(request.exclude.begin(), request.exclude.end());
    const Planner planner{.sourceRoot = source,
                          .destRoot = destRoot,
                          .exists = {},
                          .existingHash = {},
                          .filters = PlanFilters(exclude, request.olderThanDays, request.now),
                          .stillBeingWritten = stillBeingWrittenIn(topLevel, work)};
    // Each row is encoded into the file's buffer as soon as it is made, so that neither the
    // whole text nor (unless they are asked for) all the rows are ever held.
    PlanResult result{planLocation, {}, {}};
    PlanSummary::Counts counts;
    WorkFileStream file(planLocation, request.replace);
    PlanFile::appendHeader(file.buffer());
    planner.build(std::move(topLevel), manifest.folders, [&](PlanEntry&& row) {
        PlanFile::appendRows(file.buffer(), std::span(&row, 1));
        file.flushIfFull();
        counts.add(row);
        if (request.keepRows) result.entries.push_back(std::move(row));
    });
    manifest = {};
    file.commit();
    if (lock) lock->release();
    result.summary = counts.lines();
    return result;
}

}  // namespace pallisto
