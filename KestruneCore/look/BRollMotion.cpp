#include "KestruneCore/look/BRollMotion.h"

#include <cmath>

namespace kestrune {

double layerMotionProgress(const EditDocument::LayerMotion& motion, bool entering, double from, double to, double t,
                           double defaultDuration) {
    const double duration = motion.dur.value_or(defaultDuration);
    const double delay = entering ? motion.delay.value_or(0) : 0;
    const double elapsed = entering ? (t - from) - delay : to - t;
    if (std::isnan(elapsed)) return 1;
    // Without a positive duration the motion is a step: dividing would give 0 / 0 at its start.
    if (!(duration > 0)) return elapsed >= 0 ? 1 : -1;
    const double p = elapsed / duration;
    return std::isnan(p) ? 1 : p;
}

}  // namespace kestrune
