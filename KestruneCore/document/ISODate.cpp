/*
 * Converts between clock times and ISO 8601 text. Both formatters share formatParts and both
 * parsers share parseParts, differing only in whether fractions of a second are written or
 * accepted. Parsing checks the fixed-width date and time first, then an optional fraction, then
 * the zone, and turns the result into UTC. Malformed or unrepresentable input gives nullopt, not
 * an exception.
 */
#include "KestruneCore/document/ISODate.h"

#include <cstdio>

namespace kestrune::ISODate {

namespace {

using namespace std::chrono;

std::string formatParts(Clock::time_point time, bool millis) {
    // Floors at each step, so times before 1970 come out right: half a second before the epoch
    // gives ms = -500 and secs = -1, hence 23:59:59 with 500 milliseconds left over. Truncation
    // toward zero would make the remainders negative.
    auto ms = floor<milliseconds>(time);
    auto secs = floor<seconds>(ms);
    auto days = floor<std::chrono::days>(secs);
    year_month_day ymd{days};
    hh_mm_ss hms{secs - days};
    char buf[64];  // room for any year the clock can give
    int y = static_cast<int>(ymd.year());
    if (millis) {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", y,
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                      static_cast<long>(hms.seconds().count()), static_cast<long>((ms - secs).count()));
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", y,
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                      static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                      static_cast<long>(hms.seconds().count()));
    }
    return buf;
}

// Reads exactly `n` ASCII digits, with no sign or space allowed. `out` is written only on success.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

std::optional<Clock::time_point> parseParts(std::string_view s, bool allowFractions) {
    int y, mo, d, h, mi, sec;
    // The length test must come before the direct s[4] to s[16] lookups. 20 is the shortest full
    // form, 19 characters of date and time plus "Z".
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    std::size_t i = 19;
    nanoseconds fraction{0};
    if (i < s.size() && s[i] == '.') {
        if (!allowFractions) return std::nullopt;
        ++i;
        std::size_t start = i;
        long long ns = 0;
        int places = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits past the ninth are skipped but still consumed, so a long fraction is cut to
            // nanoseconds and `ns` can't overflow. For ".12", ns = 12 after two places and seven
            // more tens make it 120000000.
            if (places < 9) ns = ns * 10 + (s[i] - '0'), ++places;
            ++i;
        }
        if (i == start) return std::nullopt;
        while (places < 9) ns *= 10, ++places;
        fraction = nanoseconds(ns);
    }
    int offsetMinutes = 0;
    std::string_view zone = s.substr(i);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 || zone.size() == 5) {
        int oh, om;
        bool colon = zone.size() == 6;
        if ((zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, oh) || (colon && zone[3] != ':') ||
            !digits(zone, colon ? 4 : 3, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Positive east of UTC and subtracted below: 04:05 at "+02:00" has offset 120 and becomes
        // 02:05 UTC.
        offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ok() turns down days the month doesn't have, such as 30 February. A leap second written as
    // 60 is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    sys_seconds tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offsetMinutes};
    // The clock counts in fine units over a few centuries around 1970; dates outside it cannot be held.
    constexpr auto limit = duration_cast<seconds>(Clock::duration::max()).count() - 1;
    // Checked while still in whole seconds, since the cast to the clock's finer unit could
    // overflow. The one second taken off `limit` leaves room for the fraction.
    if (tp.time_since_epoch().count() > limit || tp.time_since_epoch().count() < -limit) return std::nullopt;
    return time_point_cast<Clock::duration>(tp) + duration_cast<Clock::duration>(fraction);
}

}  // namespace

std::string format(Clock::time_point time) {
    return formatParts(time, false);
}

std::string formatMilliseconds(Clock::time_point time) {
    return formatParts(time, true);
}

std::optional<Clock::time_point> parse(std::string_view text) {
    return parseParts(text, false);
}

std::optional<Clock::time_point> parseWithFractions(std::string_view text) {
    return parseParts(text, true);
}

}  // namespace kestrune::ISODate
