#pragma once

#include <string_view>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune {

/// The stretch of output time over which a transition draws. Cut kinds (they blend the picture one frame
/// before the cut into the incoming one) start at `at`; every other kind is centred on `at`. The length is
/// `dur`, at least 0.04 s, or 0.3 s when absent. A time t is inside when start <= t < end.
struct TransitionWindow {
    double start = 0;
    double end = 0;
    bool cut = false;

    static TransitionWindow of(const EditDocument::Transition& transition);
    /// The twelve built-in cut kinds and the shader kinds.
    static bool isCutKind(std::string_view kind);

    bool covers(double t) const { return start <= t && t < end; }
};

}  // namespace kestrune
