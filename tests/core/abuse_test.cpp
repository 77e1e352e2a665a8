// A whole run over a source folder full of hostile names and trees: inventory, plan, apply,
// verify and undo run to their ends, and afterwards every item is back exactly where it was,
// the same inode with the same content and modification time, and nothing whose name cannot
// be represented in the work files was ever moved.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "abuse_tree.h"
#include "core/apply.h"
#include "core/inventory.h"
#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_run.h"
#include "core/records.h"
#include "core/text.h"
#include "core/undo.h"
#include "core/verify.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::printable;
using testing::TreeSnapshot;

bool anyInvalidComponent(const std::string& path) {
    for (const auto& component : pathComponents(path)) {
        if (!isValidUtf8(component)) return true;
    }
    return false;
}

std::string describe(const std::vector<VerifyProblem>& problems) {
    std::string out;
    for (const auto& p : problems)
        out += std::string(rawText(p.kind)) + " " + printable(p.path) + ": " + p.detail + "\n";
    return out;
}

class AbuseRun : public ::testing::Test {
  protected:
    testing::TempDir temp;
    std::string source = temp / "source";
    std::string dest = temp / "dest";
    std::string work = temp / "work";

    void SetUp() override {
        testing::makeDirs(source);
        testing::makeDirs(dest);
    }
    // The chains are too deep for a path-based removal.
    void TearDown() override {
        testing::removeTree(source);
        testing::removeTree(dest);
    }
};

// In both modes: into a destination root, and in place (the category folders inside the source).
class AbuseRunMode : public AbuseRun, public ::testing::WithParamInterface<bool> {};

TEST_P(AbuseRunMode, EveryStageRunsAndUndoPutsEverythingBack) {
    const bool root = GetParam();
    testing::buildAbuseTree(source);
    const TreeSnapshot before = testing::snapshotTree(source);

    // Inventory: names that are not UTF-8 are left out with everything beneath them; every
    // other name is recorded as it is and survives the manifest file.
    const InventoryResult inventory =
        Workflow::inventory({.source = source, .outDir = work, .root = root, .settle = {}});
    EXPECT_EQ(inventory.unrepresentableNames, 2);
    const auto entries = Inventory::scan({.source = source, .root = root});
    EXPECT_EQ(inventory.entryCount, static_cast<std::int64_t>(entries.size()));
    std::map<std::string, ManifestEntry> byPath;
    for (const auto& e : entries) {
        EXPECT_TRUE(isValidUtf8(e.path)) << printable(e.path);
        byPath[e.path] = e;
    }
    EXPECT_EQ(ManifestFile::decode(testing::readFile(work + "/manifest.csv")), entries);
    for (const auto& name : testing::hostileNames()) {
        for (const std::string& path : {name, "nest/" + name}) {
            ASSERT_TRUE(byPath.contains(path)) << printable(path);
            const bool hidden = root && path == name && name.starts_with('.');
            EXPECT_EQ(byPath[path].kind, hidden ? EntryKind::skipped : EntryKind::file)
                << printable(path);
            if (!hidden) {
                EXPECT_EQ(byPath[path].size, before.at(path).size) << printable(path);
            }
        }
    }
    for (const char* name : {"fifo", "socket", "specials/fifo", "specials/socket"})
        EXPECT_EQ(byPath[name].kind, EntryKind::other) << name;
    for (const char* name : {"dangling", "loop-a", "loop-b", "loop-self", "outside",
                             "specials/dangling", "specials/loop", "specials/up"})
        EXPECT_EQ(byPath[name].kind, EntryKind::symlink) << name;
    EXPECT_EQ(byPath["far future.txt"].mtime, "2400-01-01T00:00:00.000Z");
    EXPECT_EQ(byPath["far past.txt"].mtime, "1901-12-13T20:56:40.000Z");

    // Plan: one row per recorded top-level item, none for a name that is not UTF-8.
    const PlanResult plan = root ? Workflow::plan({.source = source, .outDir = work, .root = true})
                                 : Workflow::plan({.source = source, .dest = dest, .outDir = work});
    EXPECT_EQ(PlanFile::decode(testing::readFile(work + "/plan.csv")), plan.entries);
    std::map<std::string, PlanEntry> rowByName;
    std::int64_t planned = 0;
    for (const auto& row : plan.entries) {
        planned += row.rule != PlanRule::skipped;
        EXPECT_TRUE(isValidUtf8(row.source)) << printable(row.source);
        rowByName[std::string(lastComponent(row.source))] = row;
    }
    for (const char* name : {"fifo", "socket", "dangling", "loop-a", "loop-self", "outside"})
        EXPECT_EQ(rowByName[name].rule, PlanRule::skipped) << name;

    // Apply.
    auto prepared = Workflow::prepareApply({.outDir = work});
    const std::int64_t moves = prepared.moveCount();
    EXPECT_EQ(moves, planned);
    const ApplyResult applied = Workflow::executeApply(std::move(prepared));
    EXPECT_EQ(applied.moved, moves);
    EXPECT_FALSE(applied.cancelled);

    // Nothing that could not be represented moved, and nothing skipped moved.
    TreeSnapshot afterApply = testing::snapshotTree(source);
    std::erase_if(afterApply, [&](const auto& item) { return !before.contains(item.first); });
    for (const auto& [path, item] : before) {
        if (!anyInvalidComponent(path)) continue;
        const auto it = afterApply.find(path);
        EXPECT_TRUE(it != afterApply.end() && it->second == item) << "moved: " << printable(path);
    }
    for (const auto& row : plan.entries) {
        const std::string name(lastComponent(row.source));
        if (row.rule == PlanRule::skipped)
            EXPECT_TRUE(afterApply.contains(name)) << printable(name);
        else
            EXPECT_TRUE(itemExists(row.destination)) << printable(row.destination);
    }

    // Verify: everything where the log says; the names left out are the only extras, named
    // with their invalid bytes escaped.
    const VerifyResult verified = Workflow::verify({.outDir = work});
    std::vector<std::string> extras, wantExtras;
    for (const auto& [path, item] : afterApply) {
        if (anyInvalidComponent(path)) wantExtras.push_back(source + "/" + escapeInvalidUtf8(path));
    }
    for (const auto& p : verified.problems) {
        if (p.kind == VerifyProblem::Kind::extra)
            extras.push_back(p.path);
        else
            ADD_FAILURE() << "unexpected: " << describe({p});
    }
    EXPECT_EQ(extras, wantExtras) << describe(verified.problems);

    // Undo: every item back, the very same inode, content and time.
    auto preparedUndo = Workflow::prepareUndo({.outDir = work});
    const UndoResult undone = Workflow::executeUndo(std::move(preparedUndo));
    EXPECT_EQ(undone.restored, moves);
    EXPECT_TRUE(undone.skipped.empty());
    EXPECT_TRUE(undone.renamedLog.has_value());
    // The category folders stay behind, empty (undo creates and removes no folder).
    TreeSnapshot after = testing::snapshotTree(root ? source : dest);
    std::erase_if(after, [&](const auto& item) {
        const auto& [path, state] = item;
        if (before.contains(path) && root) return false;
        EXPECT_EQ(state.type, 'd') << "left behind: " << printable(path);
        EXPECT_TRUE(isReservedFolderName(pathComponents(path).front())) << printable(path);
        return true;
    });
    EXPECT_EQ(testing::describeDifferences(before, root ? after : testing::snapshotTree(source)),
              "");
}

