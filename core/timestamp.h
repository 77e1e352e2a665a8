// The time texts of the work files, all in UTC.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"

namespace pallisto {

// Manifest timestamp: 2024-05-01T08:09:10.123Z. Fractions of a millisecond are truncated
// (towards the earlier instant), by every producer.
std::string formatManifestTimestamp(TimePoint time);
std::string formatManifestTimestamp(const struct timespec& time);
// Only the exact form written above; anything else (the empty text too) is not a time.
std::optional<TimePoint> parseManifestTimestamp(std::string_view text);
// The modification time of a stat result as a manifest timestamp.
std::string manifestMtime(const struct stat& st);

// Move log timestamp: 2024-05-01T08:09:10Z.
std::string formatLogTimestamp(TimePoint time);
// Compact stamp of archived logs: 20240501T080910Z.
std::string formatCompactStamp(TimePoint time);
std::optional<TimePoint> parseCompactStamp(std::string_view text);

}  // namespace pallisto
