// Manifests edited by hand with entries that name the source folder itself or its parent
// ("", ".", ".."), with kinds and times that match the disk: whatever stage refuses them, no
// folder outside the source's items is ever moved.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "apply_fixture.h"
#include "core/apply.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/plan_run.h"
#include "core/timestamp.h"
#include "core/work_folder.h"
#include "test_support.h"

namespace pallisto {
namespace {

TEST(HandEditedManifest, DotNamesNeverMoveTheSourceOrItsParent) {
    for (const std::string name : {"", ".", "..", "./", "/", "//.."}) {
        SCOPED_TRACE("entry \"" + name + "\"");
        testing::TempDir temp;
        const std::string source = temp / "source";
        const std::string dest = temp / "dest";
        const std::string work = temp / "work";
        testing::writeFile(source + "/a.pdf", "pdf");
        testing::makeDirs(dest);
        auto manifest = testing::scanTree(source);
        struct stat st {};
        ASSERT_EQ(::stat((source + "/" + name).c_str(), &st), 0);
        manifest.push_back({name, EntryKind::dir, std::nullopt, manifestMtime(st), "", "", ""});
        writeWorkFile(ManifestFile::encode(manifest, RunMode::normal), work + "/manifest.csv",
                      true);
        try {
            Workflow::plan({.source = source, .dest = dest, .outDir = work});
            Workflow::executeApply(Workflow::prepareApply({.outDir = work}));
        } catch (const PallistoError&) {
            // Refused somewhere ("" by validation; "." and ".." only by the rename itself,
            // which the kernel refuses for dot entries): fine, as long as nothing moved.
        }
        EXPECT_TRUE(isDirectory(source));
        EXPECT_TRUE(isDirectory(temp.path()));
        for (const auto& path : testing::listTree(dest))
            EXPECT_TRUE(path == "doc/" || path == "doc/a.pdf" || path == "other/") << path;
    }
}

}  // namespace
}  // namespace pallisto
