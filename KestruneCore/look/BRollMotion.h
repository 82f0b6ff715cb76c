#pragma once

#include <optional>
#include <string_view>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune {

// The timing of the entrance and exit motions that b-roll cards and layer frames share.

/// How far `motion` has got at output time t on a layer shown from `from` to `to`: 0 where the motion starts
/// (the layer out of place) to 1 (in place). An entrance runs from `from` + `delay` over its duration, an
/// exit over the last duration before `to` (its delay is not used); an entrance's progress is negative while
/// its delay lasts. The duration is `dur`, or `defaultDuration` when absent.
///
/// A motion whose duration is not above 0 does not animate: its progress is 1 from the moment it starts (an
/// entrance at exactly `from` + `delay` counts as already entered) and -1 before. A time that is not a number
/// gives 1 (no motion).
double layerMotionProgress(const EditDocument::LayerMotion& motion, bool entering, double from, double to, double t,
                           double defaultDuration);

}  // namespace kestrune
