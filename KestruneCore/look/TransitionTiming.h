#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "KestruneCore/document/EditDocument.h"

namespace kestrune {

/// When a transition draws: the one rule shared by the drawing, the frame composition and the render
/// preparation (which renders the picture a cut transition blends from, so it must agree on the window).
///
/// The length is `dur` raised to at least 0.04 s, or 0.3 s when absent. Cut kinds ("fade", "slide", "push",
/// "whip", "wipe", "scale", "iris", "tear", "flip", "mosaic", "dust", "bubbles" and the shader kinds) begin at
/// the cut `at` and need the outgoing picture; every other kind is centred on `at` and works on the one
/// picture that shows. A time t lies inside when start <= t < end.
struct TransitionTiming {
    double start = 0;
    double end = 0;
    double duration = 0;
    bool cut = false;

    /// The window of `transition`.
    static TransitionTiming of(const EditDocument::Transition& transition);
    /// `dur` at least 0.04 s, or 0.3 s when absent (a `dur` that is not a number counts as absent).
    static double durationOf(const EditDocument::Transition& transition);
    /// The twelve built-in cut kinds and every shader kind.
    static bool isCutKind(std::string_view kind);

    bool covers(double t) const { return start <= t && t < end; }
    /// True when the window shares time with [from, to) (a window of no length, from == to, holds from).
    bool overlaps(double from, double to) const;

    /// Where a time lies in an entry's window.
    struct Active {
        EditDocument::Transition transition;
        double progress = 0;  // 0 <= p < 1 across the window
        double mix = 0;       // centred kinds: 1 − |2p − 1|, 1 at the cut; cut kinds: 0
        bool before = false;  // centred kinds: t < at; cut kinds: false
    };

    /// The entry at t when its window holds t.
    static std::optional<Active> at(const EditDocument::Transition& transition, double t);
    /// The first entry of `transitions`, in list order, whose `over` (absent: false) equals `over` and whose
    /// window holds t, with its index.
    static std::optional<std::pair<std::size_t, Active>> find(const std::vector<EditDocument::Transition>& transitions,
                                                              double t, bool over);
};

}  // namespace kestrune
