// Names of 255 bytes, the most a name may hold: numbering one to avoid a clash must not make it
// longer than that, or its move would fail in the middle of a run after validation passed.
#include <gtest/gtest.h>

#include <climits>

#include "apply_fixture.h"
#include "core/apply.h"
#include "core/paths.h"
#include "core/plan_run.h"
#include "test_support.h"

namespace pallisto {
namespace {

TEST(LongNames, ClashNumberingKeepsNamesWithinNameMax) {
    testing::TempDir temp;
    const std::string source = temp / "source";
    const std::string dest = temp / "dest";
    const std::string work = temp / "work";
    const std::string file = std::string(251, 'n') + ".pdf";
    const std::string folder(255, 'f');
    testing::writeFile(source + "/" + file, "new");
    testing::writeFile(source + "/" + folder + "/inside.txt", "inside");
    // Both names are taken already at their destinations.
    testing::writeFile(dest + "/doc/" + file, "old");
    testing::writeFile(dest + "/other/" + folder + "/inside.txt", "old");
    testing::writeWorkFiles(work, testing::scanTree(source), {});
    const auto plan =
        Workflow::plan({.source = source, .dest = dest, .outDir = work, .replace = true});
    ASSERT_EQ(plan.entries.size(), 2u);
    for (const auto& row : plan.entries)
        EXPECT_LE(lastComponent(row.destination).size(), std::size_t{NAME_MAX}) << row.destination;
    const auto applied = Workflow::executeApply(Workflow::prepareApply({.outDir = work}));
    EXPECT_EQ(applied.moved, 2);
}

}  // namespace
}  // namespace pallisto
