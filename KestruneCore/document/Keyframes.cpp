/*
 * Turns easing names into curves and samples evenly spaced keyframe lists with them. A time
 * becomes a clamped position along the list, the position picks two neighbouring values, and
 * eased() shapes the blend between them, so the curve starts afresh in each segment.
 */
#include "KestruneCore/document/Keyframes.h"

#include <algorithm>
#include <cmath>

namespace kestrune::edit {

Easing easingNamed(std::string_view name) {
    if (name == "linear") return Easing::linear;
    if (name == "in") return Easing::in;
    if (name == "out") return Easing::out;
    if (name == "inOut") return Easing::inOut;
    if (name == "snap") return Easing::snap;
    if (name == "back") return Easing::back;
    if (name == "spring") return Easing::spring;
    return Easing::inOut;
}

Easing easingNamed(const std::optional<std::string>& name) {
    return name ? easingNamed(std::string_view(*name)) : Easing::inOut;
}

double eased(Easing easing, double t) {
    t = t > 0 ? std::min(t, 1.0) : 0.0;  // also turns NaN into 0
    switch (easing) {
        case Easing::linear: return t;
        case Easing::in: return t * t * t;
        case Easing::out: {
            double u = 1 - t;
            return 1 - u * u * u;
        }
        case Easing::inOut: {
            // Both halves meet at 0.5: here 4 * 0.125, below 1 - 1 / 2.
            if (t < 0.5) return 4 * t * t * t;
            double u = 2 - 2 * t;
            return 1 - u * u * u / 2;
        }
        case Easing::snap: return t > 0 ? 1.0 : 0.0;
        case Easing::back: {
            double u = t - 1;
            // Runs past 1 before settling: t = 0.5 gives about 1.088.
            return 1 + 2.70158 * u * u * u + 1.70158 * u * u;
        }
        // Ends near 1, not on it: t = 1 gives about 1.0008.
        case Easing::spring: return 1 - std::exp(-7 * t) * std::cos(10 * t);
    }
    return t;
}

namespace Keyframes {

std::optional<double> value(const std::vector<double>& values, double from, double to, double t, Easing easing) {
    const std::size_t n = values.size();
    if (n == 0) return std::nullopt;
    if (n == 1) return values[0];
    double p = (t - from) / std::max(to - from, 0.001);
    p = p > 0 ? std::min(p, 1.0) : 0.0;  // also turns NaN into 0
    // For {0, 10, 20} over 0 to 4 at t = 3, p is 0.75 and s is 1.5, so linear easing gives 15.
    const double s = p * static_cast<double>(n - 1);
    // At p = 1 the floor is n - 1; the cap keeps i + 1 inside the list and leaves a fraction of 1.
    const std::size_t i = std::min(static_cast<std::size_t>(std::floor(s)), n - 2);
    const double a = values[i];
    const double b = values[i + 1];
    return a + (b - a) * eased(easing, s - static_cast<double>(i));
}

std::optional<double> value(const std::optional<std::vector<double>>& values, double from, double to, double t,
                            Easing easing) {
    if (!values) return std::nullopt;
    return value(*values, from, to, t, easing);
}

}  // namespace Keyframes

}  // namespace kestrune::edit
