#include "KestruneCore/render/TransitionWindow.h"

#include <algorithm>
#include <array>

namespace kestrune {

bool TransitionWindow::isCutKind(std::string_view kind) {
    static constexpr std::array<std::string_view, 20> kinds = {
        "fade", "slide", "push", "whip", "wipe", "scale", "iris", "tear", "flip", "mosaic", "dust", "bubbles",
        // kinds drawn by shader kernels
        "flash-through-white", "light-leak", "whip-pan", "cinematic-zoom", "chromatic-split", "glitch-blend",
        "sdf-iris", "domain-warp"};
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

TransitionWindow TransitionWindow::of(const EditDocument::Transition& transition) {
    const double d = transition.dur ? std::max(*transition.dur, 0.04) : 0.3;
    TransitionWindow w;
    w.cut = isCutKind(transition.kind);
    if (w.cut) {
        w.start = transition.at;
        w.end = transition.at + d;
    } else {
        w.start = transition.at - d / 2;
        w.end = transition.at + d / 2;
    }
    return w;
}

}  // namespace kestrune
