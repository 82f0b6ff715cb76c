#include "KestruneCore/render/TransitionWindow.h"

#include "KestruneCore/look/TransitionTiming.h"

namespace kestrune {

// The look's timing is the one rule for where a transition draws; the renderer's preparation, its lookups
// and the chunk keys all read it through here.

bool TransitionWindow::isCutKind(std::string_view kind) { return TransitionTiming::isCutKind(kind); }

TransitionWindow TransitionWindow::of(const EditDocument::Transition& transition) {
    const TransitionTiming timing = TransitionTiming::of(transition);
    TransitionWindow w;
    w.start = timing.start;
    w.end = timing.end;
    w.cut = timing.cut;
    return w;
}

}  // namespace kestrune
