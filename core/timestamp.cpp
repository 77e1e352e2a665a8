/*
 * Converts between instants and the fixed-width UTC texts of manifests, logs and archive stamps,
 * doing the calendar arithmetic itself. Formatting reduces an instant to whole milliseconds since
 * 1970, splits that into date and time of day, and prints the fields. Parsing runs the other way:
 * separators and length are checked first, then the digit groups, then the ranges, and a failure
 * at any stage gives nullopt. No state is kept between calls.
 */
#include "core/timestamp.h"

#include <cstdio>

namespace pallisto {

namespace {

using std::chrono::milliseconds;

// Days since 1970-01-01 to a civil date and back (proleptic Gregorian calendar).
struct Civil {
    long long year;
    unsigned month, day;
};

// Counts from 0000-03-01, 719468 days before 1970-01-01, in eras of 400 years or 146097 days.
// Years start in March here, so a leap day falls last and month lengths follow one formula. Day 0
// gives era 4, day 135080 of the era, year 369 and day 306 of that year; mp is 10, so the result
// is January 1, and the year 1969 is raised to 1970.
Civil civilFromDays(long long z) {
    z += 719468;
    // Division truncates towards zero, so a negative z is shifted first to land in the era below
    // it.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

// The inverse of civilFromDays: January and February count as months 10 and 11 of the year before.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long floorDiv(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

struct Parts {
    Civil date;
    unsigned hour, minute, second, millisecond;
};

// Flooring keeps inDay within 0 to 86399999 before 1970 too: -1 ms is day -1 with 86399999 ms,
// shown as 1969-12-31T23:59:59.999.
Parts split(long long msSinceEpoch) {
    const long long days = floorDiv(msSinceEpoch, 86400000LL);
    const long long inDay = msSinceEpoch - days * 86400000LL;
    return {civilFromDays(days), static_cast<unsigned>(inDay / 3600000),
            static_cast<unsigned>(inDay / 60000 % 60), static_cast<unsigned>(inDay / 1000 % 60),
            static_cast<unsigned>(inDay % 1000)};
}

long long toMs(TimePoint t) {
    return std::chrono::floor<milliseconds>(t.time_since_epoch()).count();
}

// Takes plain digits only, no sign or space. On failure `value` may hold a partial number.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

std::optional<TimePoint> fromParts(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi,
                                   unsigned s, unsigned ms) {
    // The month must be checked before it indexes monthDays below.
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    static constexpr unsigned monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > monthDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
    const long long days = daysFromCivil(y, mo, d);
    const long long total = ((days * 24 + h) * 60 + mi) * 60 + s;
    // A well-formed text whose instant the clock cannot hold is no time either.
    using Seconds = std::chrono::duration<long long>;
    // Tested in seconds, before converting to the clock's unit could overflow. The boundary
    // seconds are refused as well, since the clock may hold only part of them.
    if (total <= std::chrono::floor<Seconds>(TimePoint::min().time_since_epoch()).count() ||
        total >= std::chrono::floor<Seconds>(TimePoint::max().time_since_epoch()).count())
        return std::nullopt;
    return TimePoint(
        std::chrono::duration_cast<TimePoint::duration>(milliseconds(total * 1000 + ms)));
}

// File times reach beyond what the clock holds (ext4: 1901 to 2446), so they are formatted
// from milliseconds directly.
std::string formatManifestMs(long long ms) {
    const Parts p = split(ms);
    if (p.date.year >= 0 && p.date.year <= 9999) {
        // Every file's row has one; formatting it by hand costs a fraction of snprintf.
        std::string text = "0000-00-00T00:00:00.000Z";
        // Fills from the right, so unused places are zeros: 7 in two places becomes "07".
        const auto put = [&text](std::size_t at, std::size_t count, unsigned long long value) {
            for (std::size_t i = at + count; i-- > at; value /= 10)
                text[i] = static_cast<char>('0' + value % 10);
        };
        put(0, 4, static_cast<unsigned long long>(p.date.year));
        put(5, 2, p.date.month);
        put(8, 2, p.date.day);
        put(11, 2, p.hour);
        put(14, 2, p.minute);
        put(17, 2, p.second);
        put(20, 3, p.millisecond);
        return text;
    }
    // Years outside four digits still get a text, but parseManifestTimestamp refuses it: 10000
    // makes it too long, and -1 prints as "-001", whose sign is no digit.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", p.date.year,
                  p.date.month, p.date.day, p.hour, p.minute, p.second, p.millisecond);
    return buffer;
}

}  // namespace

std::string formatManifestTimestamp(TimePoint time) {
    return formatManifestMs(toMs(time));
}

std::string formatManifestTimestamp(const struct timespec& time) {
    // tv_nsec counts forward even before 1970, so -1 s with 999999999 ns gives -1 ms, the earlier
    // millisecond.
    return formatManifestMs(static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
}

std::string manifestMtime(const struct stat& st) {
    return formatManifestTimestamp(st.st_mtim);
}

std::optional<TimePoint> parseManifestTimestamp(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || t[19] != '.' || t[23] != 'Z')
        return std::nullopt;
    unsigned y, mo, d, h, mi, s, ms;
    if (!digits(t, 0, 4, y) || !digits(t, 5, 2, mo) || !digits(t, 8, 2, d) ||
        !digits(t, 11, 2, h) || !digits(t, 14, 2, mi) || !digits(t, 17, 2, s) ||
        !digits(t, 20, 3, ms))
        return std::nullopt;
    return fromParts(y, mo, d, h, mi, s, ms);
}

std::string formatLogTimestamp(TimePoint time) {
    const Parts p = split(toMs(time));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02u:%02u:%02uZ", p.date.year,
                  p.date.month, p.date.day, p.hour, p.minute, p.second);
    return buffer;
}

std::string formatCompactStamp(TimePoint time) {
    const Parts p = split(toMs(time));
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld%02u%02uT%02u%02u%02uZ", p.date.year, p.date.month,
                  p.date.day, p.hour, p.minute, p.second);
    return buffer;
}

// Stamps carry whole seconds, so a time formatted and parsed back loses its milliseconds.
std::optional<TimePoint> parseCompactStamp(std::string_view t) {
    // YYYYMMDDTHHMMSSZ
    if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return std::nullopt;
    unsigned y, mo, d, h, mi, s;
    if (!digits(t, 0, 4, y) || !digits(t, 4, 2, mo) || !digits(t, 6, 2, d) || !digits(t, 9, 2, h) ||
        !digits(t, 11, 2, mi) || !digits(t, 13, 2, s))
        return std::nullopt;
    return fromParts(y, mo, d, h, mi, s, 0);
}

}  // namespace pallisto
