/*
 * Keeps the chosen part of a video and its preview moment within bounds. `load` comes first, since
 * `setTo` and the bounds read the duration it stores. Each setter limits its value by the other
 * end and recentres `at`, which is clamped again when read.
 */
#include "KestruneCore/document/RemoveBackgroundRange.h"

#include <algorithm>

namespace kestrune {

void RemoveBackgroundRange::load(double length) {
    duration = length;
    from = 0;
    to = length;
    at = std::min(std::max(length <= 2 ? length / 2 : 1.2, 0.0), length);
}

void RemoveBackgroundRange::setFrom(double v) {
    // With `to` at 5, asking for 4.9 gives 4.8, and `at` becomes 4.9.
    from = std::min(v, std::max(to - shortest, 0.0));
    at = from + (to - from) / 2;
}

void RemoveBackgroundRange::setTo(double v) {
    to = std::max(v, std::min(from + shortest, duration));
    at = from + (to - from) / 2;
}

double RemoveBackgroundRange::sliderUpper() const {
    return duration <= shortest ? shortest : duration;
}

double RemoveBackgroundRange::timeLower() const {
    return whole ? 0 : from;
}

double RemoveBackgroundRange::timeUpper() const {
    const double upper = whole ? duration : to;
    return std::max(upper, timeLower() + 0.01);
}

double RemoveBackgroundRange::shownAt() const {
    return std::min(std::max(at, timeLower()), timeUpper());
}

double RemoveBackgroundRange::previewTime(double editDuration) const {
    double t = whole ? at : std::min(std::max(at, from), to);
    return std::min(std::max(t, 0.0), std::max(editDuration - 0.05, 0.0));
}

double RemoveBackgroundRange::previewScale(double height) {
    // 1080 pixels give 0.5, 3000 give 0.3; heights below 1 never reach the division.
    return height >= 1 ? std::min(900.0 / height, 0.5) : 0.5;
}

}  // namespace kestrune
