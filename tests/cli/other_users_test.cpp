// Other users and shared folders: what apply creates and what it moves into.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

using CliOtherUsersTest = CliTest;

mode_t permissions(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(CliOtherUsersTest, NewFoldersTakeTheSourceFoldersPermissions) {
    const mode_t saved = ::umask(022);
    for (const mode_t sourceMode : {mode_t{0700}, mode_t{0750}}) {
        SCOPED_TRACE(sourceMode);
        TempDir place;
        source = place / "Downloads";
        dest = place / "new/Sorted";
        work = place / "work";
        makeFixture();
        ASSERT_EQ(::chmod(source.c_str(), sourceMode), 0);
        ASSERT_EQ(runInWork({"scan", source, "--dest", dest, "--quiet"}).status, 0);
        const auto applied = runInWork({"apply", "--yes", "--quiet"});
        ASSERT_EQ(applied.status, 0) << applied.err;
        for (const char* folder : {"new", "new/Sorted", "new/Sorted/doc", "new/Sorted/media",
                                   "new/Sorted/other", "new/Sorted/_duplicates"})
            EXPECT_EQ(permissions(place / folder), sourceMode) << folder;
        EXPECT_EQ(permissions(dest + "/_secrets"), 0700);
    }
    ::umask(saved);
}

}  // namespace
}  // namespace pallisto::testing
