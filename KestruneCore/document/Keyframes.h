#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::edit {

/// How a value moves between two neighbouring keyframes.
enum class Easing { linear, in, out, inOut, snap, back, spring };

/// The easing of a name ("linear", "in", "out", "inOut", "snap", "back", "spring"); an absent name or one
/// not in this list is `Easing::inOut`.
Easing easingNamed(std::string_view name);
Easing easingNamed(const std::optional<std::string>& name);
inline Easing easingNamed(const char* name) { return easingNamed(std::string_view(name)); }

/// The eased progress for `t`, which is clamped to 0…1 first.
double eased(Easing easing, double t);

/// Keyframe arrays: values spread evenly over an item's window `from` to `to`.
namespace Keyframes {

/// The value at time `t`: absent when there are no values (the field's default then applies), the one
/// value for the whole window, else the eased interpolation between the two neighbouring keyframes.
/// Progress is clamped to the window and divides by at least 0.001 seconds.
std::optional<double> value(const std::vector<double>& values, double from, double to, double t, Easing easing);
std::optional<double> value(const std::optional<std::vector<double>>& values, double from, double to, double t,
                            Easing easing);

}  // namespace Keyframes

}  // namespace kestrune::edit
