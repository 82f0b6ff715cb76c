#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::ISODate {

using Clock = std::chrono::system_clock;

/// "2026-12-15T04:05:43Z": UTC, whole seconds (anything below a second is dropped, toward the past).
std::string format(Clock::time_point time);

/// "2026-12-15T04:05:43.120Z": UTC with milliseconds.
std::string formatMilliseconds(Clock::time_point time);

/// Reads a date and time with a time zone ("Z", "+hh:mm" or "+hhmm") and without fractions of a second,
/// as the program's files hold them. Anything else gives nothing.
std::optional<Clock::time_point> parse(std::string_view text);

/// The same, also taking fractions of a second (".120").
std::optional<Clock::time_point> parseWithFractions(std::string_view text);

}  // namespace kestrune::ISODate