std::string modeName(const ::testing::TestParamInfo<bool>& mode) {
    return mode.param ? "InPlace" : "IntoDestination";
}

INSTANTIATE_TEST_SUITE_P(Modes, AbuseRunMode, ::testing::Bool(), modeName);

// A path beyond PATH_MAX at the destination: verify must still find and hash every item.
TEST_F(AbuseRun, VerifyBeyondPathMax) {
    int level = ::open(source.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(level, 0);
    for (int i = 0; i < 18; ++i) {
        const std::string name(250, static_cast<char>('a' + i));
        ASSERT_EQ(::mkdirat(level, name.c_str(), 0755), 0);
        const int next = ::openat(level, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(level);
        level = next;
    }
    const int file = ::openat(level, "far.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "far", 3), 3);
    ::close(file);
    ::close(level);
    Workflow::inventory({.source = source, .outDir = work, .settle = {}});
    Workflow::plan({.source = source, .dest = dest, .outDir = work});
    Workflow::executeApply(Workflow::prepareApply({.outDir = work}));
    const VerifyResult verified = Workflow::verify({.outDir = work});
    EXPECT_TRUE(verified.problems.empty()) << describe(verified.problems);
    EXPECT_EQ(verified.hashedFiles, 1);
}

// A folder holding a name that is not UTF-8 cannot be moved without moving what the work files
// cannot name; it stays where it is.
TEST_F(AbuseRun, FolderHoldingUnrepresentableNameStays) {
    testing::writeFile(source + "/mixed/fine.txt", "fine");
    testing::writeFile(source + "/mixed/bad\xfe.txt", "not utf-8 below");
    testing::writeFile(source + "/plain.txt", "plain");
    const InventoryResult inventory =
        Workflow::inventory({.source = source, .outDir = work, .settle = {}});
    EXPECT_EQ(inventory.unrepresentableNames, 1);
    const PlanResult plan = Workflow::plan({.source = source, .dest = dest, .outDir = work});
    ASSERT_EQ(plan.entries.size(), 2u);
    EXPECT_EQ(plan.entries[0].source, source + "/mixed");
    EXPECT_EQ(plan.entries[0].rule, PlanRule::skipped);
    Workflow::executeApply(Workflow::prepareApply({.outDir = work}));
    EXPECT_EQ(testing::readFile(source + "/mixed/bad\xfe.txt"), "not utf-8 below");
}

}  // namespace
}  // namespace pallisto
