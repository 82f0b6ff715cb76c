/*
 * Turns a transition's position, length and kind into a half-open window of time and tells where a
 * given time falls in it. The length and the kind are settled first, the window is built from
 * them, and progress and mix are then derived from that window. Searching a list repeats this
 * entry by entry until one window holds the time; nothing is kept between calls.
 */
#include "KestruneCore/look/TransitionTiming.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "KestruneCore/look/ShaderTransition.h"

namespace kestrune {

double TransitionTiming::durationOf(const EditDocument::Transition& transition) {
    if (!transition.dur || !std::isfinite(*transition.dur)) return 0.3;
    // NaN has to be gone by here, as std::max would hand it back instead of 0.04. Zero and
    // negative lengths become 0.04.
    return std::max(*transition.dur, 0.04);
}

bool TransitionTiming::isCutKind(std::string_view kind) {
    static constexpr std::array<std::string_view, 12> kinds = {
        "fade", "slide", "push", "whip", "wipe", "scale", "iris", "tear", "flip", "mosaic", "dust", "bubbles"};
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return true;
    return shaderTransitionKernels().contains(kind);
}

TransitionTiming TransitionTiming::of(const EditDocument::Transition& transition) {
    TransitionTiming w;
    w.duration = durationOf(transition);
    w.cut = isCutKind(transition.kind);
    if (w.cut) {
        w.start = transition.at;
        w.end = transition.at + w.duration;
    } else {
        // Half the length lies on each side: at = 5 with a duration of 1 gives 4.5 to 5.5.
        w.start = transition.at - w.duration / 2;
        w.end = transition.at + w.duration / 2;
    }
    return w;
}

bool TransitionTiming::overlaps(double from, double to) const {
    // Written as a negation so that a NaN bound lands here too, as does a reversed span.
    if (!(to > from)) return covers(from);
    // Both ends are strict, so a window ending at 2 does not overlap a span that starts at 2.
    return start < to && from < end;
}

std::optional<TransitionTiming::Active> TransitionTiming::at(const EditDocument::Transition& transition, double t) {
    const TransitionTiming w = of(transition);
    if (!w.covers(t)) return std::nullopt;
    Active active;
    active.transition = transition;
    // The window is at least 0.04 s long, so the division is safe; rounding cannot push p to 1.
    active.progress = std::clamp((t - w.start) / w.duration, 0.0, std::nextafter(1.0, 0.0));
    if (!w.cut) {
        // Rises to the cut and falls after it: progress 0.25 gives 0.5, 0.5 gives 1, 0.75 gives
        // 0.5.
        active.mix = 1 - std::abs(2 * active.progress - 1);
        active.before = t < transition.at;
    }
    return active;
}

std::optional<std::pair<std::size_t, TransitionTiming::Active>> TransitionTiming::find(
    const std::vector<EditDocument::Transition>& transitions, double t, bool over) {
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        if (transitions[i].over.value_or(false) != over) continue;
        if (auto active = at(transitions[i], t)) return std::make_pair(i, std::move(*active));
    }
    return std::nullopt;
}

}  // namespace kestrune
