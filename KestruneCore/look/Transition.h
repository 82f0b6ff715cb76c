#pragma once

#include <optional>
#include <vector>

#include "KestruneCore/document/EditDocument.h"
#include "KestruneCore/image/Image.h"
#include "KestruneCore/image/ImageRect.h"
#include "KestruneCore/look/TransitionTiming.h"

namespace kestrune {

// Drawing the transitions of an edit document. Cut kinds ("fade", "slide", "push", "whip", "wipe", "iris",
// "scale", "tear", "flip", "mosaic", "dust", "bubbles" and the shader kinds) blend the outgoing picture into
// the incoming one and need the outgoing picture: without it they show the incoming picture unchanged.
// Covering kinds ("flash", "dip", "zoomIn", "zoomOut", "blur", "spin", "glitch", "kaleido", "sweep",
// "sweepHatch", "sweepThrough", "sweepHatchThrough", "swirl", "paperSweep", "prism", "leak") work on the one
// picture that shows at the time. Any other kind draws nothing.
//
// Pictures are in image space on `canvas` (output pixels, origin bottom left, y up); `scale` is the render
// scale (1 at full size). Everything builds an image recipe; nothing renders here. A canvas that is empty,
// not finite or larger than the engine takes gives the incoming picture unchanged.

/// The transition of `transitions` whose `over` equals `over` and whose window holds t (the first in list
/// order), drawn over `incoming`; `incoming` itself when there is none.
Image applyTransition(const std::vector<EditDocument::Transition>& transitions, const Image& incoming,
                      const std::optional<Image>& outgoing, bool over, double t, const ImageRect& canvas,
                      double scale);

/// One transition at the point `active` of its window (see TransitionTiming::at), drawn over `incoming`.
Image drawTransition(const TransitionTiming::Active& active, const Image& incoming,
                     const std::optional<Image>& outgoing, double t, const ImageRect& canvas, double scale);

}  // namespace kestrune
