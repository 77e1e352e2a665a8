// The whole run on one folder: inventory, plan, apply, verify and undo leave the folder exactly
// as it started, in both modes.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

#include "core/apply.h"
#include "core/inventory.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/plan_run.h"
#include "core/session.h"
#include "core/undo.h"
#include "core/verify.h"
#include "run_fixture.h"

namespace pallisto {
namespace {

using testing::SnapshotItem;
using testing::TempDir;
using testing::writeFile;

void setTime(const std::string& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A folder with something for every rule: documents, media, archives, a duplicate, a
// credential, a plain folder with content, a link, a hidden file, odd names; every item with
// its own old modification time (folders last, so that creating their content does not
// change them).
void makeFixture(const std::string& source) {
    writeFile(joinPath(source, "report.pdf"), "%PDF-1.4 report");
    writeFile(joinPath(source, "copy of report.pdf"), "%PDF-1.4 report");
    writeFile(joinPath(source, "holiday.jpg"), std::string(3000, 'j'));
    writeFile(joinPath(source, "backup.tar.gz"), "archive bytes");
    writeFile(joinPath(source, "installer.dmg"), "disk image");
    writeFile(joinPath(source, "README"), "no extension");
    writeFile(joinPath(source, "id_rsa"), "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n");
    writeFile(joinPath(source, ".hidden"), "hidden");
    writeFile(joinPath(source, "name, with \"quotes\".txt"), "quoted");
    writeFile(joinPath(source, "Ünïcødé.md"), "unicode");
    writeFile(joinPath(source, "empty.txt"), "");
    writeFile(joinPath(source, "project/src/main.c"), "int main() {}");
    writeFile(joinPath(source, "project/notes.txt"), "notes");
    testing::makeDirs(joinPath(source, "project/empty"));
    testing::makeSymlink("report.pdf", joinPath(source, "link.pdf"));
    std::int64_t t = 1'500'000'000;
    for (const auto& item : testing::snapshot(source)) {
        if (item.type != "dir") setTime(joinPath(source, item.path), t += 3601);
    }
    for (const auto& item : testing::snapshot(source)) {
        if (item.type == "dir") setTime(joinPath(source, item.path), t += 3601);
    }
}

struct RunOutcome {
    std::int64_t moved = 0;
    std::set<std::string> categoryFolders;  // destination root's folders the plan used
};

// Runs every stage; checks the verify before and after the undo.
RunOutcome runAndUndo(const std::string& source, const std::optional<std::string>& dest,
                      const std::string& work, bool root) {
    RunOutcome outcome;
    Workflow::inventory(
        InventoryRequest{.source = source, .outDir = work, .root = root, .settle = {}});
    const PlanResult plan =
        Workflow::plan(PlanRequest{.source = source, .dest = dest, .outDir = work, .root = root});
    for (const auto& row : plan.entries) {
        if (row.rule == PlanRule::skipped) continue;
        outcome.categoryFolders.insert(std::string(lastComponent(parentPath(row.destination))));
    }
    const ApplyResult applied =
        Workflow::executeApply(Workflow::prepareApply(PrepareApplyRequest{.outDir = work}));
    outcome.moved = applied.moved;
    EXPECT_GT(applied.moved, 5);

    const VerifyResult verified = Workflow::verify(VerifyRequest{.outDir = work});
    EXPECT_EQ(verified.problems, std::vector<VerifyProblem>{});
    EXPECT_FALSE(verified.failed());
    EXPECT_TRUE(verified.reconciles());
    EXPECT_GT(verified.atDestination, verified.inSource);
    EXPECT_EQ(Workflow::inspectSession(InspectSessionRequest{
                  .workFolder = work, .source = source, .destination = dest, .root = root}),
              SessionState::applied(applied.moved, applied.moved));

    const UndoResult undone =
        Workflow::executeUndo(Workflow::prepareUndo(PrepareUndoRequest{.outDir = work}));
    EXPECT_EQ(undone.restored, applied.moved);
    EXPECT_TRUE(undone.skipped.empty());
    EXPECT_TRUE(undone.renamedLog);
    EXPECT_FALSE(Workflow::hasOpenRun(work));

    if (undone.renamedLog) {
        const VerifyResult after =
            Workflow::verify(VerifyRequest{.logURL = *undone.renamedLog, .outDir = work});
        EXPECT_EQ(after.problems, std::vector<VerifyProblem>{});
        EXPECT_EQ(after.inSource, after.manifestEntries);
    }
    return outcome;
}

TEST(EndToEndTest, NormalModeLeavesTheFolderAsItStarted) {
    TempDir tmp;
    const std::string source = tmp / "src", dest = tmp / "dest", work = tmp / "work";
    makeFixture(source);
    const auto before = testing::snapshot(source);

    const RunOutcome outcome = runAndUndo(source, dest, work, false);

    EXPECT_EQ(testing::snapshot(source), before);
    // The run made the destination root and its category folders; undo removed them again.
    EXPECT_GE(outcome.categoryFolders.size(), 4u);
    EXPECT_FALSE(itemExists(dest));
}

TEST(EndToEndTest, RootModeLeavesTheFolderAsItStarted) {
    TempDir tmp;
    const std::string source = tmp / "src", work = tmp / "work";
    makeFixture(source);
    const auto before = testing::snapshot(source);

    const RunOutcome outcome = runAndUndo(source, std::nullopt, work, true);

    // The category folders apply made are gone again with the undo.
    EXPECT_GE(outcome.categoryFolders.size(), 4u);
    EXPECT_EQ(testing::snapshot(source), before);
}

}  // namespace
}  // namespace pallisto
