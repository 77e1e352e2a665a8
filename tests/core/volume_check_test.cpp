/*
 * Checks which device number is reported for a location and that two unequal device numbers are
 * refused. The expected numbers come from stat or lstat on a fresh temporary folder, so nothing
 * depends on how the machine is partitioned.
 */
#include "core/volume_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.h"
#include "test_support.h"

namespace pallisto {
namespace {

using testing::TempDir;

TEST(VolumeCheckTest, MissingLocationUsesNearestExistingParent) {
    TempDir dir;
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    EXPECT_EQ(VolumeCheck::device(dir / "not/yet/there"), static_cast<DeviceId>(st.st_dev));
}

TEST(VolumeCheckTest, LinkReportsItsOwnVolume) {
    TempDir dir;
    // /proc/self lives on procfs, so following the link would give procfs's device number; lstat
    // below describes the link itself.
    testing::makeSymlink("/proc/self", dir / "link");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_EQ(VolumeCheck::device(dir / "link"), static_cast<DeviceId>(st.st_dev));
}

TEST(VolumeCheckTest, EnsureSameVolume) {
    EXPECT_NO_THROW(VolumeCheck::ensureSameVolume(7, 7));
    try {
        VolumeCheck::ensureSameVolume(7, 8);
        ADD_FAILURE();
    } catch (const PallistoError& e) {
        EXPECT_EQ(e.errorDescription(),
                  "Source and destination are on different volumes. Moves must stay on one "
                  "volume.");
    }
}

}  // namespace
}  // namespace pallisto
