/*
 * Checks the three text forms of a time, manifest, log and compact, against fixed instants counted
 * in milliseconds since 1970. The parsers are held to the exact written form, and anything else
 * must give an empty result.
 */
#include "core/timestamp.h"

#include <gtest/gtest.h>

namespace pallisto {
namespace {

using namespace std::chrono;

TimePoint at(long long ms) {
    return TimePoint(duration_cast<TimePoint::duration>(milliseconds(ms)));
}

TEST(TimestampTest, ManifestFormTruncatesSubMilliseconds) {
    EXPECT_EQ(formatManifestTimestamp(at(0)), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(formatManifestTimestamp(at(1714550950123)), "2024-05-01T08:09:10.123Z");
    // The nanoseconds 123999999 would round to .124; the expected .123 shows that they are cut
    // off.
    const struct timespec ts = {1714550950, 123999999};
    EXPECT_EQ(formatManifestTimestamp(ts), "2024-05-01T08:09:10.123Z");
    // Before 1970 the earlier millisecond is kept as well.
    EXPECT_EQ(formatManifestTimestamp(at(-1)), "1969-12-31T23:59:59.999Z");
}

TEST(TimestampTest, ParsesOnlyTheWrittenForm) {
    EXPECT_EQ(parseManifestTimestamp("2024-05-01T08:09:10.123Z"), at(1714550950123));
    EXPECT_EQ(parseManifestTimestamp("2024-02-29T00:00:00.000Z"), at(1709164800000));
    for (const char* bad :
         {"", "2024-05-01T08:09:10Z", "2024-05-01 08:09:10.123Z", "2024-05-01T08:09:10.123",
          "2023-02-29T00:00:00.000Z", "2024-13-01T00:00:00.000Z", "2024-05-01T24:00:00.000Z",
          "2024-05-01T08:09:10.12aZ"})
        EXPECT_EQ(parseManifestTimestamp(bad), std::nullopt) << bad;
}

TEST(TimestampTest, LogAndCompactForms) {
    EXPECT_EQ(formatLogTimestamp(at(1714552200999)), "2024-05-01T08:30:00Z");
    EXPECT_EQ(formatCompactStamp(at(1714552200999)), "20240501T083000Z");
    // The compact form has no fraction, so the 999 ms formatted above are lost and parsing gives
    // back the whole second, 1714552200000.
    EXPECT_EQ(parseCompactStamp("20240501T083000Z"), at(1714552200000));
    EXPECT_EQ(parseCompactStamp("20240501T083000"), std::nullopt);
    EXPECT_EQ(parseCompactStamp("2024050XT083000Z"), std::nullopt);
}

}  // namespace
}  // namespace pallisto
