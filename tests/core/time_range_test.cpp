// Modification times far from today: ext4 keeps times from 1901 to 2446, beyond what a
// nanosecond clock can hold; a hand-edited manifest may hold any four-digit year.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/timestamp.h"
#include "test_support.h"

namespace pallisto {
namespace {

TEST(TimeRange, FileTimesBeyondTheClockFormatExactly) {
    struct Case {
        long long seconds;
        const char* text;
    };
    const Case cases[] = {
        {13'569'465'600LL, "2400-01-01T00:00:00.000Z"},
        {-2'147'483'648LL, "1901-12-13T20:45:52.000Z"},
        {16'725'225'600LL, "2500-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        const timespec time{c.seconds, 999'999'999};
        const std::string want = std::string(c.text).replace(20, 3, "999");
        EXPECT_EQ(formatManifestTimestamp(time), want) << c.seconds;
    }

    // And as the scan meets them: a real file stamped in 2400.
    testing::TempDir dir;
    const std::string path = dir / "future.txt";
    testing::writeFile(path, "x");
    const timespec times[2] = {{13'569'465'600LL, 0}, {13'569'465'600LL, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(manifestMtime(st), "2400-01-01T00:00:00.000Z");
}

TEST(TimeRange, TimestampsOutsideTheClockAreNotTimes) {
    // Well-formed texts whose instant the clock cannot hold read as "not a time" (an age
    // filter then treats the item's time as unknown) instead of overflowing.
    for (const char* text : {"1010-01-01T00:00:00.000Z", "0000-01-01T00:00:00.000Z",
                             "9999-12-31T23:59:59.999Z", "2400-01-01T00:00:00.000Z"}) {
        EXPECT_FALSE(parseManifestTimestamp(text).has_value()) << text;
    }
    EXPECT_FALSE(parseCompactStamp("99991231T235959Z").has_value());
    const auto inRange = parseManifestTimestamp("2200-01-01T00:00:00.000Z");
    ASSERT_TRUE(inRange.has_value());
    EXPECT_EQ(formatManifestTimestamp(*inRange), "2200-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace pallisto
